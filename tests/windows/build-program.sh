#!/bin/sh
# Builds the Windows program and its test programs (the suite's test
# windows_build): configured once, then incremental like any build.
#
#   build-program.sh SOURCE BUILD QT_TOOLCHAIN_FILE
set -eu
source=$1
build=$2
toolchain=$3

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DVANTREL_BUILD_TESTS=ON
fi
# Beside the other tests: it takes what processor time they leave.
exec nice -n 10 cmake --build "$build" -j2

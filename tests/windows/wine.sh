#!/bin/sh
# Runs the Windows test programs under Wine, in a private prefix that the
# suite makes afresh once per run in the build folder.
#
#   wine.sh setup PREFIX                    make the prefix, keep its wineserver running
#   wine.sh run PREFIX PROGRAM [ARGUMENT...]
#   wine.sh cleanup PREFIX                  end the wineserver and whatever still runs in the prefix
set -u

action=$1
prefix=$2
shift 2

export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
# Wine takes its ANSI code page from the locale; the tests expect Windows-1252.
export LC_ALL=C.UTF-8
# Console programs only: no window may open, whatever display the caller has.
unset DISPLAY WAYLAND_DISPLAY

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

require_wine() {
    for tool in wine wineboot wineserver; do
        command -v "$tool" >/dev/null 2>&1 ||
            fail "Wine is not installed ($tool is missing): install the Debian packages wine and wine64 (scripts/test does)"
    done
}

case $action in
setup)
    require_wine
    log="$prefix-setup.log"
    ready="$prefix-ready"
    rm -f "$ready"
    # A server left from an earlier run must let go of the old prefix first.
    if [ -d "$prefix" ]; then
        wineserver -k >/dev/null 2>&1
    fi
    rm -rf "$prefix" && mkdir -p "$prefix" || fail "cannot make the Wine prefix folder $prefix"
    # Persistent until cleanup, so that no test program pays for a server start.
    # Its output goes to the log: CTest waits for whatever holds a test's output open.
    wineserver -p >"$log" 2>&1 </dev/null || fail "the wineserver did not start for $prefix (see $log)"
    if ! wineboot --init >>"$log" 2>&1 </dev/null; then
        cat "$log" >&2
        fail "Wine could not make its prefix $prefix (wineboot --init failed)"
    fi
    answer=$(wine cmd.exe /c echo Wine runs 2>>"$log" </dev/null | tr -d '\r')
    if [ "$answer" != "Wine runs" ]; then
        cat "$log" >&2
        fail "Wine cannot start Windows programs in $prefix (cmd.exe answered '$answer')"
    fi
    touch "$ready"
    echo "$(wine --version) ready in $prefix"
    ;;
run)
    require_wine
    [ -f "$prefix-ready" ] ||
        fail "there is no Wine prefix in $prefix: the test windows_wine_prefix makes it (ctest -L windows runs it first)"
    program=$1
    shift
    [ -f "$program" ] || fail "$program was not built"
    wine "$program" "$@" </dev/null
    code=$?
    [ "$code" -eq 0 ] || echo "FAIL: $(basename "$program") ended under Wine with exit code $code" >&2
    exit "$code"
    ;;
cleanup)
    wineserver -k >/dev/null 2>&1
    exit 0
    ;;
*)
    fail "unknown action $action (setup, run or cleanup)"
    ;;
esac

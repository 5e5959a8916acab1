#!/bin/sh
# The main window tests' key folder for the Windows build, made at build time by
# the build machine's own ssh-keygen (OpenSSH cannot run under Wine): the keys
# the Linux build's tst_app makes when it starts, and spare key pairs for the
# keys its tests add.
#
#   make-key-folder.sh SSH_KEYGEN FOLDER
set -eu
keygen=$1
folder=$2
rm -rf "$folder"
mkdir -p "$folder/ssh" "$folder/spare"
"$keygen" -q -t ed25519 -N '' -C 'me@laptop' -f "$folder/ssh/id_ed25519"
"$keygen" -q -t rsa -b 3072 -N '' -C 'build server' -f "$folder/ssh/id_rsa"
"$keygen" -q -t ecdsa -b 384 -N '' -C 'deploy key' -f "$folder/ssh/deploy"
rm "$folder/ssh/deploy"
"$keygen" -q -t ed25519 -N '' -C 'test@vantrel' -f "$folder/ca"
"$keygen" -q -s "$folder/ca" -I id -n me "$folder/ssh/id_ed25519.pub"
for i in 1 2 3 4 5 6 7 8; do
    "$keygen" -q -t ed25519 -N '' -C 'test@vantrel' -f "$folder/spare/key$i"
done
touch "$folder/made"

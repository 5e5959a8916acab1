#!/bin/sh
# VantrelConfirm.exe of the runnable folder under Wine, on the private Xvfb (the
# suite's test windows_confirm), answered by key presses as a user answers it:
# refused when called other than as an agent's confirmation; its window shows
# the question, with the key's comment as plain text (the picture goes to
# windows-confirm.png beside the screenshots); Allow (Alt+A) answers yes with
# exit code 0, and Deny is the default: Enter, Esc and closing the window
# (Alt+F4) answer no with exit code 1.
#
#   check-confirm.sh WINE_PREFIX PROGRAM SCREENSHOT_FOLDER
set -u
prefix=$1
program=$2
screenshots=$3

# shellcheck source=wine-environment.sh
. "$(dirname "$0")/wine-environment.sh"
# Qt picks its Windows platform: the window is for the Xvfb.
unset QT_QPA_PLATFORM

[ -f "$prefix-ready" ] || fail "there is no Wine prefix in $prefix: the test windows_wine_prefix makes it"
[ -f "$program" ] || fail "$program was not built"
for tool in xdotool xwd xwdtopnm pnmtopng; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/test installs x11-apps, netpbm and xdotool)"
done
DISPLAY=:$(cat "$prefix-display")
export DISPLAY
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# What the agent hands its SSH_ASKPASS: the key's comment is the key owner's text.
question=$(printf 'Allow use of key asked@vantrel <b>bold</b>?\nKey fingerprint %s.\nRequest for vantreltest on 127.0.0.1' \
    SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU)

# Called wrongly: no window, a reason on standard error, exit code 1.
check_refusal() {
    expected=$1
    shift
    env "$@" >"$log" 2>&1 </dev/null
    code=$?
    [ "$code" -eq 1 ] || fail "VantrelConfirm $* ended with exit code $code, not 1"
    grep -q "$expected" "$log" || fail "VantrelConfirm $* did not say \"$expected\": $(cat "$log")"
    echo "ok: refused ($expected)"
}
check_refusal "it reads no passphrase" wine "$program"
check_refusal "it reads no passphrase" SSH_ASKPASS_PROMPT=none wine "$program" "$question"
check_refusal "not an agent's question" SSH_ASKPASS_PROMPT=confirm wine "$program" "Enter passphrase for key '/k':"

# Starts the helper, waits for its window, presses the keys in it and checks the exit code.
answer() {
    keys=$1
    expected=$2
    picture=${3:-}
    SSH_ASKPASS_PROMPT=confirm wine "$program" "$question" </dev/null >"$log" 2>&1 &
    helper=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vantrel - Confirm Key Use$' 2>/dev/null | head -n 1)
    if [ -z "$window" ]; then
        kill "$helper" 2>/dev/null
        wine taskkill.exe /f /im VantrelConfirm.exe >/dev/null 2>&1 </dev/null
        fail "VantrelConfirm showed no window \"Vantrel - Confirm Key Use\" within 60 seconds: $(cat "$log")"
    fi
    # Mapped is not yet painted: the picture and the keys wait until it has the focus.
    timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null
    if [ -n "$picture" ]; then
        mkdir -p "$screenshots"
        xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$screenshots/$picture" ||
            fail "no picture of the window"
    fi
    xdotool key --clearmodifiers $keys
    # A helper that took no notice of the keys fails the check instead of holding it up.
    waited=0
    while kill -0 "$helper" 2>/dev/null; do
        if [ "$waited" -eq 60 ]; then
            kill "$helper" 2>/dev/null
            wine taskkill.exe /f /im VantrelConfirm.exe >/dev/null 2>&1 </dev/null
            fail "VantrelConfirm took no notice of $keys within 15 seconds: $(cat "$log")"
        fi
        sleep 0.25
        waited=$((waited + 1))
    done
    wait "$helper"
    code=$?
    [ "$code" -eq "$expected" ] || fail "$keys in VantrelConfirm gave exit code $code, not $expected"
    echo "ok: $keys answers with exit code $code"
}
answer Escape 1 windows-confirm.png
answer Return 1
answer alt+F4 1
answer alt+a 0

#!/bin/sh
# The Windows installer under Wine (the suite's test windows_installer): the
# runnable folder's Vantrel.exe starts and shows the keys of the Wine user's
# .ssh; a silent install (/S) puts the program and its Start-menu entry in
# place per user; the installed Vantrel.exe starts; a silent uninstall leaves
# no program file behind.
#
#   check-installer.sh WINE_PREFIX INSTALLER RUNNABLE_FOLDER KEY_FOLDER
set -u
prefix=$1
installer=$2
folder=$3
keys=$4

# shellcheck source=wine-environment.sh
. "$(dirname "$0")/wine-environment.sh"

[ -f "$prefix-ready" ] || fail "there is no Wine prefix in $prefix: the test windows_wine_prefix makes it"
[ -f "$installer" ] || fail "$installer was not built (NSIS's makensis, Debian package nsis, makes it)"
command -v xdotool >/dev/null 2>&1 || fail "xdotool is not installed (scripts/test installs it)"
DISPLAY=:$(cat "$prefix-display")
export DISPLAY

# A Windows folder of the prefix as a path here.
unix_folder() {
    winepath -u "$(wine cmd.exe /c echo "$1" 2>/dev/null </dev/null | tr -d '\r')" 2>/dev/null
}

# Starts the program, waits for its main window, and ends it.
check_start() {
    wine "$1" </dev/null >/dev/null 2>&1 &
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vantrel - All Keys$' 2>/dev/null | head -n 1)
    wine taskkill.exe /f /im Vantrel.exe >/dev/null 2>&1 </dev/null
    wait
    [ -n "$window" ] || fail "$1 showed no window \"Vantrel - All Keys\" within 60 seconds"
    echo "ok: $1 showed \"Vantrel - All Keys\""
}

profile=$(unix_folder '%USERPROFILE%')
programs=$(unix_folder '%LOCALAPPDATA%')/Programs/Vantrel
menu=$(unix_folder '%APPDATA%')/Microsoft/Windows/Start\ Menu/Programs/Vantrel.lnk
[ -d "$profile" ] || fail "the Wine user's profile folder was not found"
mkdir -p "$profile/.ssh" && cp "$keys"/*.pub "$profile/.ssh/" || fail "cannot put keys into $profile/.ssh"

check_start "$folder/Vantrel.exe"

rm -rf "$programs"
wine "$installer" /S </dev/null >/dev/null 2>&1 || fail "the silent install failed"
for file in Vantrel.exe vantrel-cli.exe VantrelAskPass.exe Qt6Widgets.dll libstdc++-6.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll imageformats/qico.dll Uninstall.exe; do
    [ -f "$programs/$file" ] || fail "the installer did not install $file into $programs"
done
[ -f "$menu" ] || fail "the installer made no Start-menu entry ($menu)"
echo "ok: installed into $programs with a Start-menu entry"

check_start "$programs/Vantrel.exe"

# The uninstaller runs from a copy of itself and returns at once: wait for it.
wine "$programs/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the silent uninstall failed to start"
tries=0
while [ -e "$programs" ] || [ -e "$menu" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 60 ]; then
        find "$programs" "$menu" 2>/dev/null >&2
        fail "the silent uninstall left the files above behind"
    fi
    sleep 1
done
echo "ok: uninstalled, nothing left in $programs"

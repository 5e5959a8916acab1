#!/bin/sh
# Checks the Debian package: its contents, lintian (no errors), the desktop
# entry (desktop-file-validate) and the AppStream metadata (appstreamcli);
# then installs it with dpkg, runs the installed vantrel-cli and Vantrel
# (offscreen, for a few seconds) and removes it again, also when a check fails.
#
# usage: check-package.sh PACKAGE.deb VERSION
# Exit codes: 0 passed, 1 failed, 77 skipped (outside CI only: no root, a
# missing tool, or a Vantrel package that this machine's owner installed).
set -u
deb=$1
version=$2
app=example.vantrel.Vantrel

fail() {
    echo "FAIL: $*"
    exit 1
}
# Skipped outside CI, failed under CI, where everything must be there.
require() {
    if [ "${CI:-}" = true ]; then
        fail "$1"
    fi
    echo "SKIP: $1"
    exit 77
}

[ -f "$deb" ] || fail "no package at $deb (the test build makes it)"
[ "$(id -u)" -eq 0 ] || require "installing a package needs root (run the suite through scripts/test)"
for tool in lintian desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null 2>&1 || require "$tool is missing (scripts/test installs it)"
done

work=$(mktemp -d)
installed=no
cleanup() {
    if [ "$installed" = yes ]; then
        dpkg --purge vantrel >"$work/purge.log" 2>&1 || { echo "dpkg --purge vantrel failed:"; cat "$work/purge.log"; }
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

echo "== contents of $(basename "$deb")"
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb cannot unpack the package"
for file in usr/bin/Vantrel usr/bin/VantrelAskPass usr/bin/VantrelConfirm usr/bin/vantrel-cli \
    usr/share/applications/$app.desktop usr/share/metainfo/$app.metainfo.xml \
    usr/share/icons/hicolor/16x16/apps/vantrel.png usr/share/icons/hicolor/24x24/apps/vantrel.png \
    usr/share/icons/hicolor/32x32/apps/vantrel.png usr/share/icons/hicolor/48x48/apps/vantrel.png \
    usr/share/icons/hicolor/72x72/apps/vantrel.png usr/share/icons/hicolor/256x256/apps/vantrel.png \
    usr/share/icons/hicolor/scalable/apps/vantrel.svg usr/share/man/man1/vantrel-cli.1.gz \
    usr/share/bash-completion/completions/vantrel-cli usr/share/doc/vantrel/copyright; do
    [ -f "$work/root/$file" ] || fail "the package lacks /$file"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in openssh-client 'xterm | x-terminal-emulator' libqt6widgets6 libqt6network6; do
    case "$depends" in
    *"$needed"*) ;;
    *) fail "the package does not depend on $needed" ;;
    esac
done

echo "== lintian"
lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1
status=$?
grep -v '^running with root privileges' "$work/lintian.log"
[ "$status" -eq 0 ] || fail "lintian reports errors (exit code $status)"

echo "== desktop-file-validate"
desktop-file-validate "$work/root/usr/share/applications/$app.desktop" || fail "the desktop entry is not valid"

echo "== appstreamcli validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app.metainfo.xml" || fail "the metainfo is not valid"

# Two suites on one machine would install and remove the package under each other.
mkdir -p /run/lock
exec 9>/run/lock/vantrel-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q 'ok installed'; then
    # Somebody's own installation: never replaced or removed by a test.
    require "a vantrel package is installed on this machine already; remove it to run this test"
fi

echo "== dpkg -i"
tries=0
while :; do
    installed=yes
    if dpkg -i "$deb" >"$work/install.log" 2>&1; then
        break
    fi
    tries=$((tries + 1))
    # Another apt or dpkg run holds the lock for a while: wait for it, not forever.
    if grep -q 'lock' "$work/install.log" && [ "$tries" -lt 60 ]; then
        sleep 2
        continue
    fi
    cat "$work/install.log"
    fail "dpkg -i failed"
done
cat "$work/install.log"

echo "== the installed programs"
home="$work/home"
mkdir -p "$home/.ssh"
ssh-keygen -q -t ed25519 -N '' -C package@vantrel -f "$home/.ssh/id_ed25519" || fail "ssh-keygen failed"
fingerprint=$(ssh-keygen -lf "$home/.ssh/id_ed25519.pub" | cut -d' ' -f2)
run() {
    env -u USERPROFILE HOME="$home" LOCALAPPDATA="$work/data" XDG_DATA_HOME="$work/xdg" XDG_RUNTIME_DIR="$work" \
        QT_QPA_PLATFORM=offscreen "$@"
}
[ "$(run /usr/bin/vantrel-cli --version)" = "vantrel-cli $version" ] || fail "vantrel-cli --version does not say $version"
listing=$(run /usr/bin/vantrel-cli list) || fail "vantrel-cli list failed: $listing"
echo "$listing"
case "$listing" in
"$fingerprint	"*) ;;
*) fail "vantrel-cli list does not show the key $fingerprint" ;;
esac

# Vantrel runs until it is closed: still running after four seconds is a start.
run timeout 4 /usr/bin/Vantrel >"$work/gui.log" 2>&1
status=$?
if [ "$status" -ne 124 ]; then
    cat "$work/gui.log"
    fail "the installed Vantrel ended after less than 4 seconds (exit code $status)"
fi
echo "Vantrel ran for 4 seconds"

echo "== dpkg --purge"
installed=no
dpkg --purge vantrel >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge failed"; }
[ ! -e /usr/bin/vantrel-cli ] || fail "/usr/bin/vantrel-cli is still there after removal"
echo "PASS"

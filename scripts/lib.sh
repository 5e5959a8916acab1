# Shared by scripts/run and scripts/test: root handling and package installation.
# shellcheck shell=bash

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs the Debian packages of the list that are not installed yet.
install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# What every build needs (libssl-dev: the SHA-256 of key fingerprints).
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev libssl-dev)

# What the fuzz build needs: clang with libFuzzer and the sanitizer runtimes, and
# llvm-symbolizer for readable stack traces.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)

# What checks the names of the code (scripts/check-names).
NAMING_PACKAGES=(clang-tidy-14)

# The real SSH servers and login shells the remote operations are tested
# against besides OpenSSH's own sshd: Dropbear (what many small devices run),
# tinysshd (Ed25519 keys only, no passwords; started per connection by
# systemd-socket-activate), and fish and tcsh as the test account's login shell.
SERVER_TEST_PACKAGES=(openssh-server dropbear-bin tinysshd systemd fish tcsh)

# The agent's confirmation helper is answered under a real X server by key
# presses, as a user answers it; the lock and sleep signals come from a private
# D-Bus (dbus-run-session, dbus-send).
AGENT_TEST_PACKAGES=(xvfb xdotool dbus)

# What the Windows tests need: MinGW-w64 builds the Windows programs, Wine runs
# them (with Xvfb as its display, xdotool to find the program's window and
# press keys in it, xwd and netpbm to take its picture).
# The 64-bit Wine alone is enough for 64-bit programs: no i386 architecture.
# NSIS's makensis makes the Windows installer.
WINDOWS_TEST_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xdotool x11-apps netpbm nsis)

# What the desktop tests need: Weston with its headless backend and
# weston-debug, and Qt's Wayland platform, for the run under a real Wayland
# compositor; dbus-daemon for the private session bus of the notification
# tests. wayland-utils (wayland-info) and dbus-x11 (dbus-launch) are there to
# look at such a session by hand.
DESKTOP_TEST_PACKAGES=(weston qt6-wayland wayland-utils dbus dbus-x11)

# What making the Debian package needs: dpkg-shlibdeps and dpkg-buildflags.
PACKAGE_PACKAGES=(dpkg-dev)

# What checking the package needs, and what it depends on beyond the build's
# packages, so that dpkg -i finds its dependencies installed.
PACKAGE_TEST_PACKAGES=(lintian desktop-file-utils appstream xterm)

# Sourced by the scripts that run Windows programs under Wine, with $prefix
# set to the suite's private prefix: Wine's environment for it, and fail.
# shellcheck shell=sh

export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
# Wine takes its ANSI code page from the locale; the tests expect Windows-1252.
export LC_ALL=C.UTF-8
# No window may open on the caller's display: console programs get none, Qt
# programs the private Xvfb (Wine needs one even for Qt's offscreen platform:
# Qt's event dispatcher makes a hidden window).
unset DISPLAY WAYLAND_DISPLAY

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

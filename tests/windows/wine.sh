#!/bin/sh
# Runs the Windows test programs under Wine, in a private prefix that the
# suite makes afresh once per run in the build folder.
#
#   wine.sh setup PREFIX                    make the prefix, keep its wineserver running, start a private Xvfb
#   wine.sh run PREFIX PROGRAM [ARGUMENT...]      a console program, with no display
#   wine.sh run-qt PREFIX PROGRAM [ARGUMENT...]   a Qt program, with the private Xvfb as its display
#   wine.sh cleanup PREFIX                  end the wineserver, whatever still runs in the prefix, and the Xvfb
set -u

action=$1
prefix=$2
shift 2

# shellcheck source=wine-environment.sh
. "$(dirname "$0")/wine-environment.sh"

require_wine() {
    for tool in wine wineboot wineserver; do
        command -v "$tool" >/dev/null 2>&1 ||
            fail "Wine is not installed ($tool is missing): install the Debian packages wine and wine64 (scripts/test does)"
    done
}

stop_xvfb() {
    if [ -f "$prefix-xvfb.pid" ]; then
        kill "$(cat "$prefix-xvfb.pid")" 2>/dev/null
        rm -f "$prefix-xvfb.pid" "$prefix-display"
    fi
}

# Xvfb picks a free display itself and names it on the descriptor it is given.
start_xvfb() {
    command -v Xvfb >/dev/null 2>&1 || fail "Xvfb is not installed (Debian package xvfb; scripts/test installs it)"
    stop_xvfb
    rm -f "$prefix-display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$prefix-display" >>"$prefix-setup.log" 2>&1 </dev/null &
    echo $! >"$prefix-xvfb.pid"
    tries=0
    until [ -s "$prefix-display" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || fail "Xvfb did not start (see $prefix-setup.log)"
        sleep 0.1
    done
    # The number arrives with a line end.
    display=$(tr -d '\n' <"$prefix-display")
    printf '%s' "$display" >"$prefix-display"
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
    # The display first: the desktop process that wineboot starts takes its
    # window system from the environment it starts in, and serves every
    # program's windows from then on. Started without one, it serves none.
    start_xvfb
    DISPLAY=:$(cat "$prefix-display")
    export DISPLAY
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
    echo "$(wine --version) ready in $prefix, display :$(cat "$prefix-display")"
    ;;
run | run-qt)
    require_wine
    [ -f "$prefix-ready" ] ||
        fail "there is no Wine prefix in $prefix: the test windows_wine_prefix makes it (ctest -L windows runs it first)"
    if [ "$action" = run-qt ]; then
        DISPLAY=:$(cat "$prefix-display")
        export DISPLAY
    fi
    program=$1
    shift
    [ -f "$program" ] || fail "$program was not built"
    # The output goes through a file: a console host that Wine started for a
    # child of the program may outlive it, and CTest would wait for it to let go
    # of the test's output.
    output=$(mktemp)
    # A Qt test program writes nothing to a redirected output under Wine: its
    # results come from a log file of its own, named by -o.
    results=
    case $(basename "$program") in
    tst_*.exe)
        results=$(mktemp)
        set -- "$@" -o "Z:$results,txt"
        ;;
    esac
    wine "$program" "$@" </dev/null >"$output" 2>&1
    code=$?
    cat "$output"
    [ -z "$results" ] || { tr -d '\r' <"$results"; rm -f "$results"; }
    rm -f "$output"
    [ "$code" -eq 0 ] || echo "FAIL: $(basename "$program") ended under Wine with exit code $code" >&2
    # VANTREL_WINDOWS_SCREENSHOTS=FROM:TO: the program's pictures go to TO as windows-*.png.
    if [ -n "${VANTREL_WINDOWS_SCREENSHOTS:-}" ]; then
        from=${VANTREL_WINDOWS_SCREENSHOTS%%:*}
        to=${VANTREL_WINDOWS_SCREENSHOTS#*:}
        mkdir -p "$to"
        for picture in "$from"/*.png; do
            [ -f "$picture" ] && cp "$picture" "$to/windows-$(basename "$picture")"
        done
    fi
    exit "$code"
    ;;
cleanup)
    wineserver -k >/dev/null 2>&1
    stop_xvfb
    exit 0
    ;;
*)
    fail "unknown action $action (setup, run or cleanup)"
    ;;
esac

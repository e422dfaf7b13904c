# A private X server for a driver that runs a program on a display of its own.
# Sourced, never run:
#
#   . tests/support/xserver.sh
#   trap cleanup EXIT                            # the driver's own, set first
#   xserver_start "$work" || fail "Xvfb did not start"
#
# Xvfb takes a display number no server on the machine uses and says which
# (-displayfd): runs side by side never meet, and no number is fixed. It does
# not reset when its last client leaves: short clients (xdpyinfo, xdotool, the
# editor's own display check) come and go, and a connection made during a
# reset is refused. A server that does not answer is replaced, up to three
# times. On success DISPLAY is exported and xserver_pid is the server.
#
# The server ends with the shell: xserver_start adds xserver_stop to the EXIT
# trap after what is there already, so the driver's own clean-up ends the
# programs on the display before the display goes.
# Safe under set -e.

xserver_pid=""
xserver_chained=""

xserver_stop() {
    if [ -n "$xserver_pid" ]; then
        kill "$xserver_pid" 2>/dev/null || true
        wait "$xserver_pid" 2>/dev/null || true
    fi
    xserver_pid=""
}

xserver_start() { # folder for the server's log (xvfb.log) and display file
    local dir=$1 attempt display
    if [ -z "$xserver_chained" ]; then
        # trap -p prints the trap quoted for the shell: its third word is the command.
        eval "set -- $(trap -p EXIT)"
        trap -- "${3:+$3; }xserver_stop" EXIT
        xserver_chained=1
    fi
    for attempt in 1 2 3; do
        : >"$dir/display"
        Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>"$dir/display" >>"$dir/xvfb.log" 2>&1 &
        xserver_pid=$!
        for _ in $(seq 100); do
            [ -s "$dir/display" ] && break
            kill -0 "$xserver_pid" 2>/dev/null || break
            sleep 0.1
        done
        display=":$(tr -d '\n' <"$dir/display" 2>/dev/null)"
        if [ "$display" != ":" ] && xdpyinfo -display "$display" >/dev/null 2>&1; then
            export DISPLAY=$display
            return 0
        fi
        echo "Xvfb attempt $attempt gave no display (${display}); trying again" >>"$dir/xvfb.log"
        xserver_stop
    done
    return 1
}

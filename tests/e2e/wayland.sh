#!/usr/bin/env bash
# The real lp07-editor on a Wayland desktop (weston's headless backend, no X
# display) on the virtual pedal, driven through the accessibility interface
# (AT-SPI on a private D-Bus session) as a screen-reader user would: an IR is
# loaded into slot 2 and the slot's field is read back. The AT-SPI listing of
# the main window and a screenshot of the desktop are kept in $LP07_SHOTS.
#
#   wayland.sh import
#
# Environment (set by CTest): LP07_EDITOR, LP07_VPEDAL, LP07_SHOTS,
# LP07_PRELOAD_PREFIX, sanitizer options.
set -uo pipefail

scenario=${1:?scenario}
: "${LP07_EDITOR:?}" "${LP07_VPEDAL:?}" "${LP07_SHOTS:?}"
here=$(cd "$(dirname "$0")" && pwd)
atspi="$here/atspi.py"
. "$here/limit.sh"

# AT-SPI lives on the session bus: every run gets its own. The run's folder
# is made first, so that the bus and the services it starts (the AT-SPI bus
# launcher, dconf) keep their sockets and caches there too, not in the home
# folder of whoever runs the tests nor in a place another run shares. What the
# program and Qt keep per user (the slot record, the file dialog's memory)
# stays there as well; the setting's place is the program's own choice.
if [ -z "${LP07_E2E_BUS:-}" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/lp07-wayland-$scenario.XXXXXX")
    mkdir -p "$work/run"
    chmod 700 "$work/run"
    exec env -u LP07_SETTINGS_DIR LP07_E2E_BUS=1 LP07_E2E_WORK="$work" XDG_RUNTIME_DIR="$work/run" \
        XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
        dbus-run-session -- "$0" "$@"
fi

mkdir -p "$LP07_SHOTS"
work=${LP07_E2E_WORK:?}
mkdir -p "$work/app"
cp "$LP07_EDITOR" "$work/app/lp07-editor"
weston_pid=""
app_pid=""

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
    if [ "${keep_work:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
# A run stopped by a signal ends through the EXIT trap too.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# weston's screenshooter client writes into the folder it runs in; --debug
# lets it take the whole output.
shot() { # name
    local file
    rm -f "$work"/wayland-screenshot-*.png
    (cd "$work" && weston-screenshooter >/dev/null 2>&1)
    file=$(ls "$work"/wayland-screenshot-*.png 2>/dev/null | head -1)
    [ -n "$file" ] && mv "$file" "$LP07_SHOTS/wayland-$scenario-$1.png" &&
        echo "screenshot: $LP07_SHOTS/wayland-$scenario-$1.png"
}

fail() {
    echo "FAIL (wayland $scenario): $*"
    shot failed
    echo "--- program output"
    tail -50 "$work/app.log" 2>/dev/null
    echo "--- weston"
    tail -20 "$work/weston.log" 2>/dev/null
    keep_work=1
    exit 1
}

e2e_limit

a11y() { "$atspi" "$@" || fail "atspi $*"; }

# Waits until a field's accessible name or text reads as expected: the bridge
# answers from the window as it is at that moment, which may not be there yet.
a11y_reads() { # name|text field expected timeout_s
    for _ in $(seq $(($4 * 5))); do
        [ "$("$atspi" "$1" "LP07 App Mode" "$2" 2>/dev/null)" = "$3" ] && return 0
        sleep 0.2
    done
    return 1
}

export WAYLAND_DISPLAY=lp07-e2e
unset DISPLAY
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --use-pixman --width=1024 --height=768 \
    --idle-time=0 --debug >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] || fail "weston did not start"

state_query() { # python expression over `s`, the pedal's state
    python3 -c "import json,sys; s=json.load(open(sys.argv[1])); print($1)" "$work/pedal.json"
}

# Per cent of the screen in the window's background colour, rgb(35, 31, 32).
dark_share() { # png
    convert "$1" -fill black +opaque 'rgb(35,31,32)' -fill white -opaque 'rgb(35,31,32)' \
        -format '%[fx:int(100 * mean)]' info:
}

case "$scenario" in
import)
    # Slot 1 holds a name longer than the field shows.
    python3 - "$work/pedal.json" <<'PY'
import json, sys
names = ["Closed Back British 4x12 A", "A15 1x12", "Twinverb.B 2x12", "AC30.S 2x12", "59Baseman 4x10",
         "1960AG 4x12", "Rect.S 4x12", "German.V 4x12", "B.svt 1x15", "B.svt 4x10", "B.svt 8x10"]
json.dump({"version": 1, "irs": [],
           "positions": [{"position": i, "nameHex": n.encode().hex(), "flag": 0} for i, n in enumerate(names)]},
          open(sys.argv[1], "w"))
PY
    ir="$work/irs/Room 57.wav"
    mkdir -p "$work/irs"
    sox -n -r 48000 -b 24 -c 1 "$ir" synth 0.06 sine 300 fade q 0 0.06 0.055 vol 0.8 || fail "sox"

    # The headless backend has no seat: Qt's Wayland text-input context then
    # dereferences a missing input device as soon as a field takes the focus
    # (the file dialog's). The compose context, X11's default, needs no seat.
    QT_QPA_PLATFORM=wayland QT_IM_MODULE=compose QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        LD_PRELOAD="${LP07_PRELOAD_PREFIX:-}$LP07_VPEDAL" \
        VPEDAL_MODE=A VPEDAL_STATE="$work/pedal.json" VPEDAL_LOG="$work/pedal.log" \
        "$work/app/lp07-editor" >"$work/app.log" 2>&1 &
    app_pid=$!
    a11y wait "LP07 App Mode" 40
    a11y_reads name "Name of the IR in slot 3" "Twinverb.B 2x12" 20
    a11y_reads name "Name of the IR in slot 1" "Closed Back British 4x12 A" 10 ||
        fail "slot 1 is named \"$("$atspi" name "LP07 App Mode" "Name of the IR in slot 1")\", not the whole name"
    a11y_reads text "Name of the IR in slot 1" "Closed Back British ..." 10 ||
        fail "slot 1 shows \"$("$atspi" text "LP07 App Mode" "Name of the IR in slot 1")\""
    a11y list "LP07 App Mode" >"$LP07_SHOTS/wayland-$scenario-atspi.txt"
    echo "AT-SPI listing: $LP07_SHOTS/wayland-$scenario-atspi.txt"
    shot names

    a11y press "LP07 App Mode" "Load an IR into slot 2"
    a11y wait "Select one or more files to open" 20
    a11y type "Select one or more files to open" "File name:" "$ir"
    a11y press "Select one or more files to open" "Open"
    a11y gone "Select one or more files to open" 10
    a11y wait Notice 30
    shot success
    a11y press Notice OK
    a11y gone Notice 10
    a11y_reads name "Name of the IR in slot 2" "Room 57" 10 ||
        fail "slot 2 is named \"$("$atspi" name "LP07 App Mode" "Name of the IR in slot 2")\" after the import"
    shot done
    [ "$(state_query "[i['name'] for i in s['irs'] if i['slot'] == 1]")" = "['Room 57']" ] ||
        fail "stored IRs: $(state_query "[(i['slot'], i['name']) for i in s['irs']]")"
    ! grep -q '"violation"' "$work/pedal.log" || fail "the pedal logged violations"
    # The slot record of this run is the run's own.
    grep -q '"name":"Room 57"' "$work/data/lp07-editor/record.jsonl" 2>/dev/null ||
        fail "the import is not in the run's own slot record"

    # Minimised through the compositor: the window's dark face leaves the screen.
    [ "$(dark_share "$LP07_SHOTS/wayland-$scenario-done.png")" -ge 20 ] || fail "the window is not on screen"
    a11y press "LP07 App Mode" "Minimize"
    sleep 1
    shot minimized
    [ "$(dark_share "$LP07_SHOTS/wayland-$scenario-minimized.png")" -le 1 ] ||
        fail "the window is still on screen after Minimize"

    a11y press "LP07 App Mode" "Close"
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after Close"
    wait "$app_pid"
    rc=$?
    app_pid=""
    [ "$rc" = 0 ] || fail "exit code $rc after Close"
    ;;
*)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac

if grep -qE "ERROR: (Address|Thread|Leak)Sanitizer|runtime error:" "$work/app.log"; then
    fail "sanitizer report"
fi
echo "PASS (wayland $scenario)"

#!/usr/bin/env bash
# End-to-end scenarios of the real lp07-editor on the virtual pedal, under a
# private Xvfb, driven with xdotool as a user would (clicks, typing, Return).
# Results are read from the pedal's state file and log, and from the windows;
# a screenshot of every end state is kept in $LP07_SHOTS.
#
#   e2e.sh <scenario>    nopedal permission appmode import delete unplug update-inplace update-restart preview
#                        import-unplug import-silent update-unplug pluggedlate pluggedlate-poll nodisplay
#                        drop history backup-restore
#
# Environment (set by CTest): LP07_EDITOR, LP07_VPEDAL, LP07_VPEDAL_CTL,
# LP07_MRTOOL, LP07_SHOTS, LP07_PRELOAD_PREFIX, sanitizer options;
# LP07_DRAGSOURCE for the drop scenario.
# The package check runs an installed copy instead: LP07_APP_DIR is the folder
# that holds it (used in place, not copied) and LP07_SETTING_FILE is where its
# "setting.ini" must land.
set -uo pipefail

scenario=${1:?scenario}
# The scenarios driven through the accessibility interface need a session bus.
case "$scenario" in
history | backup-restore)
    # The accessibility bus keeps its socket in XDG_RUNTIME_DIR (else in the
    # home folder, shared by every run): one of its own for each run.
    if [ -z "${LP07_E2E_BUS:-}" ]; then
        runtime=$(mktemp -d "${TMPDIR:-/tmp}/lp07-e2e-bus.XXXXXX")
        chmod 700 "$runtime"
        env LP07_E2E_BUS=1 XDG_RUNTIME_DIR="$runtime" dbus-run-session -- "$0" "$@"
        rc=$?
        rm -rf "$runtime"
        exit $rc
    fi
    ;;
esac
atspi="$(dirname "$0")/atspi.py"
. "$(dirname "$0")/../support/xserver.sh"
. "$(dirname "$0")/limit.sh"
: "${LP07_EDITOR:=}" "${LP07_VPEDAL:?}" "${LP07_VPEDAL_CTL:?}" "${LP07_MRTOOL:?}" "${LP07_SHOTS:?}"
mkdir -p "$LP07_SHOTS"
work=$(mktemp -d "${TMPDIR:-/tmp}/lp07-e2e-$scenario.XXXXXX")
mkdir -p "$work/run"
chmod 700 "$work/run"
if [ -n "${LP07_APP_DIR:-}" ]; then
    app=$LP07_APP_DIR
else
    # The program keeps its settings and firmware folder next to itself: each
    # scenario runs its own copy so that nothing is shared between runs.
    app="$work/app"
    mkdir -p "$app"
    cp "${LP07_EDITOR:?}" "$app/lp07-editor"
    # What the program and Qt keep per user (the slot record, the file
    # dialog's memory, caches) stays in the work folder too, never in the home
    # folder of whoever runs the tests. (The package check chooses these
    # folders itself.)
    export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
fi
# The setting's place is the program's own choice here, which the scenarios check.
unset LP07_SETTINGS_DIR
setting=${LP07_SETTING_FILE:-$app/setting.ini}

app_pid=""
app_rc=""
source_pid=""

cleanup() {
    [ -n "$source_pid" ] && kill "$source_pid" 2>/dev/null && wait "$source_pid" 2>/dev/null
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    if [ "${keep_work:-0}" = 1 ]; then
        echo "work folder kept: $work"
    else
        rm -rf "$work"
    fi
}
# A run stopped by a signal ends through the EXIT trap too.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

shot() { # name
    import -window root "$LP07_SHOTS/$scenario-$1.png" 2>/dev/null
    echo "screenshot: $LP07_SHOTS/$scenario-$1.png"
}

fail() {
    echo "FAIL ($scenario): $*"
    shot failed
    echo "--- program output"
    cat "$work/app.log" 2>/dev/null | tail -50
    echo "--- pedal log (tail)"
    tail -5 "$work/pedal.log" 2>/dev/null
    echo "--- Xvfb"
    tail -10 "$work/xvfb.log" 2>/dev/null
    keep_work=1
    exit 1
}

e2e_limit

start_app() { # extra VAR=value settings for the pedal
    env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/run" \
        LD_PRELOAD="${LP07_PRELOAD_PREFIX:-}$LP07_VPEDAL" \
        VPEDAL_STATE="$work/pedal.json" VPEDAL_LOG="$work/pedal.log" VPEDAL_CONTROL="$work/pedal.sock" \
        "$@" "$app/lp07-editor" >"$work/app.log" 2>&1 &
    app_pid=$!
}

app_running() { kill -0 "$app_pid" 2>/dev/null; }

wait_exit() { # timeout_s
    for _ in $(seq $(($1 * 10))); do
        if ! app_running; then
            wait "$app_pid"
            app_rc=$?
            app_pid=""
            return 0
        fi
        sleep 0.1
    done
    fail "the program did not end within $1 s"
}

# Waits for the visible window with exactly this title and sets WID to its id.
# (Not used in $(...): a failure must end the driver, not a subshell.)
wait_window() { # title timeout_s
    local id
    for _ in $(seq $(($2 * 10))); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
        [ -n "$id" ] && { WID=$id; return 0; }
        app_running || fail "the program ended while waiting for \"$1\""
        sleep 0.1
    done
    fail "no window \"$1\" within $2 s"
}

window_gone() { # title timeout_s
    for _ in $(seq $(($2 * 10))); do
        [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ] && return 0
        sleep 0.1
    done
    fail "window \"$1\" still open after $2 s"
}

# Sets X Y W H of a window.
geometry() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    X=$X Y=$Y W=$WIDTH H=$HEIGHT
}

click() { # x y
    xdotool mousemove "$1" "$2"
    sleep 0.2
    xdotool click 1
}

# A user reads the box and presses Return on it.
answer_box() { # id
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
    sleep 0.2
    xdotool key Return
}

wait_log() { # pattern timeout_s
    for _ in $(seq $(($2 * 10))); do
        grep -q "$1" "$work/pedal.log" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "the pedal never logged $1"
}

# The pedal logs every fault of the host; a clean run has none.
check_pedal_clean() {
    if grep -q '"violation"' "$work/pedal.log" 2>/dev/null; then
        grep '"violation"' "$work/pedal.log" | head -5
        fail "the pedal logged violations"
    fi
}

write_state() { # name0 name1 name2
    python3 - "$work/pedal.json" "$@" <<'PY'
import json, sys
factory = ["65DLX 1x12 ", "A15 1x12", "Twinverb.B 2x12", "AC30.S 2x12", "59Baseman 4x10", "1960AG 4x12",
           "Rect.S 4x12", "German.V 4x12", "B.svt 1x15", "B.svt 4x10", "B.svt 8x10"]
names = sys.argv[2:] + factory[len(sys.argv) - 2:]
state = {"version": 1, "irs": [],
         "positions": [{"position": i, "nameHex": n.encode().hex(), "flag": 0} for i, n in enumerate(names)]}
json.dump(state, open(sys.argv[1], "w"))
PY
}

state_query() { # python expression over `s`, the state
    python3 -c "import json,sys; s=json.load(open(sys.argv[1])); print($1)" "$work/pedal.json"
}

slot_name() { # slot 1..3: the name the pedal holds there
    state_query "bytes.fromhex(s['positions'][$(($1 - 1))]['nameHex']).decode()"
}

wait_slot_name() { # slot name timeout_s: waits until the pedal holds that name there
    for _ in $(seq $(($3 * 10))); do
        [ "$(slot_name "$1")" = "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

# The names arrive with the pedal's 0xE7 answer; give the window a moment to show them.
wait_names() {
    wait_log '"dir":"in","cmd":"0xE7"' 45
    sleep 0.5
}

# A box shown before any window of the program is on screen opens in the
# middle of the 1024x768 screen.
check_centred() { # window id
    geometry "$1"
    local dx=$((X + W / 2 - 512)) dy=$((Y + H / 2 - 384))
    [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] || fail "box at $X,$Y (${W}x$H), not in the middle of the screen"
}

close_with_button() { # main window id
    geometry "$1"
    click $((X + 410 + 15)) $((Y + 15))
    wait_exit 20
    [ "$app_rc" = 0 ] || fail "exit code $app_rc after the close button"
}

ctl() { # pedal control command
    "$LP07_VPEDAL_CTL" "$work/pedal.sock" "$@" >/dev/null || fail "vpedal-ctl $*"
}

now_ms() { date +%s%3N; }

make_ir() { # path
    mkdir -p "$(dirname "$1")"
    sox -n -r 48000 -b 24 -c 1 "$1" synth 0.06 sine 300 fade q 0 0.06 0.055 vol 0.8 || fail "sox"
}

# Types a path into the file dialog of this title once it is open (a
# screenshot named by the third argument, if any), then presses Return.
type_path() { # title, path [, shot]
    wait_window "$1" 20
    xdotool windowfocus --sync "$WID" 2>/dev/null
    sleep 0.5
    xdotool type --delay 15 "$2"
    sleep 0.3
    [ -n "${3:-}" ] && shot "$3"
    xdotool key Return
}

# Clicks slot 2's import button, types the path into the file dialog and
# presses Return, as a user would.
import_file() { # main window id, path
    geometry "$1"
    click $((X + 326 + 13)) $((Y + 235 + 13))
    type_path "Select one or more files to open" "$2" dialog
    window_gone "Select one or more files to open" 10
}

# IRs of different tones, one for each name, in $work/irs.
make_irs() { # names...
    local hz=200 n
    mkdir -p "$work/irs"
    for n in "$@"; do
        sox -n -r 48000 -b 24 -c 1 "$work/irs/$n.wav" synth 0.06 sine $hz fade q 0 0.06 0.055 vol 0.8 || fail "sox"
        hz=$((hz + 150))
    done
}

# The import button of a slot, the file dialog, the success box.
import_into() { # main window id, slot 1..3, path
    local rows=(0 210 235 260)
    geometry "$1"
    click $((X + 326 + 13)) $((Y + ${rows[$2]} + 13))
    type_path "Select one or more files to open" "$3"
    window_gone "Select one or more files to open" 10
    wait_window Notice 30
    answer_box "$WID"
    window_gone Notice 10
    wait_slot_name "$2" "$(basename "$3" .wav)" 10 || fail "slot $2 does not hold $3"
}

# A folder chooser: the folder typed and taken.
choose_folder() { # title, folder
    type_path "$1" "$2"
    sleep 0.8
    # Return on a typed folder may first go into it; a second takes it.
    if [ -n "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ]; then
        xdotool key Return
    fi
    window_gone "$1" 10
}

a11y() { "$atspi" "$@" || fail "atspi $*"; }

out_frames() { # command code, e.g. 0xE2
    grep -c "\"dir\":\"out\",\"cmd\":\"$1\"" "$work/pedal.log"
}

# Once the pedal is gone the program writes nothing to it.
check_no_frame_after_unplug() {
    awk '/"event":"unplug/ { gone = 1; next } gone && /"dir":"out"/ { n++ } END { exit n > 0 }' \
        "$work/pedal.log" || fail "frames written after the unplug"
}

# Presses on the drag source's file, moves the pointer in small steps onto the
# point with the button held, lingers there and lets go, as a hand would.
drag_file() { # from_x from_y to_x to_y
    local steps=25 i
    xdotool mousemove "$1" "$2"
    sleep 0.3
    xdotool mousedown 1
    for _ in $(seq 150); do
        grep -q "drag started" "$work/source.log" && break
        sleep 0.1
    done
    grep -q "drag started" "$work/source.log" || fail "the drag source started no drag"
    for i in $(seq $steps); do
        xdotool mousemove $(($1 + ($3 - $1) * i / steps)) $(($2 + ($4 - $2) * i / steps))
        sleep 0.04
    done
    for i in 1 2 3; do
        sleep 0.2
        xdotool mousemove $(($3 + i)) "$4"
    done
    sleep 0.5
    shot dragging
    xdotool mouseup 1
    for _ in $(seq 150); do
        grep -q "drag ended" "$work/source.log" && break
        sleep 0.1
    done
    grep -qx "drag ended: copy" "$work/source.log" ||
        fail "the drag did not end in a copy: $(tail -1 "$work/source.log")"
}

visible_boxes() { xdotool search --onlyvisible --name '^Notice$' 2>/dev/null | wc -l; }

# An X display number no server on this machine uses: neither its socket nor
# its lock file is there (Linux servers also listen on an abstract socket of
# the same name, which is checked through /proc/net/unix). Taken from high up
# and at random, away from the numbers -displayfd hands out from 0 upwards.
free_display() {
    local n
    for _ in $(seq 200); do
        n=$((200 + RANDOM % 800))
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null && continue
        echo ":$n"
        return 0
    done
    return 1
}

# Started without a desktop: one plain line and exit code 1, before any window.
if [ "$scenario" = nodisplay ]; then
    check_nodisplay() { # label, env arguments
        local label=$1 out rc
        shift
        # Should a display be there after all, the window would wait for a
        # user: the limit turns that into a failure instead of a hang.
        out=$(timeout -k 5 30 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" \
            LD_PRELOAD="${LP07_PRELOAD_PREFIX:-}$LP07_VPEDAL" VPEDAL_MODE=A "$app/lp07-editor" 2>&1)
        rc=$?
        [ "$rc" = 124 ] && fail "$label: the program was still running after 30 s (output: $out)"
        [ "$rc" = 1 ] || fail "$label: exit code $rc, expected 1 (output: $out)"
        [ "$out" = "lp07-editor needs a graphical desktop: no display found" ] || fail "$label: output '$out'"
    }
    check_nodisplay "no display"
    unserved=$(free_display) || fail "no free X display number found"
    check_nodisplay "X display that nobody serves ($unserved)" DISPLAY="$unserved"
    check_nodisplay "Wayland socket that nobody serves" WAYLAND_DISPLAY=wayland-87 XDG_RUNTIME_DIR="$work/run"
    echo "PASS ($scenario)"
    exit 0
fi

xserver_start "$work" || fail "Xvfb did not start"

case "$scenario" in
nopedal)
    start_app VPEDAL_MODE=none
    wait_window Notice 30
    box=$WID
    [ -z "$(xdotool search --onlyvisible --name '^LP07 App Mode$')" ] || fail "main window shown without a pedal"
    check_centred "$box"
    shot box
    answer_box "$box"
    wait_exit 20
    [ "$app_rc" = 0 ] || fail "exit code $app_rc, expected 0"
    ;;

permission)
    # The pedal is there, but this user may not open it (no udev rule). The
    # diagnostics are asked for, as the README tells a user to.
    start_app VPEDAL_MODE=A VPEDAL_ACCESS=deny QT_LOGGING_RULES="lp07.*=true"
    wait_window Notice 30
    box=$WID
    [ -z "$(xdotool search --onlyvisible --name '^LP07 App Mode$')" ] || fail "main window shown without access"
    check_centred "$box"
    # Three lines of advice make a wider box than "No device detected!".
    [ "$W" -ge 400 ] || fail "box ${W}x$H: not the permission notice"
    shot box
    grep -q "libusb_open failed: LIBUSB_ERROR_ACCESS; device found but open refused" "$work/app.log" ||
        fail "no diagnostic line for the refused open"
    answer_box "$box"
    wait_exit 20
    [ "$app_rc" = 0 ] || fail "exit code $app_rc, expected 0"
    check_pedal_clean
    ;;

appmode)
    write_state "Closed Back British 4x12 A" "A15 1x12" "Twenty characters!!!"
    start_app VPEDAL_MODE=A
    wait_window "LP07 App Mode" 30
    main=$WID
    wait_names
    # The two requests of application mode are the last frames before the names.
    requests=$(grep '"dir":"out"' "$work/pedal.log" | sed -n 's/.*"cmd":"\(0x[0-9A-F]*\)".*/\1/p' | tail -2 | tr '\n' ' ')
    [ "$requests" = "0x00 0xEC " ] || fail "frames before the names: $requests"
    geometry "$main"
    [ "$W" = 447 ] && [ "$H" = 526 ] || fail "window size ${W}x$H"
    shot names
    # Tooltips show over the active window only.
    xdotool windowfocus --sync "$main" 2>/dev/null
    xdotool mousemove $((X + 150)) $((Y + 150))
    sleep 0.3
    xdotool mousemove $((X + 200)) $((Y + 222))
    sleep 0.2
    xdotool mousemove $((X + 202)) $((Y + 223))
    sleep 2
    shot tooltip
    # The tooltip is a light box just below the pointer, over the dark window.
    light=$(convert "$LP07_SHOTS/$scenario-tooltip.png" -crop 140x10+$((X + 215))+$((Y + 244)) -colorspace gray \
        -threshold 80% -format '%[fx:mean]' info:)
    python3 -c "import sys; sys.exit(0 if float('$light') > 0.5 else 1)" || fail "no tooltip (light share $light)"
    close_with_button "$main"
    ;;

import)
    write_state "65DLX 1x12" "A15 1x12" "Twinverb.B 2x12"
    ir="$work/irs/Room 57.wav"
    make_ir "$ir"
    # The pedal takes its time over one packet, so that "Waiting..." can be seen.
    start_app VPEDAL_MODE=A VPEDAL_DELAY_ACK=4:2500
    wait_window "LP07 App Mode" 30
    main=$WID
    wait_names
    import_file "$main" "$ir"
    sleep 0.7
    shot waiting
    wait_window Notice 30
    box=$WID
    sleep 0.3
    shot success
    answer_box "$box"
    window_gone Notice 10
    sleep 0.5
    shot done
    grep -qx "LastFilePath=$ir" "$setting" || fail "$setting: $(cat "$setting" 2>/dev/null)"
    [ "$(state_query "[i['name'] for i in s['irs'] if i['slot'] == 1]")" = "['Room 57']" ] ||
        fail "stored IRs: $(state_query "[(i['slot'], i['name']) for i in s['irs']]")"
    # 2048 samples of three bytes, not silent.
    [ "$(state_query "[len(i['samples']) // 6 for i in s['irs'] if i['slot'] == 1][0]")" = 2048 ] ||
        fail "stored IR has the wrong length"
    [ "$(state_query "any(c != '0' for c in s['irs'][0]['samples'])")" = True ] || fail "stored IR is silent"
    grep -q '"name":"Room 57"' "${XDG_DATA_HOME:-$HOME/.local/share}/lp07-editor/record.jsonl" 2>/dev/null ||
        fail "the import is not in the run's slot record"
    check_pedal_clean
    close_with_button "$main"
    ;;

delete)
    write_state "Mine 1" "Mine 2" "Mine 3"
    start_app VPEDAL_MODE=A
    wait_window "LP07 App Mode" 30
    main=$WID
    wait_names
    geometry "$main"
    click $((X + 350 + 13)) $((Y + 235 + 13))
    wait_window Notice 20
    box=$WID
    sleep 0.3
    shot box
    answer_box "$box"
    window_gone Notice 10
    sleep 0.5
    shot done
    [ "$(slot_name 2)" = "A15 1x12" ] ||
        fail "slot 2 still holds $(state_query "s['positions'][1]['name']")"
    [ "$(slot_name 1)" = "Mine 1" ] || fail "slot 1 changed"
    check_pedal_clean
    close_with_button "$main"
    ;;

unplug)
    start_app VPEDAL_MODE=A
    wait_window "LP07 App Mode" 30
    main=$WID
    wait_names
    "$LP07_VPEDAL_CTL" "$work/pedal.sock" unplug >/dev/null || fail "vpedal-ctl unplug"
    wait_window Notice 20
    box=$WID
    sleep 0.3
    shot box
    answer_box "$box"
    wait_exit 20
    [ "$app_rc" = 0 ] || fail "exit code $app_rc after the loss"
    check_pedal_clean
    ;;

pluggedlate | pluggedlate-poll)
    # Started before the pedal is plugged in: the box waits, the pedal arrives
    # (libusb hot-plug, or the device list polled where libusb has none), the
    # box goes and the main window comes as at a normal start.
    hotplug=1
    [ "$scenario" = pluggedlate-poll ] && hotplug=0
    write_state "Plugged In Late" "A15 1x12" "Twinverb.B 2x12"
    start_app VPEDAL_MODE=A VPEDAL_PLUGGED=0 VPEDAL_HOTPLUG=$hotplug QT_LOGGING_RULES="lp07.usb.info=true"
    wait_window Notice 30
    box=$WID
    sleep 1.5
    app_running || fail "the program ended while the box was open"
    [ -z "$(xdotool search --onlyvisible --name '^LP07 App Mode$')" ] || fail "main window shown without a pedal"
    shot box
    # From the plug to the main window on screen, polled as fast as xdotool answers.
    start=$(now_ms)
    ctl plug
    shown=""
    for _ in $(seq 2000); do
        if [ -n "$(xdotool search --onlyvisible --name '^LP07 App Mode$' 2>/dev/null)" ]; then
            shown=$(now_ms)
            break
        fi
        app_running || fail "the program ended after the plug"
    done
    [ -n "$shown" ] || fail "no main window after the plug"
    echo "arrival to main window ($([ $hotplug = 1 ] && echo hot-plug || echo polled)): $((shown - start)) ms"
    wait_window "LP07 App Mode" 5
    main=$WID
    [ "$(visible_boxes)" = 0 ] || fail "the box is still open"
    grep -q "watching for the pedal: $([ $hotplug = 1 ] && echo 'libusb hot-plug' || echo 'the device list')" \
        "$work/app.log" || fail "not watched the expected way"
    wait_names
    shot names
    # A pedal lost afterwards still ends the program.
    ctl unplug
    wait_window Notice 20
    answer_box "$WID"
    wait_exit 20
    [ "$app_rc" = 0 ] || fail "exit code $app_rc after the loss"
    check_pedal_clean
    ;;

import-unplug)
    # The plug is pulled once the pedal has taken the 6th packet of the import:
    # one box, the disconnect notice, and the program ends when it is closed.
    ir="$work/irs/Cab.wav"
    make_ir "$ir"
    start_app VPEDAL_MODE=A
    wait_window "LP07 App Mode" 30
    main=$WID
    wait_names
    ctl set UNPLUG_AFTER 6
    import_file "$main" "$ir"
    t0=$(now_ms)
    wait_window Notice 20
    box=$WID
    echo "time from Return to the disconnect box: $(($(now_ms) - t0)) ms"
    sleep 1
    [ "$(visible_boxes)" = 1 ] || fail "$(visible_boxes) boxes after the loss, expected the disconnect box alone"
    shot box
    [ "$(out_frames 0xE2)" = 6 ] || fail "$(out_frames 0xE2) import packets reached the pedal, expected 6"
    check_no_frame_after_unplug
    answer_box "$box"
    wait_exit 20
    [ "$app_rc" = 0 ] || fail "exit code $app_rc after the loss"
    check_pedal_clean
    ;;

import-silent)
    # The pedal stops answering in the middle of an import (packet 5 is never
    # acknowledged): "import ir failed!" comes once the 5000 ms wait is over.
    write_state "65DLX 1x12" "A15 1x12" "Twinverb.B 2x12"
    ir="$work/irs/Cab.wav"
    make_ir "$ir"
    start_app VPEDAL_MODE=A VPEDAL_DELAY_ACK=4:1500
    wait_window "LP07 App Mode" 30
    main=$WID
    wait_names
    import_file "$main" "$ir"
    wait_log '"cmd":"0xE2","len":516,"hex":"aa550402e2..04' 20
    ctl set SILENT 1
    t0=$(now_ms)
    sleep 1
    shot waiting
    wait_window Notice 15
    box=$WID
    echo "time from the silence to the failure box: $(($(now_ms) - t0)) ms (1500 ms of them the delayed acknowledgement of packet 4)"
    sleep 0.3
    [ "$(visible_boxes)" = 1 ] || fail "$(visible_boxes) boxes, expected the failure box alone"
    shot box
    answer_box "$box"
    window_gone Notice 10
    sleep 0.5
    shot done
    [ "$(out_frames 0xE2)" = 6 ] || fail "$(out_frames 0xE2) import packets reached the pedal, expected 6"
    [ "$(state_query "len(s['irs'])")" = 0 ] || fail "the pedal stored an IR"
    check_pedal_clean
    close_with_button "$main"
    ;;

update-unplug)
    # The plug is pulled once the pedal has taken the 60th of 120 data packets:
    # the bar stops at 54, the button reads "Error", no main window appears.
    mkdir -p "$app/Fireware"
    "$LP07_MRTOOL" --packets 40 "$app/Fireware/LP07.mr" >/dev/null || fail "lp07-mrtool"
    start_app VPEDAL_MODE=B
    wait_window "LP07 Fireware Mode" 30
    fw=$WID
    sleep 0.5
    ctl set UNPLUG_AFTER 62
    geometry "$fw"
    click $((X + 170 + 50)) $((Y + 140 + 11))
    wait_log '"event":"unplug (after frame count)"' 30
    sleep 1.5
    shot error
    # The bar (x 80, width 301) is filled in blue up to the value shown.
    filled=$(convert "$LP07_SHOTS/$scenario-error.png" -crop 299x1+$((X + 81))+$((Y + 75)) \
        -fx '(b > 0.6 && r < 0.5) ? 1 : 0' -format '%[fx:mean]' info:)
    python3 -c "import sys; sys.exit(0 if 0.50 < float('$filled') < 0.58 else 1)" ||
        fail "the bar is filled to $filled, expected 0.54"
    app_running || fail "the program ended after the loss"
    [ -z "$(xdotool search --onlyvisible --name '^LP07 App Mode$')" ] || fail "main window shown after a cut update"
    data=$(grep -cE '"dir":"out","cmd":"0xA[246]"' "$work/pedal.log")
    [ "$data" = 60 ] || fail "$data data packets reached the pedal, expected 60"
    check_no_frame_after_unplug
    [ "$(state_query "s['firmware']['updates']")" = 0 ] || fail "the pedal counted an update"
    check_pedal_clean
    ;;

update-inplace | update-restart)
    mkdir -p "$app/Fireware"
    "$LP07_MRTOOL" --packets 40 "$app/Fireware/LP07.mr" >/dev/null || fail "lp07-mrtool"
    start_app VPEDAL_MODE=B VPEDAL_HANDOVER="${scenario#update-}"
    wait_window "LP07 Fireware Mode" 30
    fw=$WID
    [ -z "$(xdotool search --onlyvisible --name '^LP07 App Mode$')" ] || fail "main window shown in update mode"
    sleep 0.5
    shot start
    geometry "$fw"
    [ "$W" = 466 ] && [ "$H" = 251 ] || fail "firmware window size ${W}x$H"
    click $((X + 170 + 50)) $((Y + 140 + 11))
    sleep 1.5
    shot progress
    wait_window "LP07 App Mode" 40
    main=$WID
    window_gone "LP07 Fireware Mode" 10
    wait_names
    shot app
    [ "$(state_query "s['firmware']['updates']")" = 1 ] || fail "the pedal saw no complete update"
    check_pedal_clean
    # The notice of the new version leaves the window usable: its own close
    # button ends the program with the notice still open.
    wait_window Notice 10
    close_with_button "$main"
    ;;

preview)
    # Slot 2's context menu, "Load with preview…", the file dialog, the
    # preview; → loads the next file of the folder at once; Keep keeps it.
    make_ir "$work/irs/a first.wav"
    make_ir "$work/irs/b second.wav"
    start_app VPEDAL_MODE=A
    wait_window "LP07 App Mode" 30
    main=$WID
    wait_names
    geometry "$main"
    xdotool mousemove $((X + 200)) $((Y + 235 + 13)) click 3
    sleep 0.8
    shot menu
    xdotool key Down Return
    wait_window "Choose an IR to preview" 20
    xdotool windowfocus --sync "$WID" 2>/dev/null
    sleep 0.5
    xdotool type --delay 15 "$work/irs/a first.wav"
    sleep 0.3
    xdotool key Return
    wait_window "Load with preview" 20
    preview=$WID
    sleep 1
    shot preview
    xdotool windowfocus --sync "$preview" 2>/dev/null
    xdotool key Right
    wait_slot_name 2 "b second" 10
    sleep 0.5
    shot next
    [ "$(slot_name 2)" = "b second" ] ||
        fail "→ did not load the next file into slot 2"
    xdotool key alt+k
    window_gone "Load with preview" 10
    [ "$(slot_name 2)" = "b second" ] || fail "Keep changed slot 2"
    check_pedal_clean
    close_with_button "$main"
    ;;

drop)
    # A file dragged from a file manager and dropped on slot 2's row: a real
    # X drag between two programs, the pointer moved by hand in small steps.
    write_state "65DLX 1x12" "A15 1x12" "Twinverb.B 2x12"
    ir="$work/irs/Dropped Room.wav"
    make_ir "$ir"
    start_app VPEDAL_MODE=A
    wait_window "LP07 App Mode" 30
    main=$WID
    wait_names
    "${LP07_DRAGSOURCE:?}" "$ir" >"$work/source.log" 2>&1 &
    source_pid=$!
    wait_window "Drag source" 20
    geometry "$WID"
    from_x=$((X + W / 2)) from_y=$((Y + H / 2))
    geometry "$main"
    to_x=$((X + 200)) to_y=$((Y + 235 + 13))
    drag_file "$from_x" "$from_y" "$to_x" "$to_y"
    wait_slot_name 2 "Dropped Room" 30
    sleep 0.5
    shot done
    [ "$(slot_name 2)" = "Dropped Room" ] ||
        fail "slot 2 holds \"$(slot_name 2)\" after the drop"
    [ "$(state_query "[i['name'] for i in s['irs'] if i['slot'] == 1]")" = "['Dropped Room']" ] ||
        fail "stored IRs: $(state_query "[(i['slot'], i['name']) for i in s['irs']]")"
    [ "$(slot_name 1)" = "65DLX 1x12" ] || fail "slot 1 changed"
    [ "$(visible_boxes)" = 0 ] || fail "a box after the drop"
    check_pedal_clean
    close_with_button "$main"
    ;;

history)
    # Three IRs into slot 2 with its import button; the slot menu's
    # "History…" lists them newest first back to the factory IR; the oldest
    # is put back through the accessibility interface.
    write_state "65DLX 1x12" "A15 1x12" "Twinverb.B 2x12"
    make_irs "First Room" "Second Room" "Third Room"
    start_app VPEDAL_MODE=A QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    wait_window "LP07 App Mode" 30
    main=$WID
    wait_names
    import_into "$main" 2 "$work/irs/First Room.wav"
    first=$(state_query "[i['samples'] for i in s['irs'] if i['slot'] == 1][0]")
    import_into "$main" 2 "$work/irs/Second Room.wav"
    import_into "$main" 2 "$work/irs/Third Room.wav"
    [ "$(state_query "[i['samples'] for i in s['irs'] if i['slot'] == 1][0]")" != "$first" ] ||
        fail "Third Room has First Room's words"
    geometry "$main"
    xdotool mousemove $((X + 200)) $((Y + 235 + 13)) click 3
    sleep 0.8
    # Load with preview, Undo, Clear slot, History.
    xdotool key Down Down Down Down Return
    wait_window "History of slot 2" 20
    history=$WID
    sleep 0.8
    a11y list "History of slot 2" >"$LP07_SHOTS/$scenario-atspi.txt"
    for n in "Third Room" "Second Room" "First Room" "A15 1x12"; do
        grep -q "| $n |" "$LP07_SHOTS/$scenario-atspi.txt" || fail "the history does not list $n"
    done
    # The oldest load: three rows down from the newest.
    xdotool windowfocus --sync "$history" 2>/dev/null
    xdotool key Down Down
    sleep 0.5
    shot history
    a11y press "History of slot 2" "Put back"
    wait_slot_name 2 "First Room" 15 || fail "Put back did not load First Room"
    [ "$(state_query "[i['samples'] for i in s['irs'] if i['slot'] == 1][0]")" = "$first" ] ||
        fail "slot 2 does not hold First Room's words"
    sleep 0.5
    shot put-back
    a11y press "History of slot 2" "Close"
    window_gone "History of slot 2" 10
    check_pedal_clean
    close_with_button "$main"
    ;;

backup-restore)
    # Ctrl+B backs the three slots up into a folder; after they change,
    # Ctrl+R shows the plan, Restore loads the three in order and ends with
    # one summary.
    write_state "65DLX 1x12" "A15 1x12" "Twinverb.B 2x12"
    make_irs "Kept One" "Kept Two" "Kept Three" "Later One"
    start_app VPEDAL_MODE=A QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    wait_window "LP07 App Mode" 30
    main=$WID
    wait_names
    import_into "$main" 1 "$work/irs/Kept One.wav"
    import_into "$main" 2 "$work/irs/Kept Two.wav"
    import_into "$main" 3 "$work/irs/Kept Three.wav"
    mkdir -p "$work/backup"
    xdotool windowfocus --sync "$main" 2>/dev/null
    xdotool key ctrl+b
    choose_folder "Choose a folder for the backup" "$work/backup"
    wait_window Notice 20
    sleep 0.3
    shot backed-up
    answer_box "$WID"
    window_gone Notice 10
    [ -f "$work/backup/manifest.json" ] || fail "no manifest in the backup"
    [ "$(ls "$work/backup"/slot*.wav | wc -l)" = 3 ] || fail "the backup holds $(ls "$work/backup")"
    import_into "$main" 1 "$work/irs/Later One.wav"
    geometry "$main"
    xdotool windowfocus --sync "$main" 2>/dev/null
    xdotool key ctrl+r
    choose_folder "Choose a backup folder" "$work/backup"
    wait_window "Restore from a backup" 20
    sleep 0.8
    shot plan
    [ "$(slot_name 1)" = "Later One" ] || fail "the pedal was touched before Restore"
    a11y press "Restore from a backup" "Restore"
    wait_slot_name 1 "Kept One" 20 || fail "slot 1 was not restored"
    sleep 1.5
    shot summary
    [ "$(slot_name 2)" = "Kept Two" ] && [ "$(slot_name 3)" = "Kept Three" ] || fail "slots 2 and 3 not restored"
    a11y press "Restore from a backup" "Close"
    window_gone "Restore from a backup" 10
    check_pedal_clean
    close_with_button "$main"
    ;;

*)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac

if grep -qE "ERROR: (Address|Thread|Leak)Sanitizer|runtime error:" "$work/app.log"; then
    fail "sanitizer report"
fi
echo "PASS ($scenario)"

#!/usr/bin/env bash
# The real lp07-editor.exe of the portable zip under Wine, on a private Xvfb,
# with the virtual pedal's libusb-1.0.dll put in place of the real one beside
# it: a user imports an IR into slot 2 through the file dialog. Nothing comes
# from the build's library folders, so a library missing from the zip fails
# here. Screenshots go to $3. The zip is unpacked into a folder whose name
# has a space and a non-ASCII letter, as a user's may; it keeps setting.ini
# beside the program. Given the installer instead, the run installs it
# silently and runs the copy in Program Files, which keeps its setting in the
# user's AppData and nothing beside itself. Then that copy's lp07ctl.exe
# plots the IR as a JPEG picture, whose writer is a Qt plug-in it must carry.
#
#   e2e-wine.sh <zip | setup.exe> <pedal libusb-1.0.dll> <screenshot folder>
#
# The run has a Wine prefix of its own, booted on its Xvfb: Wine's desktop
# process stays bound to the display it was started on, so a prefix whose
# desktop came up elsewhere (or with none) shows no window here.
set -uo pipefail
zip=${1:?zip or setup.exe} pedal=${2:?pedal dll} shots=${3:?screenshot folder}
scenario=wine-import
case $zip in *.exe) scenario=wine-installed-import ;; esac
mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/lp07-e2e-wine.XXXXXX")
app_pid=""
. "$(dirname "$0")/../support/xserver.sh"

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ "${WINEPREFIX:-}" = "$work/wine" ] && wineserver -k 2>/dev/null
  if [ "${keep_work:-0}" = 1 ]; then
    echo "work folder kept: $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

shot() { # name
  import -window root "$shots/$scenario-$1.png" 2>/dev/null
  echo "screenshot: $shots/$scenario-$1.png"
}

fail() {
  echo "FAIL ($scenario): $*"
  shot failed
  echo "--- program output"
  tail -50 "$work/app.log" 2>/dev/null
  echo "--- pedal log (tail)"
  tail -5 "$work/pedal.log" 2>/dev/null
  keep_work=1
  exit 1
}

app_running() { kill -0 "$app_pid" 2>/dev/null; }

wait_window() { # title-regex timeout_s: sets WID
  local id
  for _ in $(seq $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { WID=$id; return 0; }
    app_running || fail "the program ended while waiting for \"$1\""
    sleep 0.1
  done
  fail "no window \"$1\" within $2 s"
}

window_gone() { # title-regex timeout_s
  for _ in $(seq $(($2 * 10))); do
    [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "window \"$1\" still open after $2 s"
}

geometry() { # window id: sets X Y W H
  eval "$(xdotool getwindowgeometry --shell "$1")"
  X=$X Y=$Y W=$WIDTH H=$HEIGHT
}

click() { # x y
  xdotool mousemove "$1" "$2"
  sleep 0.3
  xdotool click 1
}

wait_log() { # pattern timeout_s
  for _ in $(seq $(($2 * 10))); do
    grep -q "$1" "$work/pedal.log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the pedal never logged $1"
}

# Slot 2's name as drawn: the light pixels inside its field (left of the
# buttons, inside the border) of a screenshot, and that part of the picture.
slot2_text() { # screenshot out.png: prints the count of light pixels
  convert "$1" -crop 216x18+$((X + 103))+$((Y + 238)) +repage "$2"
  convert "$2" -colorspace Gray -threshold 50% -format '%[fx:round(mean*w*h)]' info:
}

state_query() { # python expression over `s`, the pedal's state
  python3 -c "import json,sys; s=json.load(open(sys.argv[1])); print($1)" "$work/pedal.json"
}

# A Unix path as the Windows program sees it (Wine's Z: drive is /).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

if [ "$scenario" = wine-import ]; then
  unpacked="$work/Übungen 2"
  unzip -q "$zip" -d "$unpacked" || fail "unzip $zip"
  app=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d -name 'lp07-editor-*' | head -1)
  [ -e "$app/lp07-editor.exe" ] || fail "no lp07-editor.exe in $zip"
  [ -e "$app/libusb-1.0.dll" ] || fail "the zip holds no libusb-1.0.dll"
  cp "$pedal" "$app/libusb-1.0.dll"
fi

xserver_start "$work" || fail "Xvfb did not start"

export WINEPREFIX=$work/wine WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1 || fail "wineboot"
"$(dirname "$0")/../../scripts/wine-ui-fonts" "$WINEPREFIX" || fail "no UI font for the prefix"
if [ "$scenario" = wine-installed-import ]; then
  wine "$zip" /S </dev/null >"$work/setup.log" 2>&1 || fail "the installer exited $?"
  app="$WINEPREFIX/drive_c/Program Files/LP07 Editor"
  [ -e "$app/libusb-1.0.dll" ] || fail "the installer put no libusb-1.0.dll into $app"
  cp "$pedal" "$app/libusb-1.0.dll"
fi

mkdir -p "$work/irs"
ir="$work/irs/Room 57.wav"
sox -n -r 48000 -b 24 -c 1 "$ir" synth 0.06 sine 300 fade q 0 0.06 0.055 vol 0.8 || fail "sox"

# The program alone: no library folder along PATH, no Qt variable.
(cd "$app" && env -u WINEPATH -u QT_QPA_PLATFORM WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  VPEDAL_MODE=A VPEDAL_STATE="$work/pedal.json" VPEDAL_LOG="$work/pedal.log" \
  wine "$app/lp07-editor.exe" >"$work/app.log" 2>&1) &
app_pid=$!

wait_window "^LP07 App Mode\$" 60
main=$WID
wait_log '"dir":"in","cmd":"0xE7"' 45
sleep 1
shot names
geometry "$main"
before=$(slot2_text "$shots/$scenario-names.png" "$work/slot2-before.png")
[ "${before:-0}" -gt 20 ] || fail "slot 2 shows no name before the import ($before light pixels)"
# Slot 2's import button.
click $((X + 326 + 13)) $((Y + 235 + 13))
# The open-file dialog of the Windows platform (Wine's own).
wait_window "Select one or more files to open|^Open\$" 30
dialog=$WID
xdotool windowfocus --sync "$dialog" 2>/dev/null
sleep 1
xdotool type --delay 20 "$(winpath "$ir")"
sleep 0.5
shot dialog
xdotool key Return
window_gone "Select one or more files to open|^Open\$" 20
wait_window "^Notice\$" 60
box=$WID
sleep 0.5
shot success
[ "$(state_query "[i['name'] for i in s['irs'] if i['slot'] == 1]")" = "['Room 57']" ] ||
  fail "stored IRs: $(state_query "[(i['slot'], i['name']) for i in s['irs']]")"
[ "$(state_query "[len(i['samples']) // 6 for i in s['irs'] if i['slot'] == 1][0]")" = 2048 ] ||
  fail "stored IR has the wrong length"
setting=$app/setting.ini
if [ "$scenario" = wine-installed-import ]; then
  [ -e "$setting" ] && fail "the installed copy wrote $setting"
  setting=$(find "$WINEPREFIX/drive_c/users" -ipath '*/AppData/Local/lp07-editor/setting.ini' | head -1)
  [ -n "$setting" ] || fail "the installed copy kept no setting.ini in the user's AppData"
fi
tr -d '\r' <"$setting" | grep -q '^LastFilePath=.*/irs/Room 57.wav$' 2>/dev/null ||
  fail "setting.ini: $(cat "$setting" 2>/dev/null)"
xdotool windowfocus --sync "$box" 2>/dev/null
sleep 0.3
xdotool key Return
window_gone "^Notice\$" 10
sleep 0.5
shot done
# The field shows the new name: text there, and not the old one.
after=$(slot2_text "$shots/$scenario-done.png" "$work/slot2-after.png")
[ "${after:-0}" -gt 20 ] || fail "slot 2 shows no name after the import ($after light pixels)"
changed=$(compare -metric AE "$work/slot2-before.png" "$work/slot2-after.png" null: 2>&1)
[ "${changed:-0}" != 0 ] || fail "slot 2 still shows its old name"
if grep -q '"violation"' "$work/pedal.log"; then
  grep '"violation"' "$work/pedal.log" | head -5
  fail "the pedal logged violations"
fi
(cd "$app" && env -u WINEPATH -u QT_QPA_PLATFORM -u QT_PLUGIN_PATH WINEDEBUG=-all \
  timeout 120 wine "$app/lp07ctl.exe" inspect --plot "$(winpath "$work/plot.jpg")" "$(winpath "$ir")" \
  >"$work/ctl.log" 2>&1) || fail "lp07ctl inspect --plot plot.jpg: $(tail -5 "$work/ctl.log")"
[ "$(head -c 3 "$work/plot.jpg" 2>/dev/null | od -An -tx1 | tr -d ' ')" = ffd8ff ] ||
  fail "plot.jpg is no JPEG picture"
echo "PASS ($scenario)"

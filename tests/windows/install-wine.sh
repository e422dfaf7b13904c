#!/usr/bin/env bash
# The NSIS installer as a user meets it, under Wine in a prefix of this run's
# own, on a private Xvfb: its pages are gone through with the keyboard
# (Install, then Finish, which starts the editor: with the real libusb and no
# pedal it says so). The install puts exactly the zip's programs, libraries
# and Qt plug-ins into the 64-bit Program Files, a Start-menu entry that
# starts the editor there and an uninstall entry in the 64-bit registry view;
# the installed lp07ctl runs from there alone (no library folder along PATH),
# with the real libusb and with the virtual pedal's DLL in its place, and
# keeps its slot record in the user's AppData. The uninstaller, through its
# pages as Apps & Features starts it, takes all of that away again and
# leaves the user's files (AppData, a firmware container put into the
# program's folder) where they are. Last, the same without questions: a
# silent install (/S) and the uninstall entry's silent command.
#
#   install-wine.sh <setup.exe> <zip> <pedal libusb-1.0.dll>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
setup=$(realpath "${1:?setup.exe}") zip=$(realpath "${2:?zip}") pedal=$(realpath "${3:?pedal dll}")
work=$(mktemp -d "${TMPDIR:-/tmp}/lp07-install-wine.XXXXXX")
scenario=wine-install
failures=0

. "$here/../support/xserver.sh"

cleanup() {
  [ "${WINEPREFIX:-}" = "$work/wine" ] && wineserver -k 2>/dev/null
  if [ "${keep_work:-0}" = 1 ]; then
    echo "work folder kept: $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*"
  keep_work=1
  exit 1
}

# A check that lets the run go on, so that one run names every fault.
check() { # description command...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL ($scenario): $what"
    failures=$((failures + 1))
    keep_work=1
  fi
}

# The prefix is booted on this display: Wine's desktop stays bound to it.
xserver_start "$work" || fail "Xvfb did not start"

export WINEPREFIX=$work/wine WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINEPATH QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1 || fail "wineboot"
"$here/../../scripts/wine-ui-fonts" "$WINEPREFIX" || fail "no UI font for the prefix"

drive=$WINEPREFIX/drive_c
app=$drive/Program\ Files/LP07\ Editor
link=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/LP07\ Editor.lnk
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\LP07Editor'
appkey='HKLM\Software\LP07Editor'

reg_value() { # key value [view]: prints the value's data
  wine reg query "$1" /v "$2" /reg:"${3:-64}" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
key_exists() { # key [view]
  wine reg query "$1" /reg:"${2:-64}" >/dev/null 2>&1
}

# The Start-menu entry's target, working folder and arguments, read from the
# shell link file itself (header, item list, link info, then its strings).
link_fields() { # file.lnk
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
pos = 0x4C
if flags & 0x01:
    pos += 2 + struct.unpack_from("<H", data, pos)[0]
target = ""
if flags & 0x02:
    size, _, _, _, base = struct.unpack_from("<5I", data, pos)
    target = data[pos + base:data.index(b"\0", pos + base)].decode("latin-1")
    pos += size
strings = {}
for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "workdir"), (0x20, "args"), (0x40, "icon")):
    if flags & bit:
        count = struct.unpack_from("<H", data, pos)[0]
        pos += 2
        width = 2 if flags & 0x80 else 1
        raw = data[pos:pos + count * width]
        # Wine counts the closing NUL as well.
        strings[name] = raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
        pos += count * width
print("target=" + target)
print("workdir=" + strings.get("workdir", ""))
print("args=" + strings.get("args", ""))
EOF
}

wait_window() { # title-regex timeout_s: sets WID
  local id
  for _ in $(seq $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { WID=$id; return 0; }
    sleep 0.1
  done
  import -window root "$work/screen.png" 2>/dev/null
  fail "no window \"$1\" within $2 s (screen: $work/screen.png)"
}

press() { # window key
  xdotool windowfocus --sync "$1" 2>/dev/null
  sleep 0.3
  xdotool key "$2"
}

# --- install: the folder page's default button is Install; the finish page's
# is Finish, with "Run LP07 Editor" ticked.
(cd "$work" && wine "$setup" </dev/null >"$work/setup.log" 2>&1) &
setup_pid=$!
wait_window "^LP07 Editor Setup" 60
press "$WID" Return
for _ in $(seq 600); do
  [ -e "$app/uninstall.exe" ] && break
  sleep 0.1
done
[ -d "$app" ] || fail "nothing in Program Files: $(ls "$drive/Program Files")"
sleep 1
press "$WID" Return
wait "$setup_pid" || fail "the installer exited $?: $(tail -5 "$work/setup.log")"
# The editor's box of a start without a pedal ("No device detected!"); its
# OK ends the program.
wait_window "^Notice\$" 60
press "$WID" Return
for _ in $(seq 100); do
  [ -z "$(xdotool search --onlyvisible --name . 2>/dev/null)" ] && break
  sleep 0.1
done

# Exactly the zip's files, plus the uninstaller.
unzip -Z1 "$zip" | sed -n 's|^[^/]*/||; /[^/]$/p' | sort >"$work/zip.list"
(cd "$app" && find . -type f | sed 's|^\./||' | sort) >"$work/installed.list"
check "installed files differ from the zip's (< zip, > installed):
$(diff "$work/zip.list" <(grep -vx uninstall.exe "$work/installed.list"))" \
  diff -q "$work/zip.list" <(grep -vx uninstall.exe "$work/installed.list")
for f in lp07-editor.exe lp07ctl.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
  styles/qwindowsvistastyle.dll uninstall.exe; do
  check "no $f in Program Files" test -s "$app/$f"
done
check "the Fireware folder is missing" test -d "$app/Fireware"
check "something went into the 32-bit Program Files" test ! -e "$drive/Program Files (x86)/LP07 Editor"

check "no Start-menu entry" test -s "$link"
if [ -s "$link" ]; then
  fields=$(link_fields "$link")
  check "the Start-menu entry does not start the installed editor: $fields" \
    grep -qxF 'target=C:\Program Files\LP07 Editor\lp07-editor.exe' <<<"$fields"
  check "the Start-menu entry's working folder is not the program's: $fields" \
    grep -qxF 'workdir=C:\Program Files\LP07 Editor' <<<"$fields"
fi

check "the uninstall entry's name" test "$(reg_value "$key" DisplayName)" = "LP07 Editor"
version=$(basename "$setup" | sed -n 's/^lp07-editor-\(.*\)-setup\.exe$/\1/p')
check "the uninstall entry's version" test "$(reg_value "$key" DisplayVersion)" = "$version"
check "the uninstall entry's folder" test "$(reg_value "$key" InstallLocation)" = 'C:\Program Files\LP07 Editor'
uninstall=$(reg_value "$key" UninstallString)
check "the uninstall entry's command: $uninstall" test "$uninstall" = '"C:\Program Files\LP07 Editor\uninstall.exe"'
check "the uninstall entry's silent command" test "$(reg_value "$key" QuietUninstallString)" = '"C:\Program Files\LP07 Editor\uninstall.exe" /S'
check "the uninstall entry has no size" test "$(($(reg_value "$key" EstimatedSize)))" -gt 10000
check "the uninstall entry is in the 32-bit registry view" test -z "$(reg_value "$key" DisplayName 32)"

# --- the installed programs, from another folder, with nothing along PATH
mkdir -p "$work/cwd"
cd "$work/cwd" || fail "cd"
out=$(wine "$app/lp07ctl.exe" --version 2>&1 | tr -d '\r')
check "installed lp07ctl --version: $out" test "$out" = "lp07ctl $version"
# The real libusb finds no pedal here: an answer, not a crash.
out=$(wine "$app/lp07ctl.exe" devices 2>&1 | tr -d '\r')
rc=$?
check "installed lp07ctl devices with the real libusb (rc $rc): $out" grep -q 'No device detected!' <<<"$out"

cp "$app/libusb-1.0.dll" "$work/libusb-1.0.dll.real"
cp "$pedal" "$app/libusb-1.0.dll"
sox -n -r 48000 -b 24 -c 1 "$work/cwd/Room 57.wav" synth 0.06 sine 300 fade q 0 0.06 0.055 vol 0.8 || fail "sox"
export VPEDAL_MODE=A VPEDAL_STATE=$work/pedal.json VPEDAL_LOG=$work/pedal.log
out=$(wine "$app/lp07ctl.exe" status 2>&1 | tr -d '\r')
check "installed lp07ctl status on the virtual pedal: $out" grep -q '^Slot 3: .*Twinverb' <<<"$out"
out=$(wine "$app/lp07ctl.exe" import 2 'Room 57.wav' 2>&1 | tr -d '\r')
check "installed lp07ctl import on the virtual pedal: $out" grep -q '^Slot 2: .*Room 57' <<<"$out"
unset VPEDAL_MODE VPEDAL_STATE VPEDAL_LOG
cp "$work/libusb-1.0.dll.real" "$app/libusb-1.0.dll"
# What the installed copy wrote at run time is the user's: nothing beside it.
userdata=$(find "$drive/users" -ipath '*/AppData/Local/lp07-editor' -type d | head -1)
check "the installed lp07ctl kept no slot record in the user's AppData" test -n "$userdata" -a -n "$(ls -A "$userdata" 2>/dev/null)"
(cd "$app" && find . -type f | sed 's|^\./||' | sort) >"$work/after-use.list"
check "the installed programs wrote into Program Files: $(comm -13 "$work/installed.list" "$work/after-use.list")" \
  cmp -s "$work/installed.list" "$work/after-use.list"
# A user's own files: a setting in AppData, a firmware container put beside
# the program.
[ -n "$userdata" ] || userdata=$drive/users/$(id -un)/AppData/Local/lp07-editor
mkdir -p "$userdata"
printf '[General]\r\nLastFilePath=C:/irs/a.wav\r\n' >"$userdata/setting.ini"
(cd "$userdata" && find . -type f | sort) >"$work/userdata.list"
printf 'container' >"$app/Fireware/LP07.mr"

# The uninstaller copies itself to the temporary folder and goes on from
# there: it is done when it has removed the program's own key, its last step.
uninstalled() { # what
  for _ in $(seq 120); do
    key_exists "$appkey" || break
    sleep 0.5
  done
  check "$1: the program's key is still there after 60 s" bash -c "! wine reg query '$appkey' /reg:64 >/dev/null 2>&1"
  check "$1: the uninstall entry is still there" bash -c "! wine reg query '$key' /reg:64 >/dev/null 2>&1"
  check "$1: the Start-menu entry is still there" test ! -e "$link"
  left=$(cd "$app" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')
  check "$1 left more than the user's container: $left" test "$left" = "Fireware Fireware/LP07.mr "
  check "$1: the user's data in AppData changed: $(cd "$userdata" && find . -type f | sort | tr '\n' ' ')" \
    cmp -s "$work/userdata.list" <(cd "$userdata" 2>/dev/null && find . -type f | sort)
}

# --- uninstall, as Apps & Features starts it: the confirm page's default
# button is Uninstall, the last page's Close.
eval "set -- $uninstall"
wine "$1" </dev/null >"$work/uninstall.log" 2>&1 || fail "the uninstaller exited $?"
wait_window "^LP07 Editor Uninstall" 60
press "$WID" Return
uninstalled "the uninstaller"
press "$WID" Return
for _ in $(seq 100); do
  [ -z "$(xdotool search --onlyvisible --name . 2>/dev/null)" ] && break
  sleep 0.1
done

# --- and without questions: a silent install, then the entry's silent
# uninstall command.
wine "$setup" /S </dev/null >"$work/setup-silent.log" 2>&1 || fail "the silent installer exited $?"
check "the silent install put no uninstaller" test -e "$app/uninstall.exe"
quiet=$(reg_value "$key" QuietUninstallString)
eval "set -- $quiet"
wine "$@" </dev/null >"$work/uninstall-silent.log" 2>&1 || fail "the silent uninstaller exited $?"
uninstalled "the silent uninstaller"

[ "$failures" = 0 ] || exit 1
echo "PASS ($scenario)"

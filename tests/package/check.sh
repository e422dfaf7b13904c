#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this tree, checked
# by the validators and lintian, its contents compared with the install rules,
# and the installed program run from an extracted copy (never the build
# folder) on the virtual pedal: once as a portable copy in a folder its user
# owns, once from a folder that user may not write. In each case the editor is
# driven through a real import (tests/e2e/e2e.sh) and the setting must land in
# its place.
#
# Environment (set by CTest): LP07_BUILD_DIR, LP07_VERSION, LP07_APP_ID,
# LP07_WITH_CTL (1 when lp07ctl is part of the tree), LP07_VPEDAL,
# LP07_VPEDAL_CTL, LP07_MRTOOL, LP07_SHOTS.
set -euo pipefail

: "${LP07_BUILD_DIR:?}" "${LP07_VERSION:?}" "${LP07_APP_ID:?}" "${LP07_WITH_CTL:?}" "${LP07_SHOTS:?}"
here=$(cd "$(dirname "$0")" && pwd)
e2e="$here/../e2e/e2e.sh"
id=$LP07_APP_ID

work=$(mktemp -d "${TMPDIR:-/tmp}/lp07-package.XXXXXX")
chmod 755 "$work"
keep=0
cleanup() { if [ "$keep" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi; }
# A run stopped by a signal ends through the EXIT trap too.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
fail() { echo "FAIL: $*"; keep=1; exit 1; }
step() { echo "--- $*"; }

step "package"
cpack --config "$LP07_BUILD_DIR/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/pkg/lp07-editor_${LP07_VERSION}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/pkg")"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'

step "contents"
expected=(
    ./usr/bin/lp07-editor
    ./usr/lib/udev/rules.d/70-lp07-editor.rules
    "./usr/share/applications/$id.desktop"
    "./usr/share/metainfo/$id.metainfo.xml"
    "./usr/share/icons/hicolor/48x48/apps/$id.png"
    "./usr/share/icons/hicolor/64x64/apps/$id.png"
    "./usr/share/icons/hicolor/128x128/apps/$id.png"
    "./usr/share/icons/hicolor/256x256/apps/$id.png"
    "./usr/share/icons/hicolor/scalable/apps/$id.svg"
    ./usr/share/doc/lp07-editor/changelog.gz
    ./usr/share/doc/lp07-editor/copyright
    ./usr/share/doc/lp07-editor/README.md.gz
    ./usr/share/man/man1/lp07-editor.1.gz
)
[ "$LP07_WITH_CTL" = 1 ] && expected+=(./usr/bin/lp07ctl ./usr/share/man/man1/lp07ctl.1.gz)
dpkg -c "$deb"
actual=$(dpkg -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$want" ] || fail "package files differ:"$'\n'"$(diff <(echo "$want") <(echo "$actual"))"
dpkg-deb -f "$deb" Section | grep -qx sound || fail "section"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libusb-1.0-0 libqt6widgets6 libqt6core6 libsoxr0; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
dpkg-deb -f "$deb" Recommends | grep -qw qt6-wayland || fail "Recommends lacks qt6-wayland: $(dpkg-deb -f "$deb" Recommends)"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -qx './postinst' <<<"$control" || fail "no postinst"
grep -qx './postrm' <<<"$control" || fail "no postrm"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for size in 48 64 128 256; do
    file "$root/usr/share/icons/hicolor/${size}x$size/apps/$id.png" | grep -q "PNG image data, $size x $size" ||
        fail "icon $size: $(file "$root/usr/share/icons/hicolor/${size}x$size/apps/$id.png")"
done
rule="$root/usr/lib/udev/rules.d/70-lp07-editor.rules"
# uaccess is acted on by 73-seat-late.rules: the tag must be set before it runs.
rule_name=$(basename "$rule")
[[ "$rule_name" < "73-seat-late.rules" ]] || fail "$rule_name sorts after 73-seat-late.rules"
grep -v '^#' "$rule" | grep 'ATTR{idVendor}=="0483"' | grep 'ATTR{idProduct}=="5703"' | grep -q 'TAG+="uaccess"' ||
    fail "udev rule: $(cat "$rule")"

# The --json keys that --help and the manual page point to. (grep -c, not -q:
# -q stops reading at the first match, and zcat's next write then ends it
# with SIGPIPE, which pipefail takes for a failed check.)
zcat "$root/usr/share/doc/lp07-editor/README.md.gz" | grep -c '^| `inspect` | `file`, `format`' >/dev/null ||
    fail "README.md.gz lacks the --json keys"
if [ "$LP07_WITH_CTL" = 1 ]; then
    zcat "$root/usr/share/man/man1/lp07ctl.1.gz" | grep -cx '.SH JSON OUTPUT' >/dev/null ||
        fail "lp07ctl.1 lacks the --json keys"
fi

step "desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "desktop entry names another icon"

step "appstreamcli validate --no-net"
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
python3 - "$metainfo" "$id" "$LP07_VERSION" "$LP07_WITH_CTL" <<'PY' || fail "metainfo content"
import sys, xml.etree.ElementTree as ET
path, appid, version, with_ctl = sys.argv[1:]
c = ET.parse(path).getroot()
assert c.findtext("id") == appid, c.findtext("id")
assert c.find("launchable").text == appid + ".desktop"
assert [r.get("version") for r in c.iter("release")] == [version]
provides = c.find("provides")
assert [m.text for m in provides.iter("modalias")] == ["usb:v0483p5703d*"]
binaries = sorted(b.text for b in provides.iter("binary"))
assert binaries == sorted(["lp07-editor"] + (["lp07ctl"] if with_ctl == "1" else [])), binaries
PY

step "lintian"
lintian --info "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"
echo "lintian: $(grep -c '^E: ' "$work/lintian.log") errors, $(grep -c '^W: ' "$work/lintian.log") warnings"

# The runs below go through an unprivileged user: root may write anywhere, so
# "a folder the user may not write" only means something for another user.
if [ "$(id -u)" = 0 ]; then
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    own() { chown -R nobody:nogroup "$@"; }
else
    run_as=()
    own() { :; }
fi
# That user may not be able to enter the tree (a clone under /root): it gets
# its own copies of the driver and the virtual pedal.
tools="$work/tools"
mkdir -p "$tools/e2e" "$tools/support"
cp "$e2e" "$here/../e2e/limit.sh" "$tools/e2e/"
cp "$here/../support/xserver.sh" "$tools/support/"
cp "$LP07_VPEDAL" "$LP07_VPEDAL_CTL" "$LP07_MRTOOL" "$tools/"
e2e="$tools/e2e/e2e.sh"
LP07_VPEDAL="$tools/${LP07_VPEDAL##*/}"
LP07_VPEDAL_CTL="$tools/${LP07_VPEDAL_CTL##*/}"
LP07_MRTOOL="$tools/${LP07_MRTOOL##*/}"
export LP07_VPEDAL LP07_VPEDAL_CTL LP07_MRTOOL
shots="$work/shots"
mkdir -p "$shots"
own "$shots"

# Runs the e2e import against the program in $1 with a fresh home; the setting
# must end in $2 (a path under that home where it says so).
import_with() { # name program_dir expected_setting(relative to home, or absolute)
    local name=$1 dir=$2 setting=$3 home="$work/home-$1"
    mkdir -p "$home/tmp"
    own "$home"
    [[ "$setting" = /* ]] || setting="$home/$setting"
    "${run_as[@]}" env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" TMPDIR="$home/tmp" LP07_APP_DIR="$dir" LP07_SETTING_FILE="$setting" \
        LP07_SHOTS="$shots/$name" "$e2e" import || { collect_shots; fail "import from the $name copy"; }
    grep -q '^LastFilePath=' "$setting" || fail "$name: no setting in $setting"
    # ...and nowhere else.
    if find "$home" "$dir" -name setting.ini | grep -vxF "$setting"; then
        fail "$name: a second setting.ini"
    fi
}

collect_shots() { mkdir -p "$LP07_SHOTS" && cp -r "$shots"/. "$LP07_SHOTS"/; }

step "portable copy (a folder its user owns)"
portable="$work/portable"
mkdir -p "$portable"
cp "$root/usr/bin/lp07-editor" "$portable/"
own "$portable"
import_with portable "$portable" "$portable/setting.ini"

step "installed copy (a folder its user may not write)"
[ "$(id -u)" = 0 ] || chmod a-w "$root/usr/bin"
import_with installed "$root/usr/bin" .config/lp07-editor/setting.ini
[ "$(id -u)" = 0 ] || chmod u+w "$root/usr/bin"

if [ "$LP07_WITH_CTL" = 1 ]; then
    step "lp07ctl from the installed copy"
    "$root/usr/bin/lp07ctl" --version | grep -qF "$LP07_VERSION" || fail "lp07ctl --version"
    state="$work/ctl-pedal.json"
    env LD_PRELOAD="${LP07_PRELOAD_PREFIX:-}$LP07_VPEDAL" VPEDAL_MODE=A VPEDAL_STATE="$state" \
        VPEDAL_LOG="$work/ctl-pedal.log" "$root/usr/bin/lp07ctl" status >"$work/status.txt" 2>&1 ||
        { cat "$work/status.txt"; fail "lp07ctl status"; }
    cat "$work/status.txt"
fi
collect_shots
echo "PASS (package)"

#!/usr/bin/env bash
# Redraws the window pictures into this folder with ImageMagick.
# Glyphs are light on a transparent ground (the window is dark); each hover
# picture is the same shape in grey.
set -euo pipefail
cd "$(dirname "$0")"

light='#e8e8e8'
grey='#8a8a8a'
font=DejaVu-Sans
bold=DejaVu-Sans-Bold

glyph() { # file size colour draw-commands...
    local file=$1 size=$2 colour=$3
    shift 3
    convert -size "${size}x${size}" xc:none -fill none -stroke "$colour" "$@" "PNG32:$file"
}

# minimize: a horizontal bar; close: a cross (22 x 22)
for pair in "1.png $light" "2.png $grey"; do
    set -- $pair
    glyph "$1" 22 "$2" -strokewidth 2 -draw 'line 6,15 16,15'
done
for pair in "3.png $light" "4.png $grey"; do
    set -- $pair
    glyph "$1" 22 "$2" -strokewidth 2 -draw 'line 6,6 16,16' -draw 'line 16,6 6,16'
done
# import: a plus; delete: a minus (9 x 9)
for pair in "5.png $light" "6.png $grey"; do
    set -- $pair
    convert -size 9x9 xc:none -fill "$2" -draw 'rectangle 0,4 8,4' -draw 'rectangle 4,0 4,8' "PNG32:$1"
done
for pair in "7.png $light" "8.png $grey"; do
    set -- $pair
    convert -size 9x9 xc:none -fill "$2" -draw 'rectangle 0,4 8,4' "PNG32:$1"
done

# logo 288 x 120: the product code over a small impulse response; the form's
# label shows only its left 211 pixels, so everything that matters lies there
convert -size 288x120 xc:none \
    -fill none -stroke '#d04a2a' -strokewidth 2 \
    -draw 'polyline 14,100 40,100 46,100 50,58 54,112 58,80 62,104 66,92 70,101 78,97 90,100 198,100' \
    -stroke none -fill "$light" -font "$bold" -pointsize 64 -gravity north -annotate -39+4 'LP07' \
    -fill "$grey" -font "$font" -pointsize 13 -gravity south -annotate -22+3 'IR LOADER' \
    "PNG32:logo.png"

# version 173 x 37
convert -size 173x37 xc:none -fill "$grey" -font "$font" -pointsize 14 -gravity center \
    -annotate +0+0 'IR Editor  1.0' "PNG32:version.png"

# corner 61 x 33
convert -size 61x33 xc:none -fill none -stroke "$grey" -strokewidth 1 \
    -draw 'roundrectangle 1,1 59,31 5,5' -stroke none -fill "$light" -font "$bold" -pointsize 13 \
    -gravity center -annotate +0+0 'V100' "PNG32:V100.png"

# window icon 64 x 64, 32-bit
convert -size 64x64 xc:none -fill 'rgb(35,31,32)' -stroke '#d04a2a' -strokewidth 3 \
    -draw 'roundrectangle 2,2 61,61 10,10' -stroke none -fill "$light" -font "$bold" -pointsize 22 \
    -gravity center -annotate +0+0 'LP07' "PNG32:lp07.png"

# Application icon for desktops and software centres: drawn once at 256 x 256,
# scaled down for the smaller sizes, and written as SVG with the same shapes.
appid=org.lp07editor.LP07Editor
mkdir -p app
impulse='40,184 96,184 104,184 112,136 120,208 128,166 136,196 144,180 152,188 168,183 216,184'
convert -size 256x256 xc:none \
    -fill 'rgb(35,31,32)' -stroke '#d04a2a' -strokewidth 12 -draw 'roundrectangle 8,8 247,247 40,40' \
    -fill none -strokewidth 6 -draw "polyline $impulse" \
    -stroke none -fill "$light" -font "$bold" -pointsize 76 -gravity center -annotate +0-28 'LP07' \
    -define png:exclude-chunk=date,time "PNG32:app/$appid-256.png"
for size in 128 64 48; do
    convert "app/$appid-256.png" -resize "${size}x${size}" -define png:exclude-chunk=date,time "PNG32:app/$appid-$size.png"
done
cat >"app/$appid.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="40" ry="40" fill="rgb(35,31,32)" stroke="#d04a2a" stroke-width="12"/>
  <polyline points="${impulse//,/ }" fill="none" stroke="#d04a2a" stroke-width="6" stroke-linejoin="round"/>
  <text x="128" y="128" font-family="DejaVu Sans" font-weight="bold" font-size="76" fill="$light" text-anchor="middle">LP07</text>
</svg>
SVG

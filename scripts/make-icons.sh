#!/usr/bin/env bash
# Draws the icon pictures in resources/icons and the program's icon for the desktop's menu in
# desktop/icons (the hicolor theme's sizes). The results are committed, so building never needs
# this; run it again only to change the pictures. Needs ImageMagick 6 (Debian package imagemagick).
set -euo pipefail

CONVERT=${CONVERT:-/usr/bin/convert}
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/resources/icons"
mkdir -p "$out"
FONT=DejaVu-Sans-Bold
common=(-depth 8 -strip -define png:exclude-chunks=date,time)

# Logo: a speech-bubble note with three text lines, accent green on a dark rounded square.
"$CONVERT" -size 128x128 xc:none \
  -fill '#0a0a0a' -draw 'roundrectangle 0,0 127,127 24,24' \
  -fill none -stroke '#00ff9d' -strokewidth 8 -draw 'roundrectangle 22,24 106,88 14,14' \
  -fill '#00ff9d' -stroke none -draw 'polygon 38,86 58,86 34,108' \
  -stroke '#00ff9d' -strokewidth 7 -draw 'line 40,45 88,45' -draw 'line 40,58 80,58' -draw 'line 40,71 66,71' \
  "${common[@]}" "$out/logo.png"

# Calendar: a page with two rings, a header band and a grid of days.
"$CONVERT" -size 128x128 xc:none \
  -fill '#ffffff' -stroke '#cccccc' -strokewidth 4 -draw 'roundrectangle 14,22 113,115 12,12' \
  -fill '#ff4444' -stroke none -draw 'roundrectangle 14,22 113,50 12,12' -draw 'rectangle 14,38 113,50' \
  -fill '#333333' -draw 'roundrectangle 36,10 46,34 4,4' -draw 'roundrectangle 82,10 92,34 4,4' \
  -fill '#555555' \
  -draw 'rectangle 28,62 42,74' -draw 'rectangle 50,62 64,74' -draw 'rectangle 72,62 86,74' -draw 'rectangle 94,62 100,74' \
  -draw 'rectangle 28,82 42,94' -draw 'rectangle 50,82 64,94' -draw 'rectangle 72,82 86,94' \
  "${common[@]}" "$out/calender.png"

# Facebook-style: a white "f" on blue.
"$CONVERT" -size 128x128 xc:'#1877f2' -fill white -font "$FONT" -pointsize 104 -gravity center \
  -annotate +6+10 'f' "${common[@]}" "$out/fb.png"

# Instagram-style: a camera outline on a warm diagonal gradient; a real JPEG.
"$CONVERT" -size 128x128 xc: -sparse-color Barycentric '0,127 #feda75 127,0 #d62976' \
  -fill none -stroke white -strokewidth 8 -draw 'roundrectangle 26,26 101,101 20,20' \
  -draw 'circle 64,64 64,82' -fill white -stroke none -draw 'circle 86,42 86,47' \
  -strip -quality 92 "$out/insta.jpeg"

# LinkedIn-style: a white "in" on blue.
"$CONVERT" -size 128x128 xc:'#0a66c2' -fill white -font "$FONT" -pointsize 72 -gravity center \
  -annotate +0+4 'in' "${common[@]}" "$out/linkedin.png"

# The menu icon: the same logo drawn eight times larger and scaled down to each size, so that no
# size is an enlarged copy of a smaller one.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
k=8
"$CONVERT" -size 1024x1024 xc:none \
  -fill '#0a0a0a' -draw 'roundrectangle 0,0 1023,1023 192,192' \
  -draw "scale $k,$k fill none stroke #00ff9d stroke-width 8 roundrectangle 22,24 106,88 14,14" \
  -draw "scale $k,$k fill #00ff9d stroke none polygon 38,86 58,86 34,108" \
  -draw "scale $k,$k stroke #00ff9d stroke-width 7 line 40,45 88,45 line 40,58 80,58 line 40,71 66,71" \
  -depth 8 "$scratch/master.png"
for size in 16 22 24 32 48 64 128 256 512; do
  dir="$root/desktop/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  "$CONVERT" "$scratch/master.png" -filter Lanczos -resize "${size}x${size}" "${common[@]}" "$dir/zuvo.png"
done

echo "make-icons: wrote $(ls "$out" | tr '\n' ' ')and the menu icon in $root/desktop/icons"

#!/usr/bin/env bash
# Makes src/win/velloquin.ico, the Windows program's icon, from the station's
# drawing (packaging/velloquin.svg, the same as the Linux window's icon): 48,
# 32 and 16 pixels, 32-bit colour with alpha. The .ico is checked in, so the
# Windows build needs neither tool; run this again after changing the drawing.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
for tool in rsvg-convert convert; do
  command -v "$tool" > /dev/null || { echo "make-icon.sh: needs $tool (apt-get install librsvg2-bin imagemagick)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 48 32 16; do
  rsvg-convert -w "$size" -h "$size" "$here/packaging/velloquin.svg" -o "$work/$size.png"
done
convert "$work/48.png" "$work/32.png" "$work/16.png" -define icon:format=bmp "$here/src/win/velloquin.ico"
echo "wrote $here/src/win/velloquin.ico"

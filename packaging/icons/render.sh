#!/usr/bin/env bash
# Draws the PNG sizes of the hicolor theme and the Windows .ico from kelvora.svg. The pictures are
# committed, so a build needs neither tool; run this after changing the SVG.
# Needs rsvg-convert (Debian package librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")"
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  rsvg-convert -w "$size" -h "$size" kelvora.svg -o "kelvora-$size.png"
  # Fixed file contents for a fixed picture: no time stamps in the PNG.
  convert "kelvora-$size.png" -strip -define png:exclude-chunks=date,time "kelvora-$size.png"
done
# Windows shows 16, 24, 32 and 48 in lists and on the taskbar, 256 in large views.
convert kelvora-16.png kelvora-24.png kelvora-32.png kelvora-48.png kelvora-64.png kelvora-256.png \
  kelvora.ico

#!/usr/bin/env bash
# Renders the PNG sizes of the icon from jhqscreen.svg (needs rsvg-convert, package librsvg2-bin). The PNGs
# are committed; run this after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" jhqscreen.svg -o "jhqscreen-$size.png"
done

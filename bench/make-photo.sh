#!/usr/bin/env bash
# Makes the benchmarks' photograph: the centre 4000 x 3000 pixels of a Debian wallpaper, cut out at its
# native resolution (no resampling) and written as a 24-bit bottom-up bitmap file.
#   bench/make-photo.sh [OUTPUT]   (default: build/photo-4000x3000.bmp)
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-build/photo-4000x3000.bmp}
package=lomiri-wallpapers-20.04

need=()
dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi

jpeg=$(dpkg -L "$package" | grep '/Kleiber_by_Lukas_Baubkus\.jpg$' | head -n 1)
mkdir -p "$(dirname "$output")"
/usr/bin/python3 - "$jpeg" "$output" <<'PY'
import sys
from PIL import Image

source, output = sys.argv[1], sys.argv[2]
width, height = 4000, 3000
image = Image.open(source).convert("RGB")
left = (image.width - width) // 2
top = (image.height - height) // 2
image.crop((left, top, left + width, top + height)).save(output, format="BMP")
print(f"{output}: {width} x {height}, 24 bits, from {source}")
PY

#!/usr/bin/env bash
# Times `zvdib recolor` on an 8000 x 6000 8-bit bitmap against cp of the same file and against Pillow
# (open, putpalette, save), in one run; prints medians, ratios and peak resident sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh python3-pil hyperfine time
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target zvdib >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in=$work/in.bmp
pal=$work/grey.pal
/usr/bin/python3 bench/make-test-bitmap.py "$in" 8000 6000 8
/usr/bin/python3 - "$pal" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"JASC-PAL\r\n0100\r\n256\r\n")
    f.write(b"".join(b"%d %d %d\r\n" % (i, i, 255 - i) for i in range(256)))
PY
cat > "$work/pillow.py" <<'PY'
import sys
from PIL import Image
pal = []
with open(sys.argv[2], "rb") as f:
    for line in f.read().split(b"\r\n")[3:259]:
        pal += [int(v) & 255 for v in line.split()[:3]]
im = Image.open(sys.argv[1])
im.putpalette(pal)
im.save(sys.argv[3])
PY

zvdib=build/release/cli/zvdib
hyperfine --warmup 2 --runs 10 --export-json "$work/times.json" \
    -n cp "cp $in $work/cp.bmp" \
    -n zvdib "$zvdib recolor $in $pal $work/zvdib.bmp" \
    -n pillow "/usr/bin/python3 $work/pillow.py $in $pal $work/pillow.bmp" >/dev/null

/usr/bin/python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
for k, v in r.items():
    print(f"{k:8s} median {v * 1000:8.1f} ms")
print(f"zvdib / cp      = {r['zvdib'] / r['cp']:.2f}  (target <= 1.5)")
print(f"pillow / zvdib  = {r['pillow'] / r['zvdib']:.2f}  (target >= 5)")
PY
size=$(stat -c %s "$in")
peak=$(/usr/bin/time -f %M "$zvdib" recolor "$in" "$pal" "$work/zvdib.bmp" 2>&1 >/dev/null | tail -1)
echo "file $((size / 1024)) KiB, zvdib peak RSS ${peak} KiB, budget $((size / 1024 * 11 / 10 + 8192)) KiB"

#!/usr/bin/env bash
# Times whole zvdib commands on the 4000 x 3000 photograph as PNG and as JPEG against Pillow doing the same
# work, in one hyperfine run each: `zvdib map photo.png PALETTE out.bmp` against open + quantize(palette)
# + save (target: 2x), mapping to an indexed PNG against Pillow doing the same (target: 1.5x; the file at
# most 5 % larger than Pillow's PNG of the same indexed pixels, zvdib's), and the decode alone (zvdib info, which reads every pixel) against
# Pillow's open + load for both formats. libspng's decode alone (bench/zvpngfloor) is timed beside
# Pillow's whole map: the map cannot be twice as fast as Pillow's while that decode takes more than half
# of it; and libspng's encode alone of the indexed result, with its default compression and at zlib level
# 4, beside Pillow's map to PNG. Prints the medians, the ratios with their targets, the sizes, the peak resident size of the map
# beside its budget (decoded image + result + 16 MiB), and the peak of reading the photo as an interlaced
# PNG and as baseline and progressive JPEGs (4:2:0 and 4:4:4) beside the decoded image's size.
# RUNS=N sets hyperfine's runs per command (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh python3-pil hyperfine time
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target zvdib zvpngfloor >/dev/null

runs=${RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zvdib=$PWD/build/release/cli/zvdib
py=/usr/bin/python3
bench/make-photo.sh "$work/photo.bmp" >/dev/null
"$py" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
photo = Image.open(work + "/photo.bmp")
photo.save(work + "/photo.png")
photo.save(work + "/photo.jpg", quality=90)
photo.save(work + "/progressive.jpg", quality=90, progressive=True)
photo.save(work + "/baseline444.jpg", quality=90, subsampling=0)
photo.save(work + "/progressive444.jpg", quality=90, progressive=True, subsampling=0)

# The same photo as an interlaced PNG (Pillow writes none): the seven passes' pixels, unfiltered.
import struct, zlib
width, height = photo.size
bands = [band.tobytes() for band in photo.convert("RGB").split()]
passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
raw = []
for x0, y0, dx, dy in passes:
    across = (width - x0 + dx - 1) // dx
    rows = range(y0, height, dy)
    if across <= 0 or not rows:
        continue
    parts = [Image.frombytes("L", (across, len(rows)), b"".join(b[y * width + x0:(y + 1) * width:dx] for y in rows))
             for b in bands]
    pixels = Image.merge("RGB", parts).tobytes()
    raw += [b"\0" + pixels[3 * across * r:3 * across * (r + 1)] for r in range(len(rows))]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(work + "/interlaced.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1)) +
            chunk(b"IDAT", zlib.compress(b"".join(raw), 6)) + chunk(b"IEND", b""))
PY
palette=$work/photo.pal
"$zvdib" convert "$work/photo.bmp" "$work/fitted.bmp" 8bit --quality high --progress none
"$py" - "$work/fitted.bmp" "$palette" <<'PY'
import sys
from PIL import Image
colours = Image.open(sys.argv[1]).getpalette()[:768]
with open(sys.argv[2], "wb") as f:
    f.write(b"JASC-PAL\r\n0100\r\n256\r\n")
    for i in range(256):
        f.write(b"%d %d %d\r\n" % tuple(colours[3 * i:3 * i + 3]))
PY
cat >"$work/pillow.py" <<'PY'
import sys
from PIL import Image
job, source = sys.argv[1:3]
if job == "decode":
    Image.open(source).load()
    sys.exit()
palette_file, output = sys.argv[3:5]
with open(palette_file, "rb") as f:
    lines = f.read().split(b"\r\n")[3:259]
palette = Image.new("P", (1, 1))
palette.putpalette([int(v) for line in lines for v in line.split()[:3]])
Image.open(source).quantize(palette=palette, dither=Image.Dither.NONE).save(output)
PY

png=$work/photo.png
jpg=$work/photo.jpg
time_pair() {  # NAME ZVDIB-COMMAND PILLOW-COMMAND
    echo "timing $1 ..." >&2
    hyperfine --warmup 1 --runs "$runs" --export-json "$work/$1.json" -n zvdib "$2" -n pillow "$3" >/dev/null
}
time_pair map-bmp "$zvdib map $png $palette $work/z.bmp --progress none" \
    "$py $work/pillow.py map $png $palette $work/pil.bmp"
time_pair map-png "$zvdib map $png $palette $work/z.png --progress none" \
    "$py $work/pillow.py map $png $palette $work/pil.png"
time_pair decode-png "$zvdib info $png" "$py $work/pillow.py decode $png"
time_pair decode-jpeg "$zvdib info $jpg" "$py $work/pillow.py decode $jpg"
echo "timing libspng's decode alone ..." >&2
hyperfine --warmup 1 --runs "$runs" --export-json "$work/floor.json" -n libspng "build/release/bench/zvpngfloor decode $png" \
    -n pillow "$py $work/pillow.py map $png $palette $work/pil.bmp" >/dev/null
/usr/bin/time -f %M "$zvdib" map "$png" "$palette" "$work/z.bmp" --progress none 2>"$work/peak.txt"
for level in default 4; do
    for _ in 1 2 3; do
        build/release/bench/zvpngfloor encode "$work/z.png" $([ $level = default ] || echo $level)
    done | sort -n | sed -n "2s/^/$level /p" >>"$work/encode-floor.txt"
done
for name in interlaced.png photo.jpg progressive.jpg baseline444.jpg progressive444.jpg; do
    /usr/bin/time -f "$name %M" "$zvdib" info "$work/$name" 2>>"$work/read-peaks.txt" >/dev/null
done

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "Pillow $("$py" -c 'import PIL; print(PIL.__version__)')"
"$py" - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
targets = {"map-bmp": 2, "map-png": 1.5, "decode-png": None, "decode-jpeg": None}
for name, target in targets.items():
    with open(os.path.join(work, name + ".json")) as f:
        median = {r["command"]: r["median"] for r in json.load(f)["results"]}
    ratio = median["pillow"] / median["zvdib"]
    verdict = "" if target is None else f"  (target >= {target}: {'met' if ratio >= target else 'MISSED'})"
    print(f"{name:11s} zvdib {median['zvdib'] * 1000:7.1f} ms  pillow {median['pillow'] * 1000:7.1f} ms  "
          f"pillow / zvdib {ratio:5.2f}{verdict}")
from PIL import Image
Image.open(os.path.join(work, "z.png")).save(os.path.join(work, "z-by-pillow.png"))
ours, same, theirs = (os.path.getsize(os.path.join(work, n)) for n in ("z.png", "z-by-pillow.png", "pil.png"))
print(f"indexed PNG: zvdib {ours} bytes; Pillow writing the same pixels {same} bytes, "
      f"{100 * ours / same:.1f} % (target <= 105 %: {'met' if ours <= 1.05 * same else 'MISSED'}); "
      f"Pillow's own mapping {theirs} bytes")
peak = int(open(os.path.join(work, "peak.txt")).read().split()[-1])
budget = (4000 * 3000 * 3 + 4000 * 3000) // 1024 + 16384
print(f"map photo.png peak RSS {peak} KiB, budget {budget} KiB: {'met' if peak <= budget else 'MISSED'}")
with open(os.path.join(work, "floor.json")) as f:
    median = {r["command"]: r["median"] for r in json.load(f)["results"]}
print(f"libspng's decode alone {median['libspng'] * 1000:.1f} ms, Pillow's whole map {median['pillow'] * 1000:.1f} ms: "
      f"the map's best ratio with this decoder is {median['pillow'] / median['libspng']:.2f}")
with open(os.path.join(work, "map-png.json")) as f:
    pillow_png = {r["command"]: r["median"] for r in json.load(f)["results"]}["pillow"] * 1000
for line in open(os.path.join(work, "encode-floor.txt")).read().split("\n"):
    if line:
        level, ms, _, size, _ = line.split()
        what = "its default compression" if level == "default" else f"zlib level {level}"
        print(f"libspng's encode alone of the indexed result, {what}: {ms} ms, {size} bytes "
              f"({100 * int(size) / same:.1f} % of Pillow's); with the decode alone "
              f"{float(ms) + median['libspng'] * 1000:.0f} ms against Pillow's map to PNG {pillow_png:.0f} ms")
image = 4000 * 3000 * 3 // 1024
for line in open(os.path.join(work, "read-peaks.txt")).read().split("\n"):
    if line:
        name, kib = line.split()
        print(f"reading {name:19s} peak RSS {kib:>7s} KiB (decoded image {image} KiB)")
PY

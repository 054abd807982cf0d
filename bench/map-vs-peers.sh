#!/usr/bin/env bash
# Times whole `zvdib map` commands against Pillow's quantize(palette=...) on the 4000 x 3000 photograph,
# without dithering and with Floyd-Steinberg, in one hyperfine run each. The palette is 256 colours fitted
# to the photograph (zvdib's high-quality reduction). Prints the medians and ratios with their targets, how
# far Pillow's choices are from the exact nearest colours zvdib picks, and the peak resident size of each
# zvdib command beside its budget (source pixels + 8-bit result + 16 MiB).
# RUNS=N sets hyperfine's runs per command (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh python3-pil hyperfine time
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target zvdib >/dev/null

runs=${RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zvdib=$PWD/build/release/cli/zvdib
py=/usr/bin/python3
photo=$work/photo.bmp
palette=$work/photo.pal
bench/make-photo.sh "$photo" >/dev/null
"$zvdib" convert "$photo" "$work/fitted.bmp" 8bit --quality high --progress none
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
source, palette_file, output, dither = sys.argv[1:5]
with open(palette_file, "rb") as f:
    lines = f.read().split(b"\r\n")[3:259]
palette = Image.new("P", (1, 1))
palette.putpalette([int(v) for line in lines for v in line.split()[:3]])
method = Image.Dither.FLOYDSTEINBERG if dither == "fs" else Image.Dither.NONE
Image.open(source).quantize(palette=palette, dither=method).save(output, format="BMP")
PY

for dither in none fs; do
    echo "timing $dither ..." >&2
    hyperfine --warmup 2 --runs "$runs" --export-json "$work/$dither.json" \
        -n zvdib "$zvdib map $photo $palette $work/z-$dither.bmp --dither $dither --progress none" \
        -n pillow "$py $work/pillow.py $photo $palette $work/pil-$dither.bmp $dither" >/dev/null
    /usr/bin/time -f %M "$zvdib" map "$photo" "$palette" "$work/z-$dither.bmp" --dither "$dither" \
        --progress none 2>"$work/peak-$dither.txt"
done

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "Pillow $("$py" -c 'import PIL; print(PIL.__version__)')"
"$py" - "$work" "$photo" <<'PY'
import json, os, sys
from PIL import Image, ImageChops, ImageMath

work, photo = sys.argv[1:3]
targets = {"none": 2, "fs": 3}
for dither, target in targets.items():
    with open(os.path.join(work, dither + ".json")) as f:
        median = {r["command"]: r["median"] for r in json.load(f)["results"]}
    ratio = median["pillow"] / median["zvdib"]
    print(f"{dither:4s}  zvdib {median['zvdib'] * 1000:7.1f} ms  pillow {median['pillow'] * 1000:7.1f} ms  "
          f"pillow / zvdib {ratio:5.2f}  (target >= {target}: {'met' if ratio >= target else 'MISSED'})")
    peak = int(open(os.path.join(work, f"peak-{dither}.txt")).read().split()[-1])
    source = Image.open(photo).convert("RGB")
    budget = (source.width * source.height * 3 + ((source.width + 3) // 4 * 4) * source.height) // 1024 + 16384
    print(f"      zvdib peak RSS {peak} KiB, budget {budget} KiB: {'met' if peak <= budget else 'MISSED'}")

# How far each pixel's chosen colour is from its own, squared, for zvdib's and Pillow's choices.
source = Image.open(photo).convert("RGB")
def squared_distances(path):
    channels = ImageChops.difference(source, Image.open(path).convert("RGB")).split()
    return ImageMath.eval("a * a + b * b + c * c", a=channels[0], b=channels[1], c=channels[2])
ours = squared_distances(os.path.join(work, "z-none.bmp"))
theirs = squared_distances(os.path.join(work, "pil-none.bmp"))
excess = ImageMath.eval("b - a", a=ours, b=theirs)
ours_data, excess_data = list(ours.getdata()), list(excess.getdata())
count = len(ours_data)
worse = sum(1 for e in excess_data if e > 0)
better = sum(1 for e in excess_data if e < 0)
print(f"none: squared distance to the pixel's colour, mean zvdib {sum(ours_data) / count:.3f}, "
      f"Pillow {(sum(ours_data) + sum(excess_data)) / count:.3f}")
print(f"      Pillow's choice is farther than the nearest for {worse} of {count} pixels "
      f"({100 * worse / count:.2f} %), nearer for {better}; excess squared distance mean "
      f"{sum(excess_data) / count:.3f}, worst {max(excess_data)} (Euclidean "
      f"{max((o + e) ** 0.5 - o ** 0.5 for o, e in zip(ours_data, excess_data)):.2f})")
PY

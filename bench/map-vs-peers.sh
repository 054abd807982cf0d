#!/usr/bin/env bash
# Times whole `zvdib map` commands against Pillow's quantize(palette=...) on the 4000 x 3000 photograph,
# without dithering and with Floyd-Steinberg, in one hyperfine run each. The palette is 256 colours fitted
# to the photograph (zvdib's high-quality reduction). Prints the medians and ratios with their targets, how
# far Pillow's choices are from the exact nearest colours zvdib picks, and the peak resident size of each
# zvdib command beside its budget (source pixels + 8-bit result + 16 MiB).
# Then every dither mode and every metric that `zvdib map --help` lists, on all cores and on two
# (taskset -c $CORES, default 0,1), against their targets and a budget of source + result + 32 MiB; the peak of a
# dithered 67108864 x 1 image; and, for the photograph and a pixel-art sprite, a picture of each mode in
# bench/out/map/ with its mean error after a 5 x 5 blur beside the undithered result's.
# RUNS=N sets hyperfine's runs per command (default 10); CORES=A,B the two processors (default 0,1).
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
targets = {"none": 3, "fs": 4}  # on all cores; on two the map without dithering is held to 2x (goals.sh)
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

# ---- Every dither mode and metric, on all cores and on two

help=$("$zvdib" map --help)
modes=$(sed -n 's/^  --dither \([^ ]*\)$/\1/p' <<<"$help" | tr '|' ' ')
metrics=$(sed -n 's/^  --metric \([^ ]*\)$/\1/p' <<<"$help" | tr '|' ' ')
for cores in all two; do
    prefix=""
    [ "$cores" = two ] && prefix="taskset -c ${CORES:-0,1} "
    args=()
    for mode in $modes; do
        args+=(-n "dither $mode" "$prefix$zvdib map $photo $palette $work/m.bmp --dither $mode --progress none")
    done
    for metric in $metrics; do
        args+=(-n "metric $metric" "$prefix$zvdib map $photo $palette $work/m.bmp --metric $metric --progress none")
    done
    args+=(-n "pillow fs" "$prefix$py $work/pillow.py $photo $palette $work/pil-fs.bmp fs")
    echo "timing every mode and metric on $cores cores ..." >&2
    hyperfine --warmup 1 --runs "$runs" --export-json "$work/table-$cores.json" "${args[@]}" >/dev/null
done
for mode in $modes; do
    /usr/bin/time -f %M "$zvdib" map "$photo" "$palette" "$work/m.bmp" --dither "$mode" --progress none \
        2>"$work/peak-dither-$mode.txt"
done
for metric in $metrics; do
    /usr/bin/time -f %M "$zvdib" map "$photo" "$palette" "$work/m.bmp" --metric "$metric" --progress none \
        2>"$work/peak-metric-$metric.txt"
done

# A dithered image of one row: its rows of errors must not grow with the width.
"$py" - "$work/wide.bmp" <<'PY'
import os, struct, sys
width = 1 << 26
line = (3 * width + 3) // 4 * 4
with open(sys.argv[1], "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + line, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, width, 1, 1, 24, 0, line, 0, 0, 0, 0))
    for _ in range(line // (1 << 24)):
        f.write(os.urandom(1 << 24))
    f.write(os.urandom(line % (1 << 24)))
PY
/usr/bin/time -f %M "$zvdib" map "$work/wide.bmp" "$palette" "$work/wide-out.bmp" --dither jjn --progress none \
    --max-pixels 67108864 2>"$work/peak-wide.txt"
rm -f "$work/wide.bmp" "$work/wide-out.bmp"

"$py" - "$work" "$photo" "$modes" "$metrics" <<'PY'
import json, os, sys
from PIL import Image
work, photo, modes, metrics = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4].split()
source = Image.open(photo)
budget = (source.width * source.height * 3 + ((source.width + 3) // 4 * 4) * source.height) // 1024 + 32768
for cores in ("all", "two"):
    with open(os.path.join(work, f"table-{cores}.json")) as f:
        median = {r["command"]: r["median"] for r in json.load(f)["results"]}
    fs, pillow, rgb = median["dither fs"], median["pillow fs"], median["metric rgb"]
    print(f"{cores} cores: Pillow Floyd-Steinberg {pillow * 1000:.1f} ms")
    for mode in modes:
        t = median[f"dither {mode}"]
        if mode == "none":
            target = ""
        elif mode == "fs":
            target = f"pillow fs / this {pillow / t:5.2f} (target >= 4: {'met' if pillow / t >= 4 else 'MISSED'})"
        elif mode.startswith("bayer"):
            target = f"pillow fs / this {pillow / t:5.2f} (target >= 4: {'met' if pillow / t >= 4 else 'MISSED'})"
        else:
            target = f"this / fs {t / fs:5.2f} (target <= 1.5: {'met' if t / fs <= 1.5 else 'MISSED'})"
        peak = int(open(os.path.join(work, f"peak-dither-{mode}.txt")).read().split()[-1])
        memory = f"peak {peak} KiB" + ("" if peak <= budget else " OVER BUDGET") if cores == "all" else ""
        print(f"  --dither {mode:12s} {t * 1000:7.1f} ms  {target:52s} {memory}")
    for metric in metrics:
        t = median[f"metric {metric}"]
        limit = {"oklab": 2, "cielab": 2, "ciede2000": 4}.get(metric)
        target = f"this / rgb {t / rgb:5.2f} (target <= {limit}: {'met' if t / rgb <= limit else 'MISSED'})" if limit else ""
        peak = int(open(os.path.join(work, f"peak-metric-{metric}.txt")).read().split()[-1])
        memory = f"peak {peak} KiB" + ("" if peak <= budget else " OVER BUDGET") if cores == "all" else ""
        print(f"  --metric {metric:12s} {t * 1000:7.1f} ms  {target:52s} {memory}")
print(f"budget (source + result + 32 MiB): {budget} KiB")
wide = int(open(os.path.join(work, "peak-wide.txt")).read().split()[-1])
wide_budget = ((3 << 26) + (1 << 26)) // 1024 + 32768
print(f"67108864 x 1, --dither jjn: peak {wide} KiB, budget (source + result + 32 MiB) {wide_budget} KiB: "
      f"{'met' if wide <= wide_budget else 'MISSED'}")
PY

# ---- The pictures: every mode on the photograph and on a sprite, and their error after a 5 x 5 blur

out=bench/out/map
mkdir -p "$out"
sprite=$work/sprite.bmp
sprite_palette=$work/sprite.pal
"$py" - "$sprite" "$sprite_palette" <<'PY'
import math, sys
from PIL import Image
# A 96 x 96 sprite: a shaded ball on a sky gradient with a flat ground, drawn in smooth colours, to be put
# on a 16-colour palette (PICO-8's).
size = 96
image = Image.new("RGB", (size, size))
pixels = image.load()
for y in range(size):
    for x in range(size):
        if y >= 72:
            colour = (82, 140, 60) if (x // 8 + y // 8) % 2 else (70, 120, 52)
        else:
            colour = (90 + y, 140 + y, 230)
        dx, dy = x - 44, y - 40
        if dx * dx + dy * dy <= 26 * 26:
            light = max(0.0, 1 - math.hypot(dx + 9, dy + 9) / 40)
            colour = (int(120 + 135 * light), int(40 + 120 * light), int(50 + 60 * light))
        pixels[x, y] = colour
image.save(sys.argv[1], format="BMP")
pico8 = ["000000", "1d2b53", "7e2553", "008751", "ab5236", "5f574f", "c2c3c7", "fff1e8", "ff004d", "ffa300",
         "ffec27", "00e436", "29adff", "83769c", "ff77a8", "ffccaa"]
with open(sys.argv[2], "wb") as f:
    f.write(b"JASC-PAL\r\n0100\r\n256\r\n")
    for i in range(256):
        c = pico8[min(i, 15)]
        f.write(b"%d %d %d\r\n" % (int(c[0:2], 16), int(c[2:4], 16), int(c[4:6], 16)))
PY
for picture in photo sprite; do
    if [ $picture = photo ]; then in=$photo pal=$palette; else in=$sprite pal=$sprite_palette; fi
    for mode in $modes; do
        "$zvdib" map "$in" "$pal" "$work/$picture-$mode.bmp" --dither "$mode" --progress none
    done
done
"$py" - "$work" "$out" "$photo" "$sprite" "$modes" <<'PY'
import os, sys
from PIL import Image, ImageChops, ImageFilter, ImageStat
work, out, photo, sprite, modes = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5].split()
print("mean error per channel after a 5 x 5 blur, against the source (none: the undithered result)")
for picture, path in (("photo", photo), ("sprite", sprite)):
    source = Image.open(path).convert("RGB")
    blurred = source.filter(ImageFilter.BoxBlur(2))
    figures = []
    for mode in modes:
        mapped = Image.open(os.path.join(work, f"{picture}-{mode}.bmp"))
        mapped.save(os.path.join(out, f"{picture}-{mode}.png"))
        error = ImageChops.difference(blurred, mapped.convert("RGB").filter(ImageFilter.BoxBlur(2)))
        figures.append((mode, sum(ImageStat.Stat(error).mean) / 3))
    base = figures[0][1]
    print(f"  {picture}: " + ", ".join(f"{mode} {e:.2f} ({e / base:.2f}x)" for mode, e in figures))
print(f"pictures in {out}/")
PY

#!/usr/bin/env bash
# Times one `zvdib map --outdir` over the 200 files of a game mod (sprites of 32 x 48 to 320 x 200, five
# 1280 x 720 screenshots) against one Pillow process doing the same (open, quantize onto the palette
# without dithering, save as BMP), on every processor and on two (taskset -c $CORES, default 0,1), then
# `zvdib check` on the same 200 files. Prints the medians and the ratios beside their targets (map at least 4x Pillow,
# check at least as fast as the map).
# Also prints the processor time of each command, which a busy machine changes less than the wall time, and
# the floor: as many processes as the map's reading every input whole and saving an output of its 8-bit
# size the way zvdib saves (zvbatchfloor), with no pixel looked at.
# RUNS=N sets hyperfine's runs per command (default 10); CORES=A,B the two processors of the second set.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh python3-pil hyperfine
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target zvdib zvbatchfloor >/dev/null

runs=${RUNS:-10}
cores=${CORES:-0,1}
# BENCH_TMP=DIR puts the files there (/dev/shm: without the disk's cost of replacing a file).
work=$(mktemp -d ${BENCH_TMP:+-p "$BENCH_TMP"})
trap 'rm -rf "$work"' EXIT
zvdib=$PWD/build/release/cli/zvdib
floor=$PWD/build/release/bench/zvbatchfloor
py=/usr/bin/python3
mkdir -p "$work/in" "$work/z" "$work/p" "$work/f"

# The files: flat-shaded sprites with a gradient and some noise, as drawn art is; the palette a colour cube
# of 6 x 7 x 6 levels with 4 greys.
"$py" - "$work/in" "$work/mod.pal" <<'PY'
import random, sys
from PIL import Image, ImageDraw
folder, palette = sys.argv[1:3]
random.seed(24)
sizes = [(1280, 720)] * 5
while len(sizes) < 200:
    w = random.choice([32, 48, 64, 96, 128, 160, 200, 256, 320])
    sizes.append((w, random.choice([48, 64, 96, 128, 160, 200])))
for n, (w, h) in enumerate(sizes):
    im = Image.linear_gradient("L").resize((w, h)).convert("RGB")
    draw = ImageDraw.Draw(im)
    for _ in range(12):
        x, y = random.randrange(w), random.randrange(h)
        draw.ellipse([x, y, x + random.randrange(4, w // 2 + 5), y + random.randrange(4, h // 2 + 5)],
                     fill=tuple(random.randrange(256) for _ in range(3)))
    noise = Image.effect_noise((w, h), 24).convert("RGB")
    Image.blend(im, noise, 0.15).save(f"{folder}/sprite{n:03d}.bmp")
with open(palette, "wb") as f:
    f.write(b"JASC-PAL\r\n0100\r\n256\r\n")
    entries = [(r * 51, g * 255 // 6, b * 51) for r in range(6) for g in range(7) for b in range(6)]
    entries += [(v, v, v) for v in (64, 128, 192, 224)]
    f.write(b"".join(b"%d %d %d\r\n" % e for e in entries))
PY

cat >"$work/pillow.py" <<'PY'
import sys
from PIL import Image
palette_file, out, files = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(palette_file, "rb") as f:
    lines = f.read().split(b"\r\n")[3:259]
palette = Image.new("P", (1, 1))
palette.putpalette([int(v) for line in lines for v in line.split()[:3]])
for name in files:
    image = Image.open(name).quantize(palette=palette, dither=Image.Dither.NONE)
    image.save(out + "/" + name.rsplit("/", 1)[1], format="BMP")
PY

files=("$work"/in/*.bmp)
cpus=$(nproc)
for set in all two; do
    wrap=()
    processes=$cpus
    [ "$set" = two ] && wrap=(taskset -c "$cores") && processes=2
    echo "timing on $set processors ..." >&2
    hyperfine --warmup 2 --runs "$runs" --export-json "$work/$set.json" \
        -n map "${wrap[*]} $zvdib map ${files[*]} $work/mod.pal --outdir $work/z --progress none" \
        -n pillow "${wrap[*]} $py $work/pillow.py $work/mod.pal $work/p ${files[*]}" \
        -n check "${wrap[*]} $zvdib check $work/mod.pal $work/z/*.bmp --progress none" \
        -n floor "${wrap[*]} $floor $processes $work/f ${files[*]}" >/dev/null
    echo "$set: load average $(cut -d' ' -f1-3 /proc/loadavg) after the runs" >"$work/$set.load"
done

echo "machine: $cpus processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "Pillow $("$py" -c 'import PIL; print(PIL.__version__)'), ${#files[@]} files"
"$py" - "$work" "$cores" <<'PY'
import json, sys
work, cores = sys.argv[1:3]
for name, label in (("all", "all processors"), ("two", f"taskset -c {cores}")):
    runs = json.load(open(f"{work}/{name}.json"))["results"]
    results = {r["command"]: r["median"] for r in runs}
    cpu = {r["command"]: r["user"] + r["system"] for r in runs}
    print(f"{label}: map {results['map'] * 1000:.0f} ms, Pillow {results['pillow'] * 1000:.0f} ms "
          f"({results['pillow'] / results['map']:.1f}x, target 4x); check {results['check'] * 1000:.0f} ms "
          f"({results['map'] / results['check']:.1f}x the map's speed, target 1x)")
    print(f"    processor time (user + system, mean): map {cpu['map'] * 1000:.0f} ms, "
          f"Pillow {cpu['pillow'] * 1000:.0f} ms, check {cpu['check'] * 1000:.0f} ms")
    print(f"    floor (read and save only) {results['floor'] * 1000:.0f} ms, processor time "
          f"{cpu['floor'] * 1000:.0f} ms; 4x Pillow needs the map at {results['pillow'] / 4 * 1000:.0f} ms")
    print("    " + open(f"{work}/{name}.load").read().strip())
PY

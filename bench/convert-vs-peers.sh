#!/usr/bin/env bash
# Times whole `zvdib convert` commands against the tools a user would pick instead (ImageMagick, Pillow,
# pngquant, cp), on the 4000 x 3000 photograph and on an 8-bit version of it quantised by ImageMagick.
# Each job (the commands that do the same work) is timed in one hyperfine run; the script prints the
# medians, the PSNR of every colour reduction against the photograph, the peak resident size of every
# zvdib command beside its budget, and last one table of every job: our median, the fastest peer's, the
# ratio against its goal, the peak and the PSNR. pngquant reads and writes only PNG: it is timed on a PNG
# of the photograph made beforehand (zlib level 1, not timed), writing PNG, so its figures leave out the
# conversions from and to BMP that a user of it would add. Run it under `taskset -c 0,1` for two cores.
# Beside every job runs its floor, the machine's least cost of such a command: zvfloor reads the input and
# saves an output of the size of zvdib's the way zvdib saves; for the jobs held against cp also the floor
# of a save that copies the input in the kernel, as cp does, with no fresh memory.
#   bench/convert-vs-peers.sh [JOB...]   jobs: depth reduce halftone recolor map (default: all five)
# map is `zvdib map` without dithering onto a palette fitted to the photograph, beside Pillow's
# quantize(palette=...).
# RUNS=N sets hyperfine's runs per command (default 10). PEERS=goals times only the peers the goals name
# (a far quicker run). IDLE=S times every run after S idle seconds instead of back to back (try IDLE=8):
# what a user running one command meets; it times zvdib's commands, cp of each of their outputs and the
# floors, and no peer, since the goal after idle is against cp. TABLE=FILE also writes the table of goals
# as JSON to FILE (bench/goals.sh joins three of them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh python3-pil hyperfine time imagemagick pngquant
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target zvdib zvfloor >/dev/null

jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(depth reduce halftone recolor map)
runs=${RUNS:-10}
peers=${PEERS:-all}
idle=${IDLE:-0}
if [ "$idle" != 0 ]; then
    pace=(--warmup 0 --prepare "sleep $idle")
else
    pace=(--warmup 2)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The binaries themselves: a PATH lookup may find a wrapper in front of ImageMagick.
zvdib=$PWD/build/release/cli/zvdib
floor=$PWD/build/release/bench/zvfloor
im=/usr/bin/convert-im6.q16
py=/usr/bin/python3
photo=$work/photo.bmp
photo8=$work/photo8.bmp
rle8=$work/photo8rle.bmp
png=$work/photo.png
bench/make-photo.sh "$photo" >/dev/null
"$im" "$photo" +dither -colors 256 -type Palette -compress None "BMP3:$photo8"
"$im" "$photo8" -compress RLE "BMP3:$rle8"
[ "$peers" = goals ] || [ "$idle" != 0 ] ||
    "$py" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compress_level=1)' \
        "$photo" "$png"
# The 6 x 7 x 5 levels of the halftone palette, one pixel each, for ImageMagick's -remap.
"$py" - "$work/levels.png" <<'PY'
import sys
from PIL import Image
levels = [(r, g, b) for r in (0, 51, 102, 153, 204, 255) for g in (0, 43, 85, 128, 171, 214, 255)
          for b in (0, 64, 128, 192, 255)]
image = Image.new("RGB", (len(levels), 1))
image.putdata(levels)
image.save(sys.argv[1])
PY

cat > "$work/pillow.py" <<'PY'
import sys
from PIL import Image
job, source, output = sys.argv[1:4]
image = Image.open(source)
if job == "copy":
    pass
elif job == "rgb":
    image = image.convert("RGB")
elif job.startswith(("octree", "mediancut")):
    colors = int(job.lstrip("octreemdiancu"))
    method = Image.Quantize.FASTOCTREE if job.startswith("octree") else Image.Quantize.MEDIANCUT
    image = image.quantize(colors=colors, method=method, dither=Image.Dither.NONE)
elif job == "web":
    image = image.convert("P", palette=Image.Palette.WEB, dither=Image.Dither.FLOYDSTEINBERG)
elif job == "levels":
    levels = Image.open(sys.argv[4]).convert("RGB")
    palette = Image.new("P", (1, 1))
    palette.putpalette([c for pixel in levels.getdata() for c in pixel])
    image = image.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)
elif job == "mono":
    image = image.convert("1", dither=Image.Dither.FLOYDSTEINBERG)
elif job in ("putpalette", "map"):
    with open(sys.argv[4], "rb") as f:
        lines = f.read().split(b"\r\n")[3:259]
    colours = [int(v) & 255 for line in lines for v in line.split()[:3]]
    if job == "putpalette":
        image.putpalette(colours)
    else:
        palette = Image.new("P", (1, 1))
        palette.putpalette(colours)
        image = image.quantize(palette=palette, dither=Image.Dither.NONE)
image.save(output, format="BMP")
PY
pillow="$py $work/pillow.py"

out=$work/out
mkdir -p "$out"
# The peers each goal names, the ones PEERS=goals keeps (beside zvdib's commands, cp and the floor).
declare -A goal_peers=(
    [to-rle8]=imagemagick [rle8-to-24]=imagemagick [8-to-24]=pillow [unchanged]=cp
    [reduce-8]="pillow octree" [reduce-4]="pillow octree" [halftone]="pillow levels"
    [halftonebw]="pillow mode 1" [recolor]="pillow putpalette" [map]=pillow
)
# time JOB NAME COMMAND [NAME COMMAND...]: one hyperfine run over the commands of a job.
time_job() {
    local job=$1
    shift
    local names=()
    while [ $# -gt 0 ]; do
        if [[ $1 == zvdib* ]] ||
            { [ "$idle" = 0 ] && { [ "$peers" != goals ] || [ "$1" = cp ] || [ "$1" = "${goal_peers[$job]}" ]; }; }; then
            names+=(-n "$1" "$2")
        fi
        shift 2
    done
    # The floor: zvdib's command (the first) run once for the size of its output; its operands are
    # IN OUT for convert and IN PALETTE OUT for recolor and map.
    local words
    read -r -a words <<<"${names[2]}"
    local output=${words[3]}
    [ "${words[1]}" = convert ] || output=${words[4]}
    ${names[2]} >/dev/null
    names+=(-n floor "$floor ${words[2]} $out/floor-$job.bmp $(stat -c %s "$output")")
    # The jobs held against cp also get the floor of a save whose bytes never enter the process.
    case $job in recolor | unchanged)
        names+=(-n "floor in kernel" "$floor ${words[2]} $out/floor-$job.bmp $(stat -c %s "$output") --in-kernel") ;;
    esac
    [ "$idle" = 0 ] || names+=(-n cp "cp $output $out/cp-$job.bmp")
    echo "timing $job ..." >&2
    hyperfine "${pace[@]}" --runs "$runs" --export-json "$work/$job.json" "${names[@]}" >/dev/null
    # The peak resident size of each zvdib command, measured once more on its own.
    local i
    for ((i = 1; i < ${#names[@]}; i += 3)); do
        [[ ${names[i]} == zvdib* ]] || continue
        local peak
        peak=$(/usr/bin/time -f %M ${names[i + 1]} 2>&1 >/dev/null | tail -1)
        printf '%s\t%s\t%s\t%s\n' "$job" "${names[i]}" "$peak" "${names[i + 1]}" >>"$work/peaks.tsv"
    done
}

for job in "${jobs[@]}"; do
    case $job in
        depth)
            time_job to-rle8 \
                zvdib "$zvdib convert $photo8 $out/z-rle8.bmp 8bitrle" \
                imagemagick "$im $photo8 -compress RLE BMP3:$out/im-rle8.bmp"
            time_job rle8-to-24 \
                zvdib "$zvdib convert $rle8 $out/z-rle8-24.bmp 24bit" \
                imagemagick "$im $rle8 -type TrueColor BMP3:$out/im-rle8-24.bmp" \
                pillow "$pillow rgb $rle8 $out/pil-rle8-24.bmp"
            time_job 8-to-24 \
                zvdib "$zvdib convert $photo8 $out/z-8-24.bmp 24bit" \
                imagemagick "$im $photo8 -type TrueColor BMP3:$out/im-8-24.bmp" \
                pillow "$pillow rgb $photo8 $out/pil-8-24.bmp"
            time_job unchanged \
                zvdib "$zvdib convert $photo $out/z-24.bmp 24bit" \
                imagemagick "$im $photo BMP3:$out/im-24.bmp" \
                pillow "$pillow copy $photo $out/pil-24.bmp" \
                cp "cp $photo $out/cp-24.bmp"
            ;;
        reduce)
            for colors in 256 16; do
                bits=$([ $colors = 256 ] && echo 8 || echo 4)
                time_job "reduce-$bits" \
                    "zvdib high" "$zvdib convert $photo $out/z-high$bits.bmp ${bits}bit --quality high" \
                    "zvdib low" "$zvdib convert $photo $out/z-low$bits.bmp ${bits}bit --quality low" \
                    imagemagick "$im $photo +dither -colors $colors -type Palette -compress None BMP3:$out/im-$bits.bmp" \
                    "pillow mediancut" "$pillow mediancut$colors $photo $out/pil-mediancut$bits.bmp" \
                    "pillow octree" "$pillow octree$colors $photo $out/pil-octree$bits.bmp" \
                    "pngquant --nofs" "pngquant --nofs --force --output $out/pq-$bits.png $colors $png" \
                    "pngquant --nofs --speed 10" \
                    "pngquant --nofs --speed 10 --force --output $out/pq10-$bits.png $colors $png"
            done
            ;;
        halftone)
            time_job halftone \
                zvdib "$zvdib convert $photo $out/z-halftone.bmp halftone" \
                "imagemagick remap" \
                "$im $photo -dither FloydSteinberg -remap $work/levels.png -type Palette -compress None BMP3:$out/im-halftone.bmp" \
                "pillow web" "$pillow web $photo $out/pil-web.bmp" \
                "pillow levels" "$pillow levels $photo $out/pil-levels.bmp $work/levels.png"
            time_job halftonebw \
                zvdib "$zvdib convert $photo $out/z-halftonebw.bmp halftonebw" \
                "imagemagick monochrome" "$im $photo -dither FloydSteinberg -monochrome BMP3:$out/im-mono.bmp" \
                "pillow mode 1" "$pillow mono $photo $out/pil-mono.bmp"
            ;;
        recolor)
            "$py" - "$work/grey.pal" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"JASC-PAL\r\n0100\r\n256\r\n")
    f.write(b"".join(b"%d %d %d\r\n" % (i, i, 255 - i) for i in range(256)))
PY
            time_job recolor \
                zvdib "$zvdib recolor $photo8 $work/grey.pal $out/z-recolor.bmp" \
                "pillow putpalette" "$pillow putpalette $photo8 $out/pil-recolor.bmp $work/grey.pal" \
                cp "cp $photo8 $out/cp-recolor.bmp"
            ;;
        map)
            # The palette: 256 colours fitted to the photograph by zvdib's high-quality reduction.
            "$zvdib" convert "$photo" "$work/fitted.bmp" 8bit --quality high --progress none
            "$py" - "$work/fitted.bmp" "$work/fitted.pal" <<'PY'
import sys
from PIL import Image
colours = Image.open(sys.argv[1]).getpalette()[:768]
with open(sys.argv[2], "wb") as f:
    f.write(b"JASC-PAL\r\n0100\r\n256\r\n")
    f.write(b"".join(b"%d %d %d\r\n" % tuple(colours[3 * i:3 * i + 3]) for i in range(256)))
PY
            time_job map \
                zvdib "$zvdib map $photo $work/fitted.pal $out/z-map.bmp --dither none --progress none" \
                pillow "$pillow map $photo $out/pil-map.bmp $work/fitted.pal"
            ;;
        *)
            echo "unknown job $job (depth, reduce, halftone, recolor, map)" >&2
            exit 2
            ;;
    esac
done

echo "load: $(uptime | sed 's/.*load average/load average/'); processors for us: $(nproc);" \
    "$([ "$idle" != 0 ] && echo "every run after $idle idle seconds" || echo "back to back")"
echo "machine: $(nproc --all) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "$(free -g | awk '/^Mem:/ {print $2}') GiB; ImageMagick $("$im" -version | head -1 | cut -d' ' -f3)" \
    "(OpenMP on all cores), Pillow $("$py" -c 'import PIL; print(PIL.__version__)')," \
    "pngquant $(pngquant --version | cut -d' ' -f1)"
TABLE=${TABLE:-} IDLE=$idle "$py" bench/convert_report.py "$work" "$zvdib" "${jobs[@]}"

#!/usr/bin/env bash
# Time and peak memory of zvdib on tiny files that claim enormous images: a 1 KB RLE8 file of height
# 2^31 - 1, a 122-byte RLE4 file of width 2^31 - 1 and an 858-byte core-header file of 65535 x 32767.
# At the default pixel limit every command refuses them; with the limit raised, render draws the two
# run-length files at 40 x 40. Each run should take well under a second and 64 MB.
#
# Then the cost by shape: one RLE4 file of 120 bytes and 2^28 pixels drawn at its own size as 16384 x
# 16384, 2^20 x 256 and 2^28 x 1 (render's peak stays under 2.5 times its 24-bit image, 805 MB, plus
# 64 MB, whatever the shape), render --size over the pixel limit (refused at once), and unpack of a packed
# DIB of 8000 x 6000 at 24 bits (its input held once: peak under 2.5 times the input). A run over its
# bound is marked OVER and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh time
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target zvdib >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import struct, sys

def bitmap(path, header, colors, pixels):
    off = 14 + len(header) + len(colors)
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", off + len(pixels), 0, 0, off) + header + colors + pixels)

def info(width, height, bits, compression, used):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, 0, 2835, 2835, used, 0)

rows = b"".join(bytes([40, 1, 0, 0]) for _ in range(238)) + bytes([0, 1])
bitmap(sys.argv[1] + "/tall.rle8.bmp", info(40, 2**31 - 1, 8, 1, 2), bytes(8), rows)
bitmap(sys.argv[1] + "/wide.rle4.bmp", info(2**31 - 1, 1, 4, 2, 0), bytes(64), bytes([255, 0x12, 0, 1]))
bitmap(sys.argv[1] + "/huge.core.bmp", struct.pack("<IHHHH", 12, 65535, 32767, 1, 8), bytes([7]) * 768, bytes([1]) * 64)
with open(sys.argv[1] + "/grey.pal", "wb") as f:
    f.write(b"JASC-PAL\r\n0100\r\n256\r\n" + b"".join(b"%d %d %d\r\n" % (i, i, i) for i in range(256)))
PY

zvdib=build/release/cli/zvdib
run() {  # prints seconds, peak resident kilobytes, status, the command and what it said on failure
    local status=0
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || status=$?
    read -r seconds kilobytes < <(tail -n 1 "$work/time")
    printf '%6s s %8s KB  status %d  %s\n' "$seconds" "$kilobytes" "$status" "${*#"$zvdib "}" | sed "s|$work/||g"
    [ "$status" -eq 0 ] || sed "1!d; s|$work/||g; s/^/                                  /" "$work/err"
}
over=0
# Like run, and marks a run whose peak passes KILOBYTES (the first argument).
bounded() {
    local bound=$1
    shift
    run "$@"
    read -r _ kilobytes < <(tail -n 1 "$work/time")
    if [ "$kilobytes" -gt "$bound" ]; then
        echo "                                  OVER: peak above $bound KB"
        over=1
    fi
}
for f in tall.rle8 wide.rle4 huge.core; do
    in=$work/$f.bmp out=$work/out.bmp
    ls -l "$in" | awk '{print $5 " bytes: " $NF}'
    run "$zvdib" info "$in"
    run "$zvdib" render "$in" "$out" --size 40x40
    run "$zvdib" recolor "$in" "$work/grey.pal" "$out"
    run "$zvdib" pack "$in" "$out"
    run "$zvdib" convert "$in" "$out" 24bit
    [ "$f" = huge.core ] || run "$zvdib" render "$in" "$out" --size 40x40 --max-pixels 100000000000
done

/usr/bin/python3 - "$work" <<'PY'
import struct, sys

def rle4(path, width, height):
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 2, 0, 2835, 2835, 0, 0)
    pixels = bytes([255, 0x12, 0, 1])
    off = 14 + len(header) + 64
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", off + len(pixels), 0, 0, off) + header + bytes(64) + pixels)

rle4(sys.argv[1] + "/square.rle4.bmp", 16384, 16384)
rle4(sys.argv[1] + "/band.rle4.bmp", 2**20, 256)
rle4(sys.argv[1] + "/line.rle4.bmp", 2**28, 1)
with open(sys.argv[1] + "/photo.dib", "wb") as f:  # 8000 x 6000 at 24 bits, behind a 40-byte header
    f.write(struct.pack("<IiiHHIIiiII", 40, 8000, 6000, 1, 24, 0, 0, 2835, 2835, 0, 0))
    row = bytes(range(256)) * 93 + bytes(24000 - 256 * 93)
    for _ in range(6000):
        f.write(row)
PY
echo "render at its own size, 2^28 pixels of RLE4 by shape (bound 2.5 x 805 MB + 64 MB):"
for f in square band line; do
    bounded 2031616 "$zvdib" render "$work/$f.rle4.bmp" "$work/out.bmp" --max-pixels 300000000
    rm -f "$work/out.bmp"
done
echo "render --size past the pixel limit (a usage error, status 2, before anything is read):"
run "$zvdib" render "$work/square.rle4.bmp" "$work/out.bmp" --size 20000x20000
echo "unpack of an 8000 x 6000 24-bit packed DIB, 144 MB (bound 2.5 x the input):"
bounded 351562 "$zvdib" unpack "$work/photo.dib" "$work/out.bmp"
rm -f "$work/out.bmp"
exit "$over"

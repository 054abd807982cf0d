#!/usr/bin/env bash
# Time and peak memory of zvdib on tiny files that claim enormous images: a 1 KB RLE8 file of height
# 2^31 - 1, a 122-byte RLE4 file of width 2^31 - 1 and an 858-byte core-header file of 65535 x 32767.
# At the default pixel limit every command refuses them; with the limit raised, render draws the two
# run-length files at 40 x 40. Each run should take well under a second and 64 MB.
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
    [ "$status" -eq 0 ] || sed "s|$work/||g; s/^/                                  /" "$work/err"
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

#!/usr/bin/env bash
# What reading a palette of each kind costs: `zvdib palette` on a 256-entry file of every kind, run N
# times (default 200), beside `zvdib --version` (the start-up alone). Prints the mean wall time of a run
# and what the reading adds to the start-up, in milliseconds.
#
#   bench/palette-kinds.sh [N]     (ZVDIB: the program, default build/release/cli/zvdib)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
zvdib=${ZVDIB:-build/release/cli/zvdib}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

python3 - "$dir" <<'PY'
import struct, sys
d = sys.argv[1]
colours = [(i, 255 - i, (7 * i + 3) % 256) for i in range(256)]
open(f"{d}/text.pal", "w", newline="").write("a\r\nb\r\nc\r\n" + "".join(f"{r} {g} {b}\r\n" for r, g, b in colours))
open(f"{d}/gimp.gpl", "w").write("GIMP Palette\nName: x\n#\n" + "".join(f"{r:3} {g:3} {b:3}\tIndex {i}\n" for i, (r, g, b) in enumerate(colours)))
open(f"{d}/raw.pal", "wb").write(bytes(v for c in colours for v in c))
open(f"{d}/playpal.lmp", "wb").write(bytes(v for c in colours for v in c) * 14)
open(f"{d}/paint.net.txt", "w").write("; paint.net\n" + "".join(f"FF{r:02X}{g:02X}{b:02X}\n" for r, g, b in colours))
table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
header = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 8, 0, 4, 0, 0, 256, 0)
open(f"{d}/bitmap.bmp", "wb").write(b"BM" + struct.pack("<IHHI", 14 + 40 + 1024 + 4, 0, 0, 14 + 40 + 1024) + header + table + b"\0" * 4)
PY
for format in jasc riff act hex; do
    "$zvdib" palette "$dir/gimp.gpl" "$dir/written.$format" --format "$format"
done

# The mean wall time of N runs of a command, in milliseconds.
mean_ms() {
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
    end=$(date +%s%N)
    echo $(((end - start) / runs / 1000))
}

base=$(mean_ms "$zvdib" --version)
printf '%-16s %10s %12s\n' kind "run (us)" "reading (us)"
printf '%-16s %10s %12s\n' "(start-up)" "$base" "-"
for file in "$dir"/*; do
    kind=$("$zvdib" palette "$file" | sed -n 's/^kind: \([^ ]*\).*/\1/p')
    t=$(mean_ms "$zvdib" palette "$file")
    printf '%-16s %10s %12s\n' "$kind" "$t" "$((t - base))"
done

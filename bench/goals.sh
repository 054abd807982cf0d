#!/usr/bin/env bash
# The table of the speed goals in one run: every job of bench/convert-vs-peers.sh (the depth changes, the
# reductions, the halftones, recolouring, the map without dithering) timed with the peers the goals name,
# on all cores, on two (taskset -c PAIR) and once more with every run after IDLE idle seconds, each beside
# the machine's floor (zvfloor: read the input, save an output of the same size the same way) and with the
# load average before and after. One row per job and setting: ours, the fastest peer, the ratio, the goal,
# met or not, the floor (for the jobs held against cp also the floor of a save whose bytes stay in the
# kernel, as cp's do). After idle the jobs bound by reading and writing are held against cp of the same
# output after the same idle; the others are shown beside it.
#   bench/goals.sh
# RUNS=N runs per command back to back (default 5), IDLE_RUNS=N after idle (default 1), IDLE=S idle
# seconds (default 8), PAIR=A,B the two cores (default 0,1). About 7 minutes with the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
idle_runs=${IDLE_RUNS:-1}
idle=${IDLE:-8}
pair=${PAIR:-0,1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
# run NAME [PREFIX...]: one run of every job under the settings in the environment.
run() {
    local name=$1
    shift
    local before
    before=$(load)
    echo "== $name ==" >&2
    TABLE=$work/$name.json PEERS=goals "$@" bench/convert-vs-peers.sh >"$work/$name.txt"
    printf '%s\t%s\t%s\n' "$name" "$before" "$(load)" >>"$work/loads.tsv"
}
started=$(date +%s)
RUNS=$runs IDLE=0 run "all cores"
RUNS=$runs IDLE=0 run "two cores" taskset -c "$pair"
RUNS=$idle_runs IDLE=$idle run "after idle"

echo "machine: $(nproc --all) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "$(free -g | awk '/^Mem:/ {print $2}') GiB; two cores: $pair; $runs runs back to back, $idle_runs after" \
    "$idle idle seconds; $(($(date +%s) - started)) s in all"
/usr/bin/python3 - "$work" <<'PY'
import json, os, sys
sys.path.insert(0, "bench")
from convert_report import cells
work = sys.argv[1]
settings = []
with open(os.path.join(work, "loads.tsv")) as f:
    for line in f:
        name, before, after = line.rstrip("\n").split("\t")
        settings.append(name)
        print(f"{name}: load average {before} before, {after} after")
tables = {}
for name in settings:
    with open(os.path.join(work, name + ".json")) as f:
        tables[name] = {row["job"]: row for row in json.load(f)}
print("\n| Job | setting | zvdib ms | fastest peer ms | ratio | cp ms (zvdib / cp) | goal | floor ms (zvdib / floor) |")
print("|---|---|---|---|---|---|---|---|")
for job in tables[settings[0]]:
    for name in settings:
        if job in tables[name]:
            c = cells(tables[name][job])
            print(f"| {job} | {name} | {c['ours']} | {c['peer']} | {c['speedup']} | {c['cp']} | {c['goals']} |"
                  f" {c['floor']} |")
PY
echo "each setting's own report: rerun bench/convert-vs-peers.sh with PEERS=goals (and IDLE=S)" >&2

#!/usr/bin/env python3
"""The tables of bench/convert-vs-peers.sh: medians of each job's hyperfine run, PSNR of the colour
reductions against the photograph, peak resident sizes of the zvdib commands beside budgets, and the one
table of every job with its ratio against the goal.
    [IDLE=S] [TABLE=FILE] bench/convert_report.py WORK ZVDIB JOB...
IDLE=S (not 0) reads runs timed after S idle seconds, whose goal is against cp of the same output;
TABLE=FILE also writes the table's rows as JSON to FILE. Needs Pillow (Debian: python3-pil); run it with
/usr/bin/python3."""
import json
import os
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from psnr import psnr  # noqa: E402

# The timed runs of each job of the script.
RUNS = {
    "depth": ["to-rle8", "rle8-to-24", "8-to-24", "unchanged"],
    "reduce": ["reduce-8", "reduce-4"],
    "halftone": ["halftone", "halftonebw"],
    "recolor": ["recolor"],
    "map": ["map"],
}
# The rows of the table: (title, run, zvdib command, times faster than the fastest peer, at most times cp).
# A pair of speed-ups is the goal on all cores and on two.
ROWS = [
    ("24 -> 8 bits, High", "reduce-8", "zvdib high", 5, None),
    ("24 -> 4 bits, High", "reduce-4", "zvdib high", 5, None),
    ("24 -> 8 bits, Low", "reduce-8", "zvdib low", 7, None),
    ("24 -> 4 bits, Low", "reduce-4", "zvdib low", 7, None),
    ("halftone", "halftone", "zvdib", 4, None),
    ("halftone black and white", "halftonebw", "zvdib", 3.3, None),
    ("recolour 8-bit", "recolor", "zvdib", 6, 1.3),
    ("8 -> RLE8", "to-rle8", "zvdib", 6, None),
    ("RLE8 -> 24", "rle8-to-24", "zvdib", 6, None),
    ("8 -> 24", "8-to-24", "zvdib", 5, None),
    ("24-bit load and save", "unchanged", "zvdib", None, 1.3),
    ("map, no dithering", "map", "zvdib", (3, 2), None),
]
# After idle the jobs bound by reading and writing (those with a goal against cp) have a goal against cp of
# their own output after the same idle; the others are shown beside cp and their floor.
IDLE_CP_TIMES = 1.5
# Commands that are no alternative for the job's ratio, only a reference beside it: cp, and the floor
# (reading the input and saving an output of the same size; in the kernel: copying it as cp does).
REFERENCES = {"cp", "floor", "floor in kernel"}
# Results that must hold the same pixels as zvdib's: (job, zvdib output, peer outputs).
SAME_PIXELS = [
    ("rle8-to-24", "z-rle8-24.bmp", ["im-rle8-24.bmp", "pil-rle8-24.bmp"]),
    ("8-to-24", "z-8-24.bmp", ["im-8-24.bmp", "pil-8-24.bmp"]),
    ("unchanged", "z-24.bmp", ["im-24.bmp", "pil-24.bmp", "cp-24.bmp"]),
    ("to-rle8", "z-rle8.bmp", ["im-rle8.bmp"]),
    ("recolor", "z-recolor.bmp", ["pil-recolor.bmp"]),
]
# The reductions whose quality counts: (bits, [(name, output)]); the target is Pillow's fast octree.
REDUCTIONS = [
    (bits, [("zvdib high", f"z-high{bits}.bmp"), ("zvdib low", f"z-low{bits}.bmp"),
            ("imagemagick", f"im-{bits}.bmp"), ("pillow mediancut", f"pil-mediancut{bits}.bmp"),
            ("pillow octree", f"pil-octree{bits}.bmp"), ("pngquant --nofs", f"pq-{bits}.png"),
            ("pngquant --nofs --speed 10", f"pq10-{bits}.png")])
    for bits in (8, 4)
]


def medians(work, run):
    with open(os.path.join(work, run + ".json")) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


def verdict(ok):
    return "met" if ok else "MISSED"


def print_medians(work, run):
    print(f"\n{run}")
    for name, seconds in medians(work, run).items():
        print(f"  {name:<28} median {seconds * 1000:8.1f} ms")


def fastest_peer(times):
    peers = {k: v for k, v in times.items() if not k.startswith("zvdib") and k not in REFERENCES}
    if not peers:
        return None, None
    fastest = min(peers, key=peers.get)
    return fastest, peers[fastest]


def pixels(path):
    with Image.open(path) as image:
        return image.convert("RGB").tobytes()


def print_same_pixels(out, runs):
    for run, ours, theirs in SAME_PIXELS:
        if run not in runs:
            continue
        theirs = [name for name in theirs if os.path.exists(os.path.join(out, name))]
        if not theirs:
            continue
        reference = pixels(os.path.join(out, ours))
        same = [name for name in theirs if pixels(os.path.join(out, name)) == reference]
        print(f"  {run}: {ours} holds the same pixels as {', '.join(same) or 'none of'}"
              f"{'' if len(same) == len(theirs) else ' (differs from the others)'}")


def quality(work, out):
    """{(bits, name): (PSNR, colours)} of every reduction against the photograph."""
    with Image.open(os.path.join(work, "photo.bmp")) as image:
        source = image.convert("RGB")
    values = {}
    for bits, results in REDUCTIONS:
        for name, file in results:
            if not os.path.exists(os.path.join(out, file)):
                continue
            with Image.open(os.path.join(out, file)) as image:
                values[bits, name] = (psnr(source, image), len(image.convert("RGB").getcolors(1 << 24)))
    return values


def print_quality(values):
    print("\nPSNR against the photograph (target: zvdib at least Pillow's fast octree)")
    for bits, results in REDUCTIONS:
        octree = values.get((bits, "pillow octree"), (None,))[0]
        for name, _ in results:
            if (bits, name) not in values:
                continue
            value, colours = values[bits, name]
            mark = f"  {verdict(value >= octree)}" if name.startswith("zvdib") and octree is not None else ""
            print(f"  {bits} bits {name:<28} {colours:4d} colours {value:6.2f} dB{mark}")


def info(zvdib, path):
    text = subprocess.run([zvdib, "info", path], check=True, capture_output=True, text=True).stdout
    return dict(line.split(": ", 1) for line in text.splitlines())


def line_bytes(width, bits):
    return (width * bits + 31) // 32 * 4


def budget_bytes(zvdib, run, name, source, output):
    """The pixel memory the conversion must hold at once."""
    src, dst = info(zvdib, source), info(zvdib, output)
    held = int(src["pixelbytes"]) + int(dst["pixelbytes"])
    width, height = int(src["width"]), int(src["height"])
    if run in ("unchanged", "recolor"):
        held = int(src["pixelbytes"])  # loaded and saved as it is
    elif run == "rle8-to-24":
        held += line_bytes(width, 8) * height  # the decoded 8-bit image between the two steps
    elif name == "zvdib high":
        held += 3 * width * height  # the packed pixel copy that the division sorts
    return held


def peaks(work, zvdib, runs):
    """{(run, name): (peak KiB, budget KiB)} of every zvdib command."""
    result = {}
    with open(os.path.join(work, "peaks.tsv")) as f:
        for line in f:
            run, name, peak, command = line.rstrip("\n").split("\t")
            if run not in runs:
                continue
            words = command.split()
            # convert IN OUT FORMAT..., recolor and map IN PALETTE OUT
            source, output = (words[2], words[3]) if words[1] == "convert" else (words[2], words[4])
            held = budget_bytes(zvdib, run, name, source, output)
            result[run, name] = (int(peak), held * 1.1 / 1024 + 8192, held)
    return result


def print_memory(memory):
    print("\npeak resident size of zvdib (budget: pixel memory held at once + 10% + 8 MiB)")
    for (run, name), (peak, budget, held) in memory.items():
        print(f"  {run:<11} {name:<11} {peak:8d} KiB   budget {budget:8.0f} KiB"
              f" (held {held / 1024:8.0f} KiB)  {verdict(peak <= budget)}")


def two_cores():
    return len(os.sched_getaffinity(0)) <= 2


def table_rows(work, runs, memory, psnr_values, idle):
    """The table of goals: one dict per row whose run was timed."""
    rows = []
    for title, run, zvdib, faster, cp_times in ROWS:
        if run not in runs:
            continue
        times = medians(work, run)
        ours = times[zvdib]
        row = {"job": title, "ours_ms": ours * 1000, "goals": []}
        if "floor" in times:
            row["floor_ms"] = times["floor"] * 1000
        if "floor in kernel" in times:
            row["kernel_floor_ms"] = times["floor in kernel"] * 1000
        if idle:
            faster, cp_times = None, None if cp_times is None else IDLE_CP_TIMES
        else:
            peer, theirs = fastest_peer(times)
            if peer is not None:
                row.update(peer=peer, peer_ms=theirs * 1000, speedup=theirs / ours)
        if isinstance(faster, tuple):
            faster = faster[1] if two_cores() else faster[0]
        if faster is not None and "peer" in row:
            row["goals"].append({"goal": f">= {faster}x {row['peer']}", "met": theirs / ours >= faster})
        if "cp" in times:
            row.update(cp_ms=times["cp"] * 1000, cp_times=ours / times["cp"])
        if cp_times is not None:
            row["goals"].append({"goal": f"<= {cp_times}x cp", "met": ours <= cp_times * times["cp"]})
        peak, budget, _ = memory.get((run, zvdib), (0, 0, 0))
        row.update(peak_mib=peak / 1024, budget_mib=budget / 1024)
        bits = {"reduce-8": 8, "reduce-4": 4}.get(run)
        if bits is not None and (bits, zvdib) in psnr_values:
            row["psnr"] = psnr_values[bits, zvdib][0]
            if (bits, row.get("peer")) in psnr_values:
                row["peer_psnr"] = psnr_values[bits, row["peer"]][0]
        rows.append(row)
    return rows


def cells(row):
    """The formatted cells of a row of the table of goals (bench/goals.sh prints them too)."""
    floor = f"{row['floor_ms']:.1f} ({row['ours_ms'] / row['floor_ms']:.2f})" if "floor_ms" in row else ""
    if "kernel_floor_ms" in row:
        floor += f"; in kernel {row['kernel_floor_ms']:.1f}"
    quality = f"{row['psnr']:.2f}" if "psnr" in row else ""
    if "peer_psnr" in row:
        quality += f" ({row['peer_psnr']:.2f})"
    return {
        "ours": f"{row['ours_ms']:.1f}",
        "peer": f"{row['peer']} {row['peer_ms']:.1f}" if "peer" in row else "",
        "speedup": f"{row['speedup']:.2f}" if "speedup" in row else "",
        "goals": "; ".join(f"{g['goal']} {verdict(g['met'])}" for g in row["goals"]) or "report",
        "cp": f"{row['cp_ms']:.1f} ({row['cp_times']:.2f}x)" if "cp_ms" in row else "",
        "floor": floor,
        "memory": f"{row['peak_mib']:.1f} / {row['budget_mib']:.1f}",
        "quality": quality,
    }


def print_table(rows):
    print("\n| Job | zvdib ms | fastest peer ms | speed-up | goal | cp ms (zvdib / cp) | floor ms (zvdib / floor) |"
          " peak / budget MiB | PSNR dB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        c = cells(row)
        print(f"| {row['job']} | {c['ours']} | {c['peer']} | {c['speedup']} | {c['goals']} | {c['cp']} |"
              f" {c['floor']} | {c['memory']} | {c['quality']} |")


def main():
    work, zvdib, jobs = sys.argv[1], sys.argv[2], sys.argv[3:]
    out = os.path.join(work, "out")
    runs = [run for job in jobs for run in RUNS[job]]
    for run in runs:
        print_medians(work, run)
    print("\nsame pixels")
    print_same_pixels(out, runs)
    psnr_values = {}
    if "reduce" in jobs:
        psnr_values = quality(work, out)
        print_quality(psnr_values)
    memory = peaks(work, zvdib, runs)
    print_memory(memory)
    rows = table_rows(work, runs, memory, psnr_values, os.environ.get("IDLE", "0") != "0")
    print_table(rows)
    if os.environ.get("TABLE"):
        with open(os.environ["TABLE"], "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()

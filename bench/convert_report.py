#!/usr/bin/env python3
"""The tables of bench/convert-vs-peers.sh: medians and ratios of each job's hyperfine run, PSNR of the
colour reductions against the photograph, and peak resident sizes of the zvdib commands beside budgets.
    bench/convert_report.py WORK ZVDIB JOB...
Needs Pillow (Debian: python3-pil); run it with /usr/bin/python3."""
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
}
# The faster-than targets: (zvdib command, times faster than the fastest of the peers).
SPEED_TARGETS = {
    "to-rle8": [("zvdib", 3)],
    "rle8-to-24": [("zvdib", 3)],
    "8-to-24": [("zvdib", 3)],
    "unchanged": [("zvdib", 3)],
    "reduce-8": [("zvdib high", 2), ("zvdib low", 4)],
    "reduce-4": [("zvdib high", 2), ("zvdib low", 4)],
    "halftone": [("zvdib", 3)],
    "halftonebw": [("zvdib", 3)],
}
# Peers that are no alternative for the job's ratio, only a reference beside it.
REFERENCES = {"cp"}
# Results that must hold the same pixels as zvdib's: (job, zvdib output, peer outputs).
SAME_PIXELS = [
    ("rle8-to-24", "z-rle8-24.bmp", ["im-rle8-24.bmp", "pil-rle8-24.bmp"]),
    ("8-to-24", "z-8-24.bmp", ["im-8-24.bmp", "pil-8-24.bmp"]),
    ("unchanged", "z-24.bmp", ["im-24.bmp", "pil-24.bmp", "cp-24.bmp"]),
    ("to-rle8", "z-rle8.bmp", ["im-rle8.bmp"]),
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


def print_speed(work, run):
    times = medians(work, run)
    print(f"\n{run}")
    for name, seconds in times.items():
        print(f"  {name:<28} median {seconds * 1000:8.1f} ms")
    peers = {k: v for k, v in times.items() if not k.startswith("zvdib") and k not in REFERENCES}
    fastest = min(peers, key=peers.get)
    for zvdib, target in SPEED_TARGETS[run]:
        ratio = peers[fastest] / times[zvdib]
        print(f"  {fastest} / {zvdib} = {ratio:.2f}  (target >= {target}: {verdict(ratio >= target)})")
    if "cp" in times:
        ratio = times["zvdib"] / times["cp"]
        print(f"  zvdib / cp = {ratio:.2f}  (target <= 2: {verdict(ratio <= 2)})")


def pixels(path):
    with Image.open(path) as image:
        return image.convert("RGB").tobytes()


def print_same_pixels(out, runs):
    for run, ours, theirs in SAME_PIXELS:
        if run not in runs:
            continue
        reference = pixels(os.path.join(out, ours))
        same = [name for name in theirs if pixels(os.path.join(out, name)) == reference]
        print(f"  {run}: {ours} holds the same pixels as {', '.join(same) or 'none of'}"
              f"{'' if len(same) == len(theirs) else ' (differs from the others)'}")


def print_quality(work, out):
    with Image.open(os.path.join(work, "photo.bmp")) as image:
        source = image.convert("RGB")
    print("\nPSNR against the photograph (target: zvdib at least Pillow's fast octree)")
    for bits, results in REDUCTIONS:
        values = {}
        for name, file in results:
            with Image.open(os.path.join(out, file)) as image:
                values[name] = (psnr(source, image), len(image.convert("RGB").getcolors(1 << 24)))
        octree = values["pillow octree"][0]
        for name, (value, colours) in values.items():
            mark = f"  {verdict(value >= octree)}" if name.startswith("zvdib") else ""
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
    if run == "unchanged":
        held = int(src["pixelbytes"])  # loaded and saved as it is
    elif run == "rle8-to-24":
        held += line_bytes(width, 8) * height  # the decoded 8-bit image between the two steps
    elif name == "zvdib high":
        held += 3 * width * height  # the packed pixel copy that the division sorts
    return held


def print_memory(work, zvdib, runs):
    print("\npeak resident size of zvdib convert (budget: pixel memory held at once + 10% + 8 MiB)")
    with open(os.path.join(work, "peaks.tsv")) as f:
        for line in f:
            run, name, peak, command = line.rstrip("\n").split("\t")
            if run not in runs:
                continue
            words = command.split()
            held = budget_bytes(zvdib, run, name, words[2], words[3])
            budget = held * 1.1 / 1024 + 8192
            print(f"  {run:<11} {name:<11} {int(peak):8d} KiB   budget {budget:8.0f} KiB"
                  f" (held {held / 1024:8.0f} KiB)  {verdict(int(peak) <= budget)}")


def main():
    work, zvdib, jobs = sys.argv[1], sys.argv[2], sys.argv[3:]
    out = os.path.join(work, "out")
    runs = [run for job in jobs for run in RUNS[job]]
    for run in runs:
        print_speed(work, run)
    print("\nsame pixels")
    print_same_pixels(out, runs)
    if "reduce" in jobs:
        print_quality(work, out)
    print_memory(work, zvdib, runs)


if __name__ == "__main__":
    main()

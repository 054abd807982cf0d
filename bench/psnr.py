#!/usr/bin/env python3
"""PSNR against the source photograph of the reductions that reduction_bench writes (ZV_BENCH_OUTPUT),
beside Pillow's quantizers without dithering, and the time Pillow takes for each.
    bench/psnr.py PHOTO.bmp FOLDER
Needs Pillow (Debian: python3-pil); run it with /usr/bin/python3."""
import math
import os
import sys
import time

from PIL import Image, ImageChops


def psnr(source, image):
    difference = ImageChops.difference(source, image.convert("RGB"))
    histogram = difference.histogram()  # 256 bins per channel
    squares = sum(count * (value % 256) ** 2 for value, count in enumerate(histogram))
    mse = squares / (3 * source.width * source.height)
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def main():
    source = Image.open(sys.argv[1]).convert("RGB")
    folder = sys.argv[2]
    rows = []
    for name in ("high8", "low8", "high4", "low4", "8to4"):
        path = os.path.join(folder, name + ".bmp")
        if os.path.exists(path):
            image = Image.open(path)
            rows.append((name, len(image.getcolors(256) or []), psnr(source, image), None))
    peers = [("pillow fast octree 256", 256, 2), ("pillow fast octree 16", 16, 2),
             ("pillow median cut 256", 256, 0), ("pillow median cut 16", 16, 0)]
    for name, colors, method in peers:
        start = time.perf_counter()
        image = source.quantize(colors=colors, method=method, dither=Image.Dither.NONE)
        elapsed = time.perf_counter() - start
        rows.append((name, len(image.getcolors(256) or []), psnr(source, image), elapsed))
    print(f"{'result':<24} {'colours':>7} {'PSNR dB':>8} {'quantize ms':>12}")
    for name, colors, value, elapsed in rows:
        timing = f"{elapsed * 1000:12.0f}" if elapsed is not None else f"{'':>12}"
        print(f"{name:<24} {colors:>7} {value:8.2f} {timing}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes an uncompressed bitmap file of the given size and depth (8 or 24 bits) with a patterned image."""
import struct
import sys


def main():
    path, width, height, bits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    line = ((width * bits + 31) // 32) * 4
    colors = 256 if bits == 8 else 0
    off = 54 + 4 * colors
    size = off + line * height
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", size, 0, 0, off))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 2835, 2835, colors, 0))
        f.write(bytes(b for i in range(colors) for b in (i, 255 - i, (i * 7) & 255, 0)))
        row = bytes((x * 3 + (x >> 5)) & 255 for x in range(line))
        for y in range(height):
            f.write(row[y % 7:] + row[: y % 7])


if __name__ == "__main__":
    main()

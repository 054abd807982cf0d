#!/usr/bin/env python3
"""The library's PNG and JPEG readers against Pillow's decode of the same files.

compare_decoders.py IMAGE_DUMP ZVDIB PNGSUITE_DIR [BMPSUITE_DIR]

Every PNG of the suites is read by image_dump and by Pillow: where Pillow reads it, the held image must
give every pixel the same colour and the same transparency (alpha below 128), palette files their indices,
and the depth the reader documents. 16-bit files are compared within 1, since Pillow keeps only the high
byte of 16-bit colour samples where the library rounds. JPEG files made here by Pillow (colour, grey,
progressive) must match Pillow's decode exactly: both decode with the same libjpeg-turbo. Crafted damaged
files, JPEGs too whose damage libjpeg only warns about, must be refused with one line naming the cause, and
never crash. The BMP Suite's bitmaps with an
alpha channel must be held with the same transparent pixels as Pillow's alpha shows, and a bitmap whose
alpha is all 0 with none.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

DUMP, ZVDIB, SUITE = sys.argv[1:4]
BMPSUITE = sys.argv[4] if len(sys.argv) > 4 else None
failures = []


def fail(name, text):
    failures.append(f"{name}: {text}")


def dump(path):
    run = subprocess.run([DUMP, path], capture_output=True, text=True)
    if run.returncode < 0:
        return None, f"killed by signal {-run.returncode}"
    if run.returncode != 0:
        return None, run.stdout.strip()
    lines = run.stdout.splitlines()
    w, h, bits, used, tindex, hasmask = map(int, lines[0].split())
    table = [tuple(map(int, l.split())) for l in lines[1:1 + used]]
    pixels = [tuple(map(int, l.split())) for l in lines[1 + used:]]
    return dict(w=w, h=h, bits=bits, table=table, tindex=tindex, mask=hasmask, pixels=pixels), None


def png_header(path):
    with open(path, "rb") as f:
        data = f.read(33)
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return depth, ctype


def expected_bits(depth, ctype):
    if ctype == 3 or (ctype == 0 and depth <= 8):
        return 4 if depth == 2 else depth
    return 8 if ctype in (0, 4) else 24


def compare_png(path, name, damaged):
    held, error = dump(path)
    if damaged:  # read or refused in one line, as long as nothing crashes
        if held is None and not error.startswith("error"):
            fail(name, error)
        return
    try:
        im = Image.open(path)
        im.load()
    except Exception:
        if held is None and error.startswith("error"):
            return
        if held is None:
            fail(name, error)
        return  # Pillow refuses it; the library may read it
    if held is None:
        fail(name, f"refused, Pillow reads it: {error}")
        return
    depth, ctype = png_header(path)
    if held["bits"] != expected_bits(depth, ctype):
        fail(name, f"held at {held['bits']} bits")
    if (held["w"], held["h"]) != im.size:
        fail(name, "size differs")
        return
    deep = depth == 16
    if im.mode in ("I", "I;16", "I;16B"):
        values = list(im.getdata())
        trns = im.info.get("transparency")
        expect = [((v * 255 + 32767) // 65535,) * 3 + (0 if v == trns else 255,) for v in values]
        deep = False  # the 16-bit samples are known exactly
    elif im.mode in ("1", "L") and ctype == 0 and "transparency" in im.info:
        # Pillow compares the tRNS grey of a 1-, 2- or 4-bit file with the values it has scaled to 8 bits.
        trns = im.info["transparency"] * 255 // ((1 << depth) - 1)
        expect = [(v, v, v, 0 if v == trns else 255) for v in im.convert("L").getdata()]
    else:
        expect = list(im.convert("RGBA").getdata())
    indices = list(im.getdata()) if im.mode == "P" else None
    tolerance = 1 if deep else 0
    for i, (r, g, b, index, t) in enumerate(held["pixels"]):
        er, eg, eb, ea = expect[i]
        if indices is not None and index >= len(held["table"]):
            er, eg, eb = 0, 0, 0  # past the palette: black, where Pillow makes up a grey
        if max(abs(r - er), abs(g - eg), abs(b - eb)) > tolerance:
            fail(name, f"pixel {i}: {(r, g, b)} against {(er, eg, eb)}")
            return
        if not (deep and ea in (127, 128)) and t != (ea < 128):
            fail(name, f"pixel {i}: transparency {t} against alpha {ea}")
            return
        if indices is not None and index != indices[i]:
            fail(name, f"pixel {i}: index {index} against {indices[i]}")
            return


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def crafted_png(width, height, rows):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def packed_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in samples)
    if depth == 8:
        return bytes(samples)
    bits = "".join(format(v, f"0{depth}b") for v in samples)
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def png_of(width, height, depth, ctype, pixels, interlaced, extra=b""):
    """A PNG of the rows of sample tuples in pixels, unfiltered, interlaced or not."""
    if interlaced:
        passes = [[row[x0::dx] for row in pixels[y0::dy]] for x0, y0, dx, dy in ADAM7]
    else:
        passes = [pixels]
    data = b"".join(b"\0" + packed_row([v for p in row for v in p], depth)
                    for rows in passes if rows and rows[0] for row in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, ctype, 0, 0, int(interlaced))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(data)) +
            chunk(b"IEND", b""))


def compare_interlaced(name, width, height, depth, ctype, extra=b""):
    """An interlaced file of odd size must hold what the same pixels give without interlacing, and what
    Pillow reads."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    top = (1 << depth) - 1
    pixels = [[tuple((x * 7 + y * 13 + c * 5 + x * y) % (top + 1) for c in range(channels))
               for x in range(width)] for y in range(height)]
    held = []
    for interlaced in (True, False):
        with tempfile.NamedTemporaryFile(suffix=".png", delete=False) as f:
            f.write(png_of(width, height, depth, ctype, pixels, interlaced, extra))
        held.append(dump(f.name)[0])
        if interlaced:
            compare_png(f.name, name, False)
        os.unlink(f.name)
    if held[0] is None or held[0] != held[1]:
        fail(name, "the interlaced file holds other pixels than the same pixels without interlacing")


def expect_refusal(name, data, cause):
    with tempfile.NamedTemporaryFile(suffix=".img", delete=False) as f:
        f.write(data)
    held, error = dump(f.name)
    os.unlink(f.name)
    if held is not None:
        fail(name, "read, must be refused")
    elif not error.startswith("error EZvDIBInvalidDIB: ") or cause not in error or "\n" in error:
        fail(name, f"refused with {error!r}, not one line naming {cause!r}")


def compare_jpeg(name, im, **options):
    buffer = io.BytesIO()
    im.save(buffer, "JPEG", **options)
    data = buffer.getvalue()
    with tempfile.NamedTemporaryFile(suffix=".jpg", delete=False) as f:
        f.write(data)
    held, error = dump(f.name)
    os.unlink(f.name)
    if held is None:
        fail(name, error)
        return data
    decoded = Image.open(io.BytesIO(data))
    if held["bits"] != (8 if decoded.mode == "L" else 24):
        fail(name, f"held at {held['bits']} bits")
    expect = list(decoded.convert("RGB").getdata())
    got = [p[:3] for p in held["pixels"]]
    if got != expect:
        fail(name, "pixels differ from libjpeg's decode")
    return data


def main():
    names = []
    for folder in ("basic", "testpngs", "testpngs/badpal", "testpngs/png-3", "testpngs/crashers"):
        directory = os.path.join(SUITE, folder)
        names += [os.path.join(directory, n) for n in sorted(os.listdir(directory)) if n.endswith(".png")]
    for path in names:
        compare_png(path, os.path.relpath(path, SUITE), "crashers" in path)

    # Crafted PNGs: truncated, a bad CRC, dimensions beyond the pixel limit and beyond 2^31 - 1.
    good = crafted_png(4, 3, b"".join(b"\0" + bytes(range(12)) for _ in range(3)))
    expect_refusal("truncated.png", good[:-20], "ends early")
    broken = bytearray(good)
    broken[40] ^= 0xFF  # in the IDAT data, under its CRC
    expect_refusal("badcrc.png", bytes(broken), "PNG: ")
    expect_refusal("huge.png", crafted_png(100000, 100000, b"\0"), "Too Many Pixels")
    expect_refusal("widest.png", crafted_png(0x80000000, 1, b"\0"), "PNG: ")

    # Interlaced files whose passes end inside a byte, or are empty, at every depth below 8 and beyond.
    for width, height in ((1, 1), (5, 3), (13, 9), (33, 2)):
        for depth in (1, 2, 4, 8):
            palette = chunk(b"PLTE", bytes(i % 256 for i in range(3 << depth))) + chunk(b"tRNS", b"\xff\x00")
            compare_interlaced(f"interlaced {width}x{height} palette {depth}", width, height, depth, 3, palette)
            compare_interlaced(f"interlaced {width}x{height} grey {depth}", width, height, depth, 0,
                               chunk(b"tRNS", b"\0\1"))
        compare_interlaced(f"interlaced {width}x{height} RGB 8", width, height, 8, 2)
        compare_interlaced(f"interlaced {width}x{height} RGBA 8", width, height, 8, 6)
        compare_interlaced(f"interlaced {width}x{height} grey+alpha 16", width, height, 16, 4)

    # JPEG: colour, grey, progressive, CMYK and truncated.
    gradient = Image.new("RGB", (37, 23))
    gradient.putdata([(x * 7 % 256, y * 11 % 256, (x * y) % 256) for y in range(23) for x in range(37)])
    baseline = compare_jpeg("colour.jpg", gradient, quality=90)
    compare_jpeg("grey.jpg", gradient.convert("L"))
    colour = compare_jpeg("progressive.jpg", gradient, progressive=True)
    compare_jpeg("subsampled.jpg", gradient, subsampling=2)
    cmyk = io.BytesIO()
    gradient.convert("CMYK").save(cmyk, "JPEG")
    expect_refusal("cmyk.jpg", cmyk.getvalue(), "JPEG: CMYK")
    expect_refusal("truncated.jpg", colour[: len(colour) // 2], "JPEG: the file ends early")
    # Damage that libjpeg papers over with a warning: the scan cut short by the end marker, and bytes
    # between the scan and that marker.
    scan = baseline.index(b"\xff\xda")
    expect_refusal("cut-scan.jpg", baseline[: (scan + len(baseline)) // 2] + b"\xff\xd9",
                   "JPEG: Corrupt JPEG data: premature end of data segment")
    expect_refusal("extraneous.jpg", baseline[:-2] + b"\x00\x01\x02\xff\xd9", "JPEG: Corrupt JPEG data: ")

    if BMPSUITE:
        for folder in ("g", "q"):
            directory = os.path.join(BMPSUITE, folder)
            for n in sorted(os.listdir(directory)):
                path = os.path.join(directory, n)
                try:
                    im = Image.open(path)
                    im.load()
                except Exception:
                    continue
                held, error = dump(path)
                with open(path, "rb") as f:
                    bitcount = struct.unpack("<H", f.read(30)[28:30])[0]
                if held is None or bitcount == 16:
                    continue  # Pillow keeps no alpha of a 16-bit bitmap
                alpha = [a for (_, _, _, a) in im.convert("RGBA").getdata()] if im.mode == "RGBA" else None
                if alpha is not None and not any(alpha):
                    alpha = None  # an unused alpha channel
                expected = [int(a < 128) for a in alpha] if alpha else [0] * len(held["pixels"])
                if [p[4] for p in held["pixels"]] != expected:
                    fail(f"{folder}/{n}", "transparent pixels differ from Pillow's alpha")

    for line in failures:
        print(line)
    print(f"{len(names)} PNG files, {len(failures)} failures")
    return 1 if failures else 0


sys.exit(main())

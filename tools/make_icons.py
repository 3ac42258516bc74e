#!/usr/bin/env python3
"""Draws the Orlinde mark (a camera lens on a brand-blue tile) and writes the page's
favicon and the icon set of the Windows resources.

Outputs, relative to the repository root (or to --root):
  app/ui/favicon.png              256 x 256 RGBA PNG served with the page
  app/ui/icons/orlinde-<n>.png    n = 16, 24, 32, 48, 64, 128, 256
  app/ui/icons/orlinde.ico        all seven sizes, PNG-compressed entries, 32 bits per pixel

Every size is drawn from the same vector description (signed distances with one pixel of
anti-aliasing), so small icons stay sharp instead of being scaled down. Only the Python
standard library is used and the output is byte-for-byte reproducible.
"""

import argparse
import math
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)

INK = (0x0E, 0x1B, 0x2E)
BRAND = (0x1A, 0x56, 0xC9)
BRAND_DARK = (0x12, 0x3F, 0x96)
BRAND_LIGHT = (0xE6, 0xEE, 0xFC)
WHITE = (0xFF, 0xFF, 0xFF)


def _mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def _circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def _rounded_square(margin, radius):
    half = 0.5 - margin
    inner = half - radius

    def sdf(x, y):
        qx = abs(x - 0.5) - inner
        qy = abs(y - 0.5) - inner
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return sdf


# Layers from back to front: (shape as a signed distance in unit coordinates, colour
# as a function of the unit y coordinate, opacity).
LENS_X, LENS_Y = 0.5, 0.53
LAYERS = (
    (_rounded_square(0.03, 0.2), lambda y: _mix(BRAND, BRAND_DARK, y), 1.0),
    (_circle(LENS_X, LENS_Y, 0.335), lambda y: WHITE, 1.0),
    (_circle(LENS_X, LENS_Y, 0.25), lambda y: INK, 1.0),
    (_circle(LENS_X, LENS_Y, 0.155), lambda y: _mix((0x3A, 0x78, 0xE8), BRAND, y), 1.0),
    (_circle(LENS_X, LENS_Y, 0.07), lambda y: INK, 1.0),
    (_circle(LENS_X - 0.085, LENS_Y - 0.085, 0.045), lambda y: WHITE, 0.92),
    (_circle(0.805, 0.195, 0.042), lambda y: BRAND_LIGHT, 1.0),
)


def draw(size):
    """Returns size x size RGBA pixels as rows of bytes."""
    rows = []
    for py in range(size):
        row = bytearray()
        y = (py + 0.5) / size
        for px in range(size):
            x = (px + 0.5) / size
            r = g = b = a = 0.0  # premultiplied
            for sdf, colour, opacity in LAYERS:
                cover = min(max(0.5 - sdf(x, y) * size, 0.0), 1.0) * opacity
                if cover <= 0.0:
                    continue
                cr, cg, cb = colour(y)
                r = cr * cover + r * (1 - cover)
                g = cg * cover + g * (1 - cover)
                b = cb * cover + b * (1 - cover)
                a = cover + a * (1 - cover)
            if a > 0:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a * 255)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes). Entries hold the PNG data as it is."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return out + data


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="repository root")
    args = parser.parse_args()

    icons = os.path.join(args.root, "app", "ui", "icons")
    images = []
    for size in SIZES:
        blob = png(size, draw(size))
        images.append((size, blob))
        write(os.path.join(icons, "orlinde-%d.png" % size), blob)
    write(os.path.join(icons, "orlinde.ico"), ico(images))
    write(os.path.join(args.root, "app", "ui", "favicon.png"), images[-1][1])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the program's icon (a white key on a rounded teal square) and writes the icon set.

    tools/make_icons.py config/icons

writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (PNG images of 16, 24, 32, 48, 64 and 256 pixels)
and icon.icns (PNG images). The drawing is a few signed-distance shapes, so every size is drawn anew
with smooth edges; the output is the same on every run.
"""

import math
import pathlib
import struct
import sys
import zlib

TOP = (0x2b, 0x93, 0xb4)
BOTTOM = (0x15, 0x4a, 0x63)
KEY = (0xff, 0xff, 0xff)
ICO_SIZES = (16, 24, 32, 48, 64, 256)
# icns element types holding PNG images, by pixel size.
ICNS_TYPES = ((b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512),
              (b"ic11", 32), (b"ic12", 64), (b"ic13", 256), (b"ic14", 512))


def rounded_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def box(px, py, x0, y0, x1, y1):
    return rounded_box(px, py, (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2, 0.0)


def key_distance(x, y):
    """The key lies along the local x axis: a ring at the left, a shaft with two teeth to the right."""
    ring = abs(math.hypot(x + 0.19, y) - 0.125) - 0.05
    shaft = box(x, y, -0.03, -0.045, 0.36, 0.045)
    tooth1 = box(x, y, 0.22, 0.0, 0.275, 0.14)
    tooth2 = box(x, y, 0.305, 0.0, 0.36, 0.11)
    return min(ring, shaft, tooth1, tooth2)


def coverage(distance, size):
    return min(max(0.5 - distance * size, 0.0), 1.0)


def draw(size):
    """RGBA rows, top row first."""
    rows = []
    c = math.sqrt(0.5)
    for j in range(size):
        v = (j + 0.5) / size
        t = v
        bg = tuple(TOP[k] + (BOTTOM[k] - TOP[k]) * t for k in range(3))
        row = bytearray()
        for i in range(size):
            u = (i + 0.5) / size
            a_bg = coverage(rounded_box(u, v, 0.5, 0.5, 0.47, 0.47, 0.2), size)
            # Rotate into the key's frame: the shaft runs from top left to bottom right.
            dx, dy = u - 0.5, v - 0.5
            lx = (dx + dy) * c - 0.015
            ly = (dy - dx) * c
            a_key = coverage(key_distance(lx, ly), size) * a_bg
            alpha = a_key + a_bg * (1.0 - a_key)
            if alpha <= 0.0:
                row += b"\0\0\0\0"
                continue
            rgb = [(KEY[k] * a_key + bg[k] * a_bg * (1.0 - a_key)) / alpha for k in range(3)]
            row += bytes(round(min(max(x, 0.0), 255.0)) for x in rgb) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + r for r in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An icon directory of PNG images (a width or height of 256 is written as 0)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return head + entries + data


def icns(elements):
    body = b"".join(kind + struct.pack(">I", 8 + len(image)) + image for kind, image in elements)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main(argv):
    if len(argv) != 1:
        print("usage: make_icons.py OUTPUT_FOLDER", file=sys.stderr)
        return 2
    out = pathlib.Path(argv[0])
    out.mkdir(parents=True, exist_ok=True)
    sizes = sorted(set(ICO_SIZES) | {s for _, s in ICNS_TYPES} | {128})
    images = {s: png(s, draw(s)) for s in sizes}
    (out / "32x32.png").write_bytes(images[32])
    (out / "128x128.png").write_bytes(images[128])
    (out / "128x128@2x.png").write_bytes(images[256])
    (out / "icon.ico").write_bytes(ico([(s, images[s]) for s in ICO_SIZES]))
    (out / "icon.icns").write_bytes(icns([(kind, images[s]) for kind, s in ICNS_TYPES]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Draws the launcher's icon and writes it as an .ico file.

The mark is a launch chevron on a rounded square, drawn anew at each size so
that it still reads at 16 pixels. Six images, 256 to 16 pixels, 32 bits per
pixel; the three large ones are stored PNG-compressed, the small ones as
bitmaps. Same script, same bytes.

Usage: draw_icon.py OUTPUT.ico
"""
import math
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from velmarode_launcher.launcher import ico_format  # noqa: E402

TOP = (0x3B, 0x5B, 0xDB)     # gradient of the square, top to bottom
BOTTOM = (0x1C, 0x2F, 0x8A)
MARK = (0xFF, 0xFF, 0xFF)


def rounded_square_distance(x, y, inset, radius):
    """Signed distance to a rounded square over the unit square."""
    half = 0.5 - inset - radius
    qx = abs(x - 0.5) - half
    qy = abs(y - 0.5) - half
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def chevron_distance(x, y, half_width):
    top, tip, bottom = (0.39, 0.29), (0.65, 0.50), (0.39, 0.71)
    return min(segment_distance(x, y, *top, *tip), segment_distance(x, y, *tip, *bottom)) - half_width


def render(size):
    """RGBA rows, top row first, straight alpha."""
    samples = 8 if size <= 48 else 4
    # Small sizes get a relatively bolder mark and a thinner margin.
    inset = 0.5 / size if size <= 32 else 1.0 / 16
    half_width = 0.075 if size <= 32 else 0.06
    radius = 0.2
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            square = mark = 0
            for sy in range(samples):
                y = (py + (sy + 0.5) / samples) / size
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    if rounded_square_distance(x, y, inset, radius) <= 0:
                        square += 1
                        if chevron_distance(x, y, half_width) <= 0:
                            mark += 1
            alpha = square / (samples * samples)
            if square == 0:
                row += bytes(4)
                continue
            t = (py + 0.5) / size
            cover = mark / square
            colour = [
                round((TOP[i] * (1 - t) + BOTTOM[i] * t) * (1 - cover) + MARK[i] * cover) for i in range(3)
            ]
            row += bytes(colour + [round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    """A PNG of RGBA rows, each row's filter chosen by the smallest sum of
    magnitudes: the committed icon's bytes, which the launcher's image
    carries, stay as they were drawn."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        up = bytes((row[i] - previous[i]) & 0xFF for i in range(len(row)))
        sub = bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(row)))
        kind, body = min([(0, row), (1, sub), (2, up)], key=lambda c: sum(b if b < 128 else 256 - b for b in c[1]))
        raw.append(kind)
        raw += body
        previous = row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits a channel, RGBA
    return (ico_format.PNG_SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def encode(size, rows):
    return png(size, rows) if size in ico_format.PNG_SIZES else ico_format.bitmap(size, rows)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [(size, encode(size, render(size))) for size in ico_format.SIZES]
    with open(sys.argv[1], "wb") as out:
        out.write(ico_format.write(images))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the program's icon, res/tresqual.png: 32 x 32 pixels in 16 colours (one of them
transparent). A source on the left relays one stream along three lines to three scoreboards
on the right. Run it from anywhere; it writes the PNG next to itself. Standard library only."""

import os
import struct
import zlib

SIZE = 32

PALETTE = [
    (0, 0, 0),         # 0 transparent
    (20, 24, 36),      # 1 outline
    (44, 52, 74),      # 2 board body
    (150, 160, 180),   # 3 board rim
    (60, 200, 90),     # 4 digit green
    (170, 255, 120),   # 5 digit highlight
    (235, 120, 20),    # 6 source orange
    (160, 70, 10),     # 7 source shade
    (255, 210, 80),    # 8 source highlight
    (120, 190, 255),   # 9 stream light
    (40, 110, 200),    # 10 stream dark
    (255, 255, 255),   # 11 white
    (90, 100, 120),    # 12 grey
    (200, 40, 40),     # 13 red (unused)
    (0, 80, 40),       # 14 dark green (unused)
    (230, 230, 230),   # 15 light grey (unused)
]

pixels = [[0] * SIZE for _ in range(SIZE)]


def put(x, y, colour):
    if 0 <= x < SIZE and 0 <= y < SIZE:
        pixels[y][x] = colour


def line(x0, y0, x1, y1, colour):
    """Bresenham's line from (x0, y0) to (x1, y1)."""
    dx, dy = abs(x1 - x0), -abs(y1 - y0)
    sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
    err = dx + dy
    while True:
        put(x0, y0, colour)
        if x0 == x1 and y0 == y1:
            return
        e2 = 2 * err
        if e2 >= dy:
            err += dy
            x0 += sx
        if e2 <= dx:
            err += dx
            y0 += sy


# The stream: three lines from the source to the boards, a dark edge under a light core.
for target_y in (6, 16, 26):
    line(11, 17, 20, target_y + 1, 10)
    line(11, 16, 20, target_y, 9)

# The source: a shaded disc with an outline.
cx, cy, r = 7, 16, 6
for y in range(SIZE):
    for x in range(SIZE):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if d2 <= r * r:
            put(x, y, 1)
        if d2 <= (r - 1) ** 2:
            put(x, y, 7 if (x - cx) + (y - cy) > 2 else 6)
put(5, 13, 8)
put(6, 13, 8)
put(5, 14, 8)

# The scoreboards: dark boards in a light rim, each showing two green zeros.
for top in (2, 12, 22):
    for y in range(top, top + 9):
        for x in range(19, 31):
            edge = y in (top, top + 8) or x in (19, 30)
            put(x, y, 1 if edge else 2)
    for x in range(20, 30):
        put(x, top + 1, 3)
    for digit_left in (21, 26):
        for y in range(top + 3, top + 7):
            put(digit_left, y, 4)
            put(digit_left + 2, y, 4)
        put(digit_left + 1, top + 3, 5)
        put(digit_left + 1, top + 6, 4)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png():
    # 4 bits per pixel, two pixels a byte, each row led by filter type 0.
    raw = b"".join(
        b"\x00" + bytes((row[i] << 4) | row[i + 1] for i in range(0, SIZE, 2)) for row in pixels
    )
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0)
    palette = b"".join(bytes(c) for c in PALETTE)
    alpha = bytes([0] + [255] * (len(PALETTE) - 1))
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"PLTE", palette)
        + chunk(b"tRNS", alpha)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "tresqual.png"), "wb") as out:
    out.write(png())

#!/usr/bin/env python3
"""Draws the suite's icons and the logo bitmap as PNG files.

The PNGs in this folder are the sources the bundles are built from; this
script is how they were made. Run it from anywhere to redraw them.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(name, width, height, pixels, alpha):
    """pixels: rows of (r, g, b, a) tuples."""
    colour_type = 6 if alpha else 2
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for r, g, b, a in row:
            raw += bytes((r, g, b, a)) if alpha else bytes((r, g, b))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(png)


CLEAR = (0, 0, 0, 0)
OUTLINE = (40, 40, 48, 255)
PAPER = (250, 250, 250, 255)


def printer(size, body, status=None):
    """A printer seen from the front: paper on top, a body, a tray; an
    optional status dot in the lower right corner."""
    s = size / 16.0
    img = [[CLEAR] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                if 0 <= x < size and 0 <= y < size:
                    img[y][x] = colour

    fill(4, 1, 12, 6, OUTLINE)
    fill(5, 2, 11, 6, PAPER)
    fill(1, 6, 15, 12, OUTLINE)
    fill(2, 7, 14, 11, body)
    fill(3, 11, 13, 14, OUTLINE)
    fill(4, 12, 12, 13, PAPER)
    if status is not None:
        cx, cy, r = 12.5 * s, 12.5 * s, 3.2 * s
        for y in range(size):
            for x in range(size):
                d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
                if d <= r:
                    img[y][x] = OUTLINE if d > r - max(1.0, s) else status
    return img


def logo(width, height):
    """The main window's banner: a quill over a line, on the grey that the
    window treats as transparent."""
    grey = (192, 192, 192, 255)
    ink = (24, 52, 120, 255)
    img = [[grey] * width for _ in range(height)]
    for x in range(8, width - 8):
        for y in range(height - 7, height - 5):
            img[y][x] = ink
    for i in range(20):
        x0, y = 20 + i * 2, height - 8 - i
        for x in range(x0 - 6 + i // 4, x0 + 1):
            if 0 <= y < height and 0 <= x < width:
                img[y][x] = ink
    return img


ICONS = {
    "quillon": ((60, 100, 190, 255), None),
    "printer": ((150, 150, 160, 255), None),
    "status1": ((150, 150, 160, 255), (40, 180, 60, 255)),
    "status2": ((150, 150, 160, 255), (240, 200, 30, 255)),
    "status3": ((150, 150, 160, 255), (210, 40, 40, 255)),
}

if __name__ == "__main__":
    for name, (body, status) in ICONS.items():
        for size in (16, 32):
            write_png(f"{name}-{size}.png", size, size, printer(size, body, status), alpha=True)
    write_png("logo.png", 96, 32, logo(96, 32), alpha=False)

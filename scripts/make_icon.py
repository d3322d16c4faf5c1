#!/usr/bin/env python3
"""Draws the program icon and writes resources/velumar.ico and resources/velumar.png.

The picture: three spreadsheet sheets on the left, an arrow, and the one green
workbook on the right that gathers them. The .ico holds one 32 x 32 image of
8 bits per pixel (a 256-colour palette) with a 1-bit transparency mask; the
.png is the same picture for desktops that want one.

Run it from anywhere; it writes next to itself in ../resources.
"""

import pathlib
import struct
import zlib

SIZE = 32

# Palette entries by name; index 0 is black and also serves the transparent
# pixels (the AND mask hides them).
NAMED = {
    "clear": (0, 0, 0),
    "outline": (64, 64, 64),
    "paper": (255, 255, 255),
    "grid": (192, 200, 208),
    "head1": (70, 120, 200),
    "head2": (230, 140, 40),
    "head3": (150, 90, 190),
    "arrow": (220, 60, 40),
    "arrowdark": (150, 30, 20),
    "cover": (40, 150, 70),
    "coverlight": (90, 190, 110),
    "spine": (20, 90, 40),
    "pages": (236, 232, 216),
}


def palette():
    """The named colours first, then a 6x6x6 cube and greys up to 256 entries."""
    colours = list(NAMED.values())
    levels = (0, 51, 102, 153, 204, 255)
    for r in levels:
        for g in levels:
            for b in levels:
                colours.append((r, g, b))
    grey = 8
    while len(colours) < 256:
        colours.append((grey, grey, grey))
        grey = (grey + 10) % 256
    return colours[:256]


INDEX = {name: i for i, name in enumerate(NAMED)}


def draw():
    """Returns the picture as rows of palette-entry names (None: transparent)."""
    px = [[None] * SIZE for _ in range(SIZE)]

    def rect(x0, y0, x1, y1, name):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = name

    def sheet(x0, y0, head):
        w, h = 12, 14
        x1, y1 = x0 + w - 1, y0 + h - 1
        rect(x0, y0, x1, y1, "outline")
        rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, "paper")
        rect(x0 + 1, y0 + 1, x1 - 1, y0 + 2, head)
        for y in range(y0 + 5, y1, 3):
            rect(x0 + 1, y, x1 - 1, y, "grid")
        for x in (x0 + 4, x0 + 8):
            rect(x, y0 + 3, x, y1 - 1, "grid")

    # Three sheets, back to front.
    sheet(0, 1, "head3")
    sheet(2, 5, "head2")
    sheet(4, 9, "head1")

    # The workbook: spine, cover, page edges, and a sheet on its cover.
    rect(20, 4, 31, 29, "outline")
    rect(21, 5, 22, 28, "spine")
    rect(23, 5, 30, 27, "cover")
    rect(23, 28, 30, 28, "pages")
    rect(31, 6, 31, 28, "pages")
    rect(24, 6, 29, 6, "coverlight")
    rect(24, 8, 29, 13, "paper")
    rect(24, 10, 29, 10, "grid")
    rect(24, 12, 29, 12, "grid")
    rect(26, 8, 26, 13, "grid")

    # The arrow that carries the sheets into the book, its head over the spine.
    rect(16, 14, 19, 17, "arrow")
    rect(16, 18, 19, 18, "arrowdark")
    for i in range(5):
        rect(20 + i, 11 + i, 20 + i, 20 - i, "arrow")
        px[21 - i][20 + i] = "arrowdark"
    return px


def ico_bytes(px, colours):
    """One-image .ico: BITMAPINFOHEADER, 256 RGBQUADs, XOR rows, AND rows."""
    xor = bytearray()
    mask = bytearray()
    for row in reversed(px):  # bottom-up
        xor.extend(INDEX[p] if p else 0 for p in row)
        bits = 0
        for x, p in enumerate(row):
            if p is None:
                bits |= 1 << (31 - x)
        mask.extend(struct.pack(">I", bits))  # 32 px = 4 bytes, already aligned
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in colours)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0,
                         len(xor) + len(mask), 0, 0, 256, 0)
    image = header + pal + bytes(xor) + bytes(mask)
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return icondir + entry + image


def png_bytes(px, colours):
    """The same picture as a 32-bit RGBA PNG."""
    raw = bytearray()
    for row in px:
        raw.append(0)  # filter: none
        for p in row:
            if p is None:
                raw.extend((0, 0, 0, 0))
            else:
                r, g, b = colours[INDEX[p]]
                raw.extend((r, g, b, 255))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    out = pathlib.Path(__file__).resolve().parent.parent / "resources"
    px = draw()
    colours = palette()
    (out / "velumar.ico").write_bytes(ico_bytes(px, colours))
    (out / "velumar.png").write_bytes(png_bytes(px, colours))


if __name__ == "__main__":
    main()

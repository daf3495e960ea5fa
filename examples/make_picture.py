"""Draws levels.png, the README's picture of what a level does.

The sample image and its enhancement at levels 1, 5 and 9 by the built tool,
in a 2 x 2 grid, each labelled, and below them a magnified crop of the same
edge from each of the four. The PNG is written by hand with zlib, so the
script needs nothing beyond Python itself.

usage: python3 examples/make_picture.py EDGEBOOST [output.png]
"""
import os
import re
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
LEVELS = (1, 5, 9)
GAP = 8
# The rim of the soft light disc: where the enhancement shows best.
CROP_X, CROP_Y, CROP_W, CROP_H, ZOOM = 140, 76, 60, 40, 4

# A 5 x 7 font for the labels, one string of five columns a row.
GLYPHS = {
    "i": ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."],
    "n": [".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#"],
    "p": [".....", ".....", "####.", "#...#", "####.", "#....", "#...."],
    "u": [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
    "t": [".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "v": [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "1": ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "5": ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    "9": [".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."],
    " ": ["....."] * 7,
}


def read_pgm(data):
    """Width, height and rows of an 8-bit raw PGM image."""
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height, maxval = map(int, m.groups())
    assert maxval < 256, "an 8-bit image"
    raster = data[m.end():]
    return width, height, [bytearray(raster[y * width:(y + 1) * width]) for y in range(height)]


def enhance(tool, path, level):
    return read_pgm(subprocess.run([tool, "-%d" % level, path], stdout=subprocess.PIPE, check=True).stdout)


def label(canvas, x0, y0, text, scale=2):
    """White text on a black box at (x0, y0)."""
    width = (6 * len(text) + 3) * scale
    for y in range(y0, y0 + 10 * scale):
        canvas[y][x0:x0 + width] = bytes(width)
    for i, ch in enumerate(text):
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "#":
                    x = x0 + (2 + 6 * i + col) * scale
                    y = y0 + (2 + row) * scale
                    for dy in range(scale):
                        canvas[y + dy][x:x + scale] = b"\xff" * scale


def compose(images):
    """The four images in a grid, labelled, with the magnified crops below."""
    width, height = images[0][1][0], images[0][1][1]
    crop_w, crop_h = CROP_W * ZOOM, CROP_H * ZOOM
    total_w = 2 * width + GAP
    total_h = 2 * height + GAP + GAP + crop_h
    canvas = [bytearray(b"\xff" * total_w) for _ in range(total_h)]
    crop_gap = (total_w - 4 * crop_w) // 3
    for i, (name, (_, _, rows)) in enumerate(images):
        x0, y0 = (i % 2) * (width + GAP), (i // 2) * (height + GAP)
        for y, row in enumerate(rows):
            canvas[y0 + y][x0:x0 + width] = row
        label(canvas, x0 + 4, y0 + 4, name)
        cx, cy = i * (crop_w + crop_gap), 2 * height + 2 * GAP
        for y in range(crop_h):
            source = rows[CROP_Y + y // ZOOM][CROP_X:CROP_X + CROP_W]
            canvas[cy + y][cx:cx + crop_w] = bytes(v for v in source for _ in range(ZOOM))
        label(canvas, cx + 4, cy + 4, name)
    return total_w, total_h, canvas


def png(width, height, rows):
    """An 8-bit grayscale PNG of the rows."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    tool = sys.argv[1]
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "levels.png")
    sample = os.path.join(HERE, "sample.pgm")
    with open(sample, "rb") as f:
        images = [("input", read_pgm(f.read()))]
    images += [("level %d" % level, enhance(tool, sample, level)) for level in LEVELS]
    with open(output, "wb") as f:
        f.write(png(*compose(images)))


if __name__ == "__main__":
    main()

"""Draws examples/sample.pgm, the picture the README enhances.

A smooth diagonal gradient carries soft-edged discs, a ring pattern whose
rings get finer towards the edge, a row of bars that narrow from left to
right, and a fine checkerboard, so that enhancement visibly sharpens edges and
detail. Deterministic: the same bytes on every run.

usage: python3 examples/make_sample.py [output]
"""
import math
import sys

WIDTH, HEIGHT = 480, 320


def smoothstep(edge0, edge1, x):
    t = min(max((x - edge0) / (edge1 - edge0), 0.0), 1.0)
    return t * t * (3 - 2 * t)


def sample(x, y):
    # Background: a gentle gradient from dark top-left to light bottom-right.
    value = 60 + 110 * (x / WIDTH * 0.6 + y / HEIGHT * 0.4)

    # Soft-edged discs: light, dark and mid grey, each with a blurred rim.
    for cx, cy, r, level, softness in ((110, 100, 60, 225, 10), (230, 80, 38, 25, 5), (180, 175, 30, 150, 2)):
        inside = 1 - smoothstep(r - softness, r + softness, math.hypot(x - cx, y - cy))
        value += (level - value) * inside

    # Rings that get finer away from their centre, fading out at the rim.
    d = math.hypot(x - 380, y - 110)
    if d < 90:
        value += (128 + 90 * math.cos(d * d / 160) - value) * (1 - smoothstep(70, 90, d))

    # Bars that narrow from left to right along the bottom.
    if 250 <= y < 300 and 20 <= x < 460:
        t = (x - 20) / 440
        value = 40 + 180 * (math.sin(2 * math.pi * (2 + 30 * t) * t) > 0)

    # A fine checkerboard of 2-pixel squares.
    if 200 <= y < 236 and 300 <= x < 460:
        value = 90 if ((x // 2) + (y // 2)) % 2 else 170

    return max(0, min(255, int(round(value))))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "examples/sample.pgm"
    raster = bytes(sample(x, y) for y in range(HEIGHT) for x in range(WIDTH))
    with open(out, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (WIDTH, HEIGHT) + raster)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the product logo neon.png (256 x 256, RGBA): a dark round plate with
a neon-green ring glow and the green shield with the white "T" of the program
icon. Pure standard library:
    python3 make_logo.py [output-dir]
"""
import math
import os
import sys

from make_icons import SAMPLES, glyph_t, png_entry, shield_contains

SIZE = 256
PLATE = (12, 20, 17)
NEON = (10, 212, 127)
NEON_RIM = (8, 122, 76)
WHITE = (255, 255, 255)


def mix(a, b, t):
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


def sample(x, y):
    """Colour and coverage of one sample point in unit coordinates."""
    r = math.hypot(x - 0.5, y - 0.5)
    if r > 0.5:
        return None
    colour = PLATE
    # a neon ring near the edge, fading inwards and outwards
    ring = max(0.0, 1.0 - abs(r - 0.455) / 0.045)
    colour = mix(colour, NEON, 0.85 * ring ** 1.5)
    # a faint glow under the shield
    glow = max(0.0, 1.0 - r / 0.42)
    colour = mix(colour, NEON, 0.18 * glow)
    # the shield, scaled into the plate
    sx = 0.5 + (x - 0.5) / 0.72
    sy = 0.5 + (y - 0.5) / 0.72
    if shield_contains(sx, sy):
        if glyph_t(sx, sy):
            colour = WHITE
        elif shield_contains(sx, sy, 0.10):
            colour = tuple(min(255, v * (1.08 if sx < 0.5 else 1.0)) for v in NEON)
        else:
            colour = NEON_RIM
    return colour


def render():
    rows = []
    n = SAMPLES * SAMPLES
    for j in range(SIZE):
        row = []
        for i in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0]
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    c = sample((i + (si + 0.5) / SAMPLES) / SIZE, (j + (sj + 0.5) / SAMPLES) / SIZE)
                    if c is None:
                        continue
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
                    acc[3] += 1
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                            round(255 * acc[3] / n)))
        rows.append(row)
    return rows


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(target, "neon.png")
    with open(path, "wb") as f:
        f.write(png_entry(render()))
    print("wrote", path)


if __name__ == "__main__":
    main()

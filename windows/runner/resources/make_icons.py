#!/usr/bin/env python3
"""Draws the program's icons and writes them as .ico files.

app_icon.ico        group 101: green shield with a white "T"
tray_idle.ico       group 102: muted grey shield, hollow ring (not connected)
tray_connected.ico  group 103: bright green shield with a white check mark

Every file holds 16, 24, 32, 48, 64, 128 and 256 pixel images in 32-bit
colour (BMP entries, the 256 one as PNG). Pure standard library:
    python3 make_icons.py [output-dir]
"""
import math
import os
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]
SAMPLES = 4  # supersampling per axis


def shield_contains(x, y, inset=0.0):
    """Shield shape in unit coordinates; inset shrinks it towards its middle."""
    cx, cy = 0.5, 0.52
    s = 1.0 - inset
    x = cx + (x - cx) / s
    y = cy + (y - cy) / s
    half = 0.36
    dx = abs(x - 0.5)
    if dx > half:
        return False
    top = 0.07 + 0.06 * (dx / half) ** 2
    if y < top:
        return False
    if y <= 0.55:
        return True
    t = (y - 0.55) / 0.40
    if t >= 1.0:
        return False
    return dx <= half * (1.0 - t ** 1.7)


def seg_dist(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def glyph_t(x, y):
    return (0.31 <= x <= 0.69 and 0.25 <= y <= 0.36) or (0.445 <= x <= 0.555 and 0.25 <= y <= 0.74)


def glyph_check(x, y):
    w = 0.065
    return (seg_dist(x, y, 0.30, 0.49, 0.44, 0.64) <= w) or (seg_dist(x, y, 0.44, 0.64, 0.71, 0.33) <= w)


def glyph_ring(x, y):
    r = math.hypot(x - 0.5, y - 0.46)
    return 0.11 <= r <= 0.19


STYLES = {
    "app_icon.ico": dict(rim=(8, 122, 76), body=(10, 212, 127), glyph=glyph_t),
    "tray_idle.ico": dict(rim=(88, 99, 94), body=(150, 162, 156), glyph=glyph_ring),
    "tray_connected.ico": dict(rim=(8, 122, 76), body=(10, 212, 127), glyph=glyph_check),
}


def render(size, style):
    """Returns rows of (r, g, b, a) top to bottom."""
    rim, body, glyph = style["rim"], style["body"], style["glyph"]
    rim_inset = 0.10 if size >= 32 else 0.14
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    x = (i + (si + 0.5) / SAMPLES) / size
                    y = (j + (sj + 0.5) / SAMPLES) / size
                    if not shield_contains(x, y):
                        continue
                    if glyph(x, y):
                        c = (255, 255, 255)
                    elif shield_contains(x, y, rim_inset):
                        # a soft highlight on the left half of the body
                        light = 1.08 if x < 0.5 else 1.0
                        c = tuple(min(255, v * light) for v in body)
                    else:
                        c = rim
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
                    acc[3] += 1
            n = SAMPLES * SAMPLES
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                            round(255 * acc[3] / n)))
        rows.append(row)
    return rows


def bmp_entry(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def png_entry(rows):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw += bytes(px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def write_ico(path, style):
    images = []
    for size in SIZES:
        rows = render(size, style)
        images.append((size, png_entry(rows) if size >= 256 else bmp_entry(rows)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, style in STYLES.items():
        write_ico(os.path.join(target, name), style)
        print("wrote", os.path.join(target, name))


if __name__ == "__main__":
    main()

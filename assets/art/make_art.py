#!/usr/bin/env python3
"""Draws the installer's artwork: the header bitmaps 137 to 139 (8-bit indexed Windows bitmaps
with a colour table) and the icons 128 and 140 to 143 (PNG). Run it from anywhere; it writes
next to itself. The output is committed, so the build needs no Python."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER_W, HEADER_H = 144, 29
# The button-face grey that bitmap 137 is pre-blended over (the usual light desktop theme).
FACE = (239, 239, 239)

# A 5 by 7 pixel font for the few letters the pictures need.
GLYPHS = {
    'V': ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    'A': ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    'N': ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    'T': ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    'O': ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'Q': ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    'X': ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    '-': ["00000", "00000", "00000", "01110", "00000", "00000", "00000"],
    '7': ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    '0': ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    ' ': ["00000"] * 7,
}


def text_mask(text, scale):
    """Pixels covered by `text` drawn with the 5x7 font at `scale`, as a set of (x, y)."""
    cells = set()
    for i, ch in enumerate(text):
        for gy, row in enumerate(GLYPHS[ch]):
            for gx, bit in enumerate(row):
                if bit == '1':
                    for dy in range(scale):
                        for dx in range(scale):
                            cells.add(((i * 6 + gx) * scale + dx, gy * scale + dy))
    return cells


def write_bmp8(path, width, height, palette, pixels):
    """An uncompressed 8-bit bottom-up bitmap; `pixels` is a list of rows, top row first."""
    stride = (width + 3) // 4 * 4
    body = bytearray()
    for row in reversed(pixels):
        body += bytes(row) + b"\0" * (stride - width)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(body), 2835, 2835, len(palette), 0)
    with open(path, "wb") as f:
        f.write(header + info + table + body)


def write_png(path, width, height, rgba):
    """An 8-bit RGBA PNG; `rgba` is a list of rows of (r, g, b, a)."""
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rgba)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def header(scale=1):
    """Colour indexes and opacities of the header: a blue ribbon with soft ends carrying the
    maker's name, and a small printer mark on the left. `scale` 2 draws the same picture with
    twice the pixels in each direction, for screens at 2x: the ribbon is evaluated at the finer
    pixel centres and the mark and letters are drawn at twice their size, never stretched."""
    # Palette: 0..127 a blue ramp (dark to light), 128..191 a grey ramp, 250 white, 251 orange.
    palette = [(0, 0, 0)] * 256
    for i in range(128):
        t = i / 127
        palette[i] = (int(12 + 60 * t), int(54 + 110 * t), int(120 + 115 * t))
    for i in range(64):
        v = int(70 + 150 * i / 63)
        palette[128 + i] = (v, v, v)
    palette[250] = (255, 255, 255)
    palette[251] = (240, 140, 30)

    width, height = HEADER_W * scale, HEADER_H * scale
    color = [[0] * width for _ in range(height)]
    alpha = [[0] * width for _ in range(height)]
    letters = text_mask("VANTOR", 2 * scale)
    model = text_mask("QX-70", scale)
    for py in range(height):
        for px in range(width):
            # The pixel centre in 1x units (at scale 1 exactly the pixel's own coordinates).
            x = (px + 0.5) / scale - 0.5
            y = (py + 0.5) / scale - 0.5
            # Ribbon: a band from x=30 to the right edge, rounded on the left, fading out right.
            cy = (y - 14) / 12.0
            dx = x - 40
            inside = 1.0 - max(0.0, abs(cy) - 0.85) / 0.15 if abs(cy) < 1 else 0.0
            if dx < 0:
                inside *= max(0.0, 1.0 - math.hypot(dx / 11.0, cy) ** 8)
            fade = 1.0 if x < 118 else max(0.0, 1.0 - (x - 118) / 26.0)
            a = max(0.0, min(1.0, inside)) * fade
            shade = int(127 * (1 - (y / (HEADER_H - 1))) * 0.7 + 20 + 30 * (x / HEADER_W))
            color[py][px] = min(127, shade)
            alpha[py][px] = int(round(255 * a))
            # Printer mark: a grey body with a white sheet coming out of it (whole 1x cells).
            cx, cyy = px // scale, py // scale
            if 5 <= cx <= 26 and 11 <= cyy <= 22:
                color[py][px] = 128 + int(50 * (22 - y) / 11)
                alpha[py][px] = 255
            if 9 <= cx <= 22 and 4 <= cyy <= 13:
                color[py][px] = 250
                alpha[py][px] = 255
            if 10 <= cx <= 21 and cyy == 16:
                color[py][px] = 251
    for (lx, ly) in letters:
        x, y = 48 * scale + lx, 5 * scale + ly
        if 0 <= x < width and 0 <= y < height:
            color[y][x] = 250
    for (lx, ly) in model:
        x, y = 11 * scale + lx, 5 * scale + ly
        if 0 <= x < width and 0 <= y < height and lx < 12 * scale:
            color[y][x] = 20
    return palette, color, alpha


def supersampled(size, paint, samples=4):
    """RGBA rows of a `size` square picture; `paint(x, y)` gives (r, g, b, a) in 0..1 units."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = paint((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            a = acc[3] / n
            if a > 0:
                px = (int(255 * acc[0] / acc[3] + 0.5), int(255 * acc[1] / acc[3] + 0.5),
                      int(255 * acc[2] / acc[3] + 0.5), int(255 * a + 0.5))
            else:
                px = (0, 0, 0, 0)
            row.append(px)
        rows.append(row)
    return rows


def rounded_box(u, v, x0, y0, x1, y1, r):
    qx = max(x0 + r - u, 0, u - (x1 - r))
    qy = max(y0 + r - v, 0, v - (y1 - r))
    return math.hypot(qx, qy) <= r and x0 <= u <= x1 and y0 <= v <= y1


def printer_paint(arrow_y=None, chip=False):
    """A printer pictogram; an optional green arrow whose tip is at `arrow_y` (0..1, downwards)."""
    def paint(u, v):
        if arrow_y is not None:
            # Arrow: a shaft and a head pointing down into the printer's top.
            tip = arrow_y
            if abs(u - 0.5) < 0.07 and tip - 0.30 <= v <= tip - 0.12:
                return (0.15, 0.65, 0.25, 1)
            if tip - 0.14 <= v <= tip and abs(u - 0.5) <= (tip - v) * 1.1:
                return (0.15, 0.65, 0.25, 1)
        if 0.25 <= u <= 0.75 and 0.12 <= v <= 0.45 and arrow_y is None:
            return (1, 1, 1, 1) if not (0.3 < u < 0.7 and int(v * 40) % 4 == 0 and v > 0.2) else (0.5, 0.55, 0.6, 1)
        if rounded_box(u, v, 0.08, 0.40, 0.92, 0.78, 0.07):
            if 0.2 <= u <= 0.8 and 0.58 <= v <= 0.64:
                return (0.12, 0.14, 0.18, 1)
            if chip and 0.74 <= u <= 0.84 and 0.46 <= v <= 0.52:
                return (0.2, 0.9, 0.3, 1)
            shade = 0.72 - 0.25 * (v - 0.40) / 0.38
            return (shade * 0.55, shade * 0.7, shade, 1)
        if 0.2 <= u <= 0.8 and 0.78 <= v <= 0.90:
            return (0.93, 0.93, 0.95, 1)
        return (0, 0, 0, 0)
    return paint


def message_paint(kind):
    """The message boxes' icons: stop (a red disc with a white cross), exclamation (a yellow
    triangle with a black mark) and information (a blue disc with a white i)."""
    def paint(u, v):
        du, dv = u - 0.5, v - 0.5
        if kind == "exclamation":
            # A rounded triangle, apex up.
            inside = v >= 0.08 and v <= 0.92 and abs(du) <= (v - 0.08) * 0.55
            if not inside:
                return (0, 0, 0, 0)
            if abs(du) < 0.055 and 0.30 <= v <= 0.66:
                return (0.1, 0.1, 0.1, 1)
            if math.hypot(du, v - 0.79) < 0.065:
                return (0.1, 0.1, 0.1, 1)
            edge = abs(du) > (v - 0.08) * 0.55 - 0.05 or v > 0.87
            return (0.75, 0.55, 0.05, 1) if edge else (0.98, 0.80, 0.15, 1)
        r = math.hypot(du, dv)
        if r > 0.46:
            return (0, 0, 0, 0)
        ring = r > 0.41
        if kind == "stop":
            if abs(abs(du) - abs(dv)) < 0.07 and max(abs(du), abs(dv)) < 0.22:
                return (1, 1, 1, 1)
            return (0.55, 0.08, 0.08, 1) if ring else (0.85, 0.15, 0.15, 1)
        # information
        if abs(du) < 0.055 and -0.06 <= dv <= 0.26:
            return (1, 1, 1, 1)
        if math.hypot(du, dv + 0.19) < 0.065:
            return (1, 1, 1, 1)
        return (0.08, 0.30, 0.60, 1) if ring else (0.15, 0.45, 0.85, 1)
    return paint


def main():
    palette, color, alpha = header()
    write_bmp8(os.path.join(HERE, "header_color_138.bmp"), HEADER_W, HEADER_H, palette, color)
    grey = [(i, i, i) for i in range(256)]
    write_bmp8(os.path.join(HERE, "header_alpha_139.bmp"), HEADER_W, HEADER_H, grey, alpha)
    # Bitmap 137: the same picture already blended over the button face, in a palette of its own.
    blended = []
    for y in range(HEADER_H):
        row = []
        for x in range(HEADER_W):
            a = alpha[y][x]
            r, g, b = palette[color[y][x]]
            row.append(tuple((c * a + (255 - a) * f) // 255 for c, f in zip((r, g, b), FACE)))
        blended.append(row)
    colours = sorted({px for row in blended for px in row})
    while len(colours) > 256:  # merge neighbours until the picture fits a colour table
        colours = colours[::2]
    index = {}
    for row in blended:
        for px in row:
            if px not in index:
                index[px] = min(range(len(colours)), key=lambda i: sum((a - b) ** 2 for a, b in zip(colours[i], px)))
    write_bmp8(os.path.join(HERE, "header_137.bmp"), HEADER_W, HEADER_H, colours,
               [[index[px] for px in row] for row in blended])

    # The sources 138 and 139 again for screens at 2x.
    palette2, color2, alpha2 = header(2)
    write_bmp8(os.path.join(HERE, "header_color_138@2x.bmp"), 2 * HEADER_W, 2 * HEADER_H, palette2, color2)
    write_bmp8(os.path.join(HERE, "header_alpha_139@2x.bmp"), 2 * HEADER_W, 2 * HEADER_H, grey, alpha2)

    # The message boxes' icons at 1x and 2x.
    for kind in ("stop", "exclamation", "information"):
        for size, suffix in ((48, ""), (96, "@2x")):
            write_png(os.path.join(HERE, "message_%s%s.png" % (kind, suffix)), size, size,
                      supersampled(size, message_paint(kind)))

    for size in (16, 32, 48):
        write_png(os.path.join(HERE, "icon_128_%d.png" % size), size, size,
                  supersampled(size, printer_paint(chip=True)))
    for frame in range(4):
        write_png(os.path.join(HERE, "icon_%d.png" % (140 + frame)), 48, 48,
                  supersampled(48, printer_paint(arrow_y=0.34 + 0.06 * frame, chip=frame % 2 == 1)))
        write_png(os.path.join(HERE, "icon_%d@2x.png" % (140 + frame)), 96, 96,
                  supersampled(96, printer_paint(arrow_y=0.34 + 0.06 * frame, chip=frame % 2 == 1)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the pictures of the Star Catcher example (catcher.kvt) and writes them as
256-colour Windows bitmaps next to this script:

  catcher_sky.bmp      640 x 480 night sky over hills, run-length encoded (RLE8)
  catcher_sprites.bmp  the sprite sheet, 128 x 96, magenta (255, 0, 255) transparent:
                       row 0: the catcher, two 64 x 32 frames (lamp off / on)
                       row 1: a star, four 32 x 32 frames of its twinkle
                       row 2: a comet, two 32 x 32 frames of its tail

Both share one 256-colour table, so the game also looks right on a 256-colour display.
Everything is drawn here from simple shapes, so the example carries no outside art.
Run it again after changing a shape; the output is the same on every run."""

import math
import os
import struct
import sys

KEY = (255, 0, 255)


class Canvas:
    def __init__(self, width, height, fill):
        self.width = width
        self.height = height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def disk(self, cx, cy, r, colour):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, colour)

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def star(self, cx, cy, outer, inner, turn, colour):
        """A five-pointed star: a pixel is inside when its angle's radius allows it."""
        for y in range(int(cy - outer) - 1, int(cy + outer) + 2):
            for x in range(int(cx - outer) - 1, int(cx + outer) + 2):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                d = math.hypot(dx, dy)
                a = (math.atan2(dy, dx) - turn) % (2 * math.pi / 5)
                t = abs(a - math.pi / 5) / (math.pi / 5)  # 0 at an inner corner, 1 at a tip
                if d <= inner + (outer - inner) * t:
                    self.put(x, y, colour)


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def sky():
    c = Canvas(640, 480, (0, 0, 0))
    top, bottom = (8, 10, 40), (70, 40, 110)
    for y in range(480):
        # 48 bands, so the picture needs few colours and compresses well.
        band = lerp(top, bottom, (y // 10) / 47)
        c.pixels[y] = [band] * 640
    # Fixed "random" stars: a small linear congruential generator.
    seed = 20261215
    for _ in range(140):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        x = seed % 640
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        y = 40 + seed % 300
        c.put(x, y, (255, 255, 230) if seed % 3 else (180, 200, 255))
    # A crescent moon: the disk less a smaller one beside it, so the sky shows through.
    for y in range(60, 140):
        for x in range(500, 580):
            if (x - 540) ** 2 + (y - 100) ** 2 <= 34 ** 2 and (x - 526) ** 2 + (y - 92) ** 2 > 30 ** 2:
                c.put(x, y, (250, 245, 210))
    # Two rows of hills.
    for x in range(640):
        far = int(380 + 22 * math.sin(x / 70.0) + 10 * math.sin(x / 23.0))
        near = int(420 + 18 * math.sin(x / 55.0 + 1.3) + 6 * math.sin(x / 17.0))
        for y in range(far, 480):
            c.pixels[y][x] = (34, 30, 70)
        for y in range(near, 480):
            c.pixels[y][x] = (18, 40, 40)
    c.rect(0, 458, 639, 479, (10, 24, 22))
    return c


def sprites():
    c = Canvas(128, 96, KEY)
    # Row 0: the catcher, a bowl on a small cart; frame 2 has its lamp lit.
    for frame in range(2):
        ox = frame * 64
        c.rect(ox + 6, 10, ox + 57, 13, (200, 170, 60))
        for x in range(ox + 8, ox + 56):
            depth = int(14 * math.sqrt(max(0.0, 1 - ((x - ox - 31.5) / 24.0) ** 2)))
            for y in range(14, 14 + depth):
                c.put(x, y, (150, 90, 40) if (x + y) % 6 else (120, 70, 30))
        c.disk(ox + 18, 28, 3, (60, 60, 60))
        c.disk(ox + 45, 28, 3, (60, 60, 60))
        c.disk(ox + 32, 5, 4, (255, 240, 120) if frame else (90, 90, 70))
    # Row 1: the star, turning and twinkling.
    for frame in range(4):
        ox, oy = frame * 32, 32
        glow = (255, 230, 90) if frame % 2 == 0 else (255, 250, 170)
        c.star(ox + 16, oy + 16, 14 - (frame % 2), 6, frame * math.pi / 10, (230, 170, 20))
        c.star(ox + 16, oy + 16, 10 - (frame % 2), 4, frame * math.pi / 10, glow)
    # Row 2: the comet, with a flickering tail.
    for frame in range(2):
        ox, oy = frame * 32, 64
        for i in range(8):
            r = 2 + i // 3
            c.disk(ox + 16 - (i % 2) * (1 if frame else -1), oy + 4 + i * 2, r,
                   lerp((255, 120, 40), (255, 230, 120), i / 7))
        c.disk(ox + 16, oy + 22, 8, (220, 60, 40))
        c.disk(ox + 14, oy + 20, 3, (255, 200, 160))
    return c


def palette_of(canvas):
    colours = []
    seen = {}
    for row in canvas.pixels:
        for p in row:
            if p not in seen:
                seen[p] = len(colours)
                colours.append(p)
    if len(colours) > 256:
        sys.exit(f"too many colours: {len(colours)}")
    return colours, seen


def rle8_rows(rows):
    out = bytearray()
    for row in rows:
        i = 0
        while i < len(row):
            n = 1
            while i + n < len(row) and n < 255 and row[i + n] == row[i]:
                n += 1
            out += bytes((n, row[i]))
            i += n
        out += b"\x00\x00"  # end of line
    out += b"\x00\x01"  # end of bitmap
    return bytes(out)


def shared_palette(*canvases):
    """One colour table for every picture: on a 256-colour display pixels are indexes into
    the screen palette, so sprites drawn over the sky show their own colours (and the key
    colour is found) only when both pictures share it. Entry 0 is black, the key colour
    next: once the sky's palette is on screen, palette colour 0 (the alert box's outline,
    for one) must stay black."""
    colours = [(0, 0, 0), KEY]
    for canvas in canvases:
        for colour in palette_of(canvas)[0]:
            if colour not in colours:
                colours.append(colour)
    if len(colours) > 256:
        sys.exit(f"too many colours: {len(colours)}")
    return colours + [(0, 0, 0)] * (256 - len(colours))


def write_bmp(path, canvas, rle, colours):
    index = {}
    for i, c in enumerate(colours):
        index.setdefault(c, i)
    rows = [[index[p] for p in row] for row in reversed(canvas.pixels)]  # bottom-up
    if rle:
        data = rle8_rows(rows)
    else:
        stride = (canvas.width + 3) & ~3
        data = b"".join(bytes(r) + b"\x00" * (stride - canvas.width) for r in rows)
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in colours)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 8, 1 if rle else 0,
                       len(data), 2835, 2835, 256, 0)
    with open(path, "wb") as f:
        f.write(header + info + table + data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    pictures = sky(), sprites()
    colours = shared_palette(*pictures)
    write_bmp(os.path.join(here, "catcher_sky.bmp"), pictures[0], True, colours)
    write_bmp(os.path.join(here, "catcher_sprites.bmp"), pictures[1], False, colours)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the program's icons, tool pictures, cursor and date-picker bitmap.

Every picture is drawn here from simple shapes (no outside artwork) and written
into resources/assets/ as PNG, BMP, ICO or CUR with the size and kind the
windows expect. Run it again after changing a drawing:

    python3 resources/make_assets.py

Only the Python standard library is used; the output is the same on every run.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "assets")

# One palette for every picture, so the tool bar and the lists look of a piece.
BLUE = (47, 109, 181)
DARKBLUE = (30, 70, 130)
LIGHTBLUE = (160, 196, 235)
GREEN = (58, 154, 72)
DARKGREEN = (34, 105, 50)
RED = (200, 66, 59)
AMBER = (224, 160, 48)
GREY = (107, 114, 128)
LIGHTGREY = (205, 210, 218)
PAPER = (250, 251, 253)
INK = (40, 44, 52)
WHITE = (255, 255, 255)


# --- shapes: each tells whether a point (in 0..1 units of the picture) is inside,
# and gives its bounding box so only nearby pixels are sampled.

class Shape:
    def __init__(self, inside, box):
        self.inside = inside
        self.box = box


def circle(cx, cy, r):
    return Shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r,
                 (cx - r, cy - r, cx + r, cy + r))


def ring(cx, cy, r_in, r_out, gap=None):
    """A ring; `gap` (start, end) in degrees, clockwise from east, is left open."""
    def inside(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        if not (r_in * r_in <= d <= r_out * r_out):
            return False
        if gap is None:
            return True
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return not (gap[0] <= a <= gap[1])
    return Shape(inside, (cx - r_out, cy - r_out, cx + r_out, cy + r_out))


def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        if radius <= 0:
            return True
        dx = max(x0 + radius - x, 0, x - (x1 - radius))
        dy = max(y0 + radius - y, 0, y - (y1 - radius))
        return dx * dx + dy * dy <= radius * radius
    return Shape(inside, (x0, y0, x1, y1))


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return Shape(inside, (min(xs), min(ys), max(xs), max(ys)))


def line(points, width):
    """A polyline of the given width with round ends and joins."""
    half = width / 2
    segs = list(zip(points, points[1:]))

    def inside(x, y):
        for (ax, ay), (bx, by) in segs:
            vx, vy = bx - ax, by - ay
            ll = vx * vx + vy * vy
            t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / ll))
            px, py = ax + t * vx - x, ay + t * vy - y
            if px * px + py * py <= half * half:
                return True
        return False
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return Shape(inside, (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half))


def union(*shapes):
    return Shape(lambda x, y: any(s.inside(x, y) for s in shapes),
                 (min(s.box[0] for s in shapes), min(s.box[1] for s in shapes),
                  max(s.box[2] for s in shapes), max(s.box[3] for s in shapes)))


def minus(a, b):
    return Shape(lambda x, y: a.inside(x, y) and not b.inside(x, y), a.box)


def star(cx, cy, r_out, r_in, points=4, turn=0.0):
    pts = []
    for i in range(points * 2):
        r = r_out if i % 2 == 0 else r_in
        a = math.pi * i / points + turn
        pts.append((cx + r * math.sin(a), cy - r * math.cos(a)))
    return polygon(pts)


def gear(cx, cy, r_out, r_in, teeth, hole):
    pts = []
    steps = teeth * 4
    for i in range(steps):
        a = 2 * math.pi * i / steps
        r = r_out if (i % 4) in (0, 1) else r_in
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return minus(polygon(pts), circle(cx, cy, hole))


def drop(cx, cy, h):
    """A water drop of height h whose round part sits at the bottom."""
    r = h * 0.36
    bottom = cy + h / 2 - r
    tip = cy - h / 2
    # The straight sides touch the circle where the tangent from the tip meets it.
    d = bottom - tip
    a = math.asin(r / d)
    tx = r * math.cos(a)
    ty = bottom - r * math.sin(a)
    return union(circle(cx, bottom, r), polygon([(cx, tip), (cx - tx, ty), (cx + tx, ty)]))


SEGMENTS = {  # seven-segment digits: a b c d e f g
    "1": "bc", "2": "abged", "3": "abgcd", "4": "fgbc", "5": "afgcd",
}


def digit(ch, x, y, w, h, width):
    """A digit drawn as seven-segment strokes in the box (x, y, w, h)."""
    ends = {
        "a": [(x, y), (x + w, y)], "b": [(x + w, y), (x + w, y + h / 2)],
        "c": [(x + w, y + h / 2), (x + w, y + h)], "d": [(x, y + h), (x + w, y + h)],
        "e": [(x, y + h / 2), (x, y + h)], "f": [(x, y), (x, y + h / 2)],
        "g": [(x, y + h / 2), (x + w, y + h / 2)],
    }
    return union(*[line(ends[s], width) for s in SEGMENTS[ch]])


# --- canvas: RGBA floats, shapes composited with supersampled coverage.

class Canvas:
    def __init__(self, w, h, background=(0, 0, 0, 0), samples=None):
        self.w, self.h = w, h
        self.px = [list(background) for _ in range(w * h)]
        if samples is None:
            samples = 4 if max(w, h) <= 64 else 2
        self.ss = samples

    def fill(self, shape, colour, alpha=255):
        """Paints `shape` (drawn in units where the longer side is 1) in `colour`."""
        side = max(self.w, self.h)
        ox = (side - self.w) / 2 / side
        oy = (side - self.h) / 2 / side
        x0, y0, x1, y1 = shape.box
        px0 = max(0, int(math.floor((x0 - ox) * side)) - 1)
        py0 = max(0, int(math.floor((y0 - oy) * side)) - 1)
        px1 = min(self.w - 1, int(math.ceil((x1 - ox) * side)) + 1)
        py1 = min(self.h - 1, int(math.ceil((y1 - oy) * side)) + 1)
        n = self.ss
        offs = [(i + 0.5) / n for i in range(n)]
        for py in range(py0, py1 + 1):
            for px in range(px0, px1 + 1):
                hits = 0
                for sy in offs:
                    uy = (py + sy) / side + oy
                    for sx in offs:
                        if shape.inside((px + sx) / side + ox, uy):
                            hits += 1
                if hits:
                    self._over(px, py, colour, alpha * hits / (n * n))

    def _over(self, x, y, colour, alpha):
        d = self.px[y * self.w + x]
        a = alpha / 255.0
        da = d[3] / 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for i in range(3):
            d[i] = (colour[i] * a + d[i] * da * (1 - a)) / oa
        d[3] = oa * 255.0

    def rgba(self):
        return [tuple(int(round(max(0, min(255, v)))) for v in p) for p in self.px]


# --- file writers

def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_bytes(w, h, pixels, mode):
    """mode: 'rgba', 'rgb' or 'palette' (8-bit indices with a tRNS chunk)."""
    rows = []
    plte = trns = b""
    if mode == "palette":
        colours = quantise(pixels)
        index = {c: i for i, c in enumerate(colours)}
        plte = b"".join(bytes(c[:3]) for c in colours)
        trns = bytes(c[3] for c in colours)
        for y in range(h):
            rows.append(b"\0" + bytes(index[snap(pixels[y * w + x])] for x in range(w)))
        ctype, depth = 3, 8
    elif mode == "rgb":
        for y in range(h):
            rows.append(b"\0" + b"".join(bytes(pixels[y * w + x][:3]) for x in range(w)))
        ctype, depth = 2, 8
    else:
        for y in range(h):
            rows.append(b"\0" + b"".join(bytes(pixels[y * w + x]) for x in range(w)))
        ctype, depth = 6, 8
    out = b"\x89PNG\r\n\x1a\n"
    out += png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0))
    if plte:
        out += png_chunk(b"PLTE", plte)
        out += png_chunk(b"tRNS", trns)
    out += png_chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    out += png_chunk(b"IEND", b"")
    return out


def snap(p, levels=16):
    step = 255 / (levels - 1)
    if p[3] == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(round(v / step) * step)) for v in p)


def quantise(pixels):
    colours = sorted(set(snap(p) for p in pixels))
    if len(colours) > 256:
        raise SystemExit("too many colours for a palette picture")
    return colours


def flatten(pixels, background):
    """Composites RGBA pixels over an opaque background colour."""
    out = []
    for r, g, b, a in pixels:
        k = a / 255.0
        out.append(tuple(int(round(c * k + bg * (1 - k))) for c, bg in zip((r, g, b), background)) + (255,))
    return out


def bmp24_bytes(w, h, pixels):
    row_size = (w * 3 + 3) & ~3
    data = b""
    for y in range(h - 1, -1, -1):
        row = b"".join(bytes((p[2], p[1], p[0])) for p in pixels[y * w:(y + 1) * w])
        data += row + b"\0" * (row_size - len(row))
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(data), 0, 0, 14 + 40) + header + data


VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
         (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
         (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def cube256():
    pal = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    pal += [(i * 255 // 39, i * 255 // 39, i * 255 // 39) for i in range(40)]
    return pal


def nearest(pal, c):
    return min(range(len(pal)), key=lambda i: sum((a - b) ** 2 for a, b in zip(pal[i], c)))


def dib_bytes(w, h, pixels, bits):
    """An icon or cursor image: BITMAPINFOHEADER, palette, colour rows, AND mask."""
    if bits == 32:
        pal = []
    elif bits == 8:
        pal = cube256()
    else:
        pal = VGA16
    # Pixels below half opacity are transparent in the mask of the paletted kinds.
    opaque = [p[3] >= 128 for p in pixels]
    rows = []
    cache = {}
    for y in range(h - 1, -1, -1):
        row = b""
        if bits == 32:
            for p in pixels[y * w:(y + 1) * w]:
                row += bytes((p[2], p[1], p[0], p[3]))
        else:
            idx = []
            for x in range(w):
                p = pixels[y * w + x]
                if not opaque[y * w + x]:
                    idx.append(0)
                    continue
                key = p[:3]
                if key not in cache:
                    cache[key] = nearest(pal, key)
                idx.append(cache[key])
            if bits == 8:
                row = bytes(idx)
            else:
                row = bytes((idx[i] << 4) | (idx[i + 1] if i + 1 < w else 0) for i in range(0, w, 2))
        row += b"\0" * ((4 - len(row) % 4) % 4)
        rows.append(row)
    mask_rows = []
    for y in range(h - 1, -1, -1):
        bits_row = 0
        out = bytearray((w + 7) // 8)
        for x in range(w):
            if not opaque[y * w + x] and (bits != 32 or pixels[y * w + x][3] == 0):
                out[x // 8] |= 0x80 >> (x % 8)
        bits_row = bytes(out)
        bits_row += b"\0" * ((4 - len(bits_row) % 4) % 4)
        mask_rows.append(bits_row)
    colour = b"".join(rows)
    mask = b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, bits, 0, len(colour) + len(mask), 0, 0,
                         len(pal), 0)
    palette = b"".join(bytes((c[2], c[1], c[0], 0)) for c in pal)
    return header + palette + colour + mask


def icon_file(entries, kind=1, hotspot=(0, 0)):
    """entries: (size, bits, bytes) of each image; kind 1 is an icon, 2 a cursor."""
    head = struct.pack("<HHH", 0, kind, len(entries))
    offset = 6 + 16 * len(entries)
    table = b""
    body = b""
    for size, bits, data in entries:
        colours = 16 if bits == 4 else 0
        side = 0 if size >= 256 else size
        if kind == 2:
            planes, count = hotspot
        else:
            planes, count = 1, bits
        table += struct.pack("<BBBBHHII", side, side, colours, 0, planes, count, len(data), offset)
        body += data
        offset += len(data)
    return head + table + body


# --- the pictures

def draw(size, paint, samples=None, background=(0, 0, 0, 0)):
    w, h = size if isinstance(size, tuple) else (size, size)
    c = Canvas(w, h, background, samples)
    paint(c)
    return w, h, c.rgba()


def p_add(c):
    c.fill(circle(.5, .5, .46), GREEN)
    c.fill(rect(.22, .42, .78, .58, .03), WHITE)
    c.fill(rect(.42, .22, .58, .78, .03), WHITE)


def p_minus(c):
    c.fill(circle(.5, .5, .46), RED)
    c.fill(rect(.22, .42, .78, .58, .03), WHITE)


def p_arrow_blue(c):
    c.fill(polygon([(.12, .3), (.88, .3), (.5, .78)]), BLUE)


def p_checked(c):
    c.fill(line([(.16, .52), (.4, .76), (.86, .24)], .16), GREEN)


def p_checkbox(ticked):
    def paint(c):
        c.fill(rect(.08, .08, .92, .92, .12), GREY)
        c.fill(rect(.16, .16, .84, .84, .07), WHITE)
        if ticked:
            c.fill(line([(.27, .5), (.44, .68), (.75, .3)], .14), BLUE)
    return paint


def p_arrow(up):
    def paint(c):
        if up:
            c.fill(polygon([(.5, .1), (.88, .52), (.12, .52)]), BLUE)
            c.fill(rect(.37, .45, .63, .9, .03), BLUE)
        else:
            c.fill(polygon([(.5, .9), (.88, .48), (.12, .48)]), BLUE)
            c.fill(rect(.37, .1, .63, .55, .03), BLUE)
    return paint


def p_refresh(c):
    c.fill(ring(.5, .53, .23, .38, gap=(280, 340)), GREEN)
    c.fill(polygon([(.62, .02), (.94, .22), (.6, .38)]), GREEN)


def p_small_triangle(colour, up):
    def paint(c):
        if up:
            c.fill(polygon([(.5, .25), (.92, .75), (.08, .75)]), colour)
        else:
            c.fill(polygon([(.08, .25), (.92, .25), (.5, .75)]), colour)
    return paint


def p_calculator(c):
    c.fill(rect(.16, .04, .84, .96, .08), INK)
    c.fill(rect(.24, .11, .76, .32, .03), LIGHTBLUE)
    for row in range(4):
        for col in range(3):
            x = .25 + col * .18
            y = .4 + row * .14
            colour = AMBER if (row, col) == (3, 2) else LIGHTGREY
            c.fill(rect(x, y, x + .14, y + .1, .02), colour)


def p_report(c):
    c.fill(polygon([(.18, .04), (.64, .04), (.84, .24), (.84, .96), (.18, .96)]), GREY)
    c.fill(polygon([(.22, .08), (.61, .08), (.8, .27), (.8, .92), (.22, .92)]), PAPER)
    c.fill(polygon([(.61, .08), (.61, .27), (.8, .27)]), LIGHTGREY)
    c.fill(rect(.28, .16, .54, .24), RED)
    for i in range(4):
        y = .36 + i * .12
        c.fill(rect(.28, y, .74 - (.12 if i == 3 else 0), y + .05), GREY)
    c.fill(rect(.28, .84, .46, .86), INK)


def p_stop(c):
    pts = [(.5 + .46 * math.cos(math.radians(22.5 + 45 * i)),
            .5 + .46 * math.sin(math.radians(22.5 + 45 * i))) for i in range(8)]
    c.fill(polygon(pts), RED)
    c.fill(rect(.22, .42, .78, .58, .02), WHITE)


def p_wand(c):
    c.fill(line([(.14, .86), (.62, .38)], .12), INK)
    c.fill(line([(.58, .42), (.68, .32)], .12), WHITE)
    c.fill(star(.76, .24, .2, .06), AMBER)
    c.fill(star(.36, .2, .1, .03), AMBER)
    c.fill(star(.84, .64, .09, .03), AMBER)


def p_chart(c):
    c.fill(rect(.12, .14, .16, .86), INK)
    c.fill(rect(.12, .82, .9, .86), INK)
    c.fill(line([(.2, .72), (.36, .5), (.52, .58), (.68, .3), (.86, .36)], .05), BLUE)
    c.fill(line([(.2, .78), (.36, .7), (.52, .72), (.68, .56), (.86, .5)], .05), RED)


def p_configure(c):
    c.fill(gear(.5, .5, .4, .3, 8, .13), GREY)


def p_scan(c):
    c.fill(ring(.44, .44, .2, .28), INK)
    c.fill(circle(.44, .44, .2), LIGHTBLUE, 140)
    c.fill(line([(.64, .64), (.84, .84)], .1), INK)


def p_table(c):
    x0, y0, x1, y1 = .1, .12, .9, .88
    c.fill(rect(x0, y0, x1, y1), GREY)
    c.fill(rect(x0 + .03, y0 + .03, x1 - .03, y1 - .03), WHITE)
    c.fill(rect(x0 + .03, y0 + .03, x1 - .03, y0 + .2), BLUE)
    for i in (1, 2):
        x = x0 + (x1 - x0) * i / 3
        c.fill(rect(x - .015, y0, x + .015, y1), GREY)
    for i in (1, 2, 3):
        y = y0 + .2 + (y1 - y0 - .2) * i / 4
        c.fill(rect(x0, y - .012, x1, y + .012), LIGHTGREY)


def p_plug(connected):
    def paint(c):
        gap = 0.0 if connected else .12
        # socket on the right, plug with its cable from the left
        c.fill(rect(.6 + gap, .3, .86 + gap, .7, .05), GREY)
        c.fill(rect(.66 + gap, .38, .8 + gap, .62, .03), INK)
        c.fill(line([(.04, .5), (.22, .5)], .08), INK)
        c.fill(rect(.2 - gap, .32, .48 - gap, .68, .06), BLUE)
        for y in (.4, .6):
            c.fill(rect(.47 - gap, y - .03, .66 - gap, y + .03, .01), LIGHTGREY)
        if connected:
            c.fill(circle(.5, .16, .08), GREEN)
        else:
            c.fill(line([(.44, .08), (.56, .2)], .04), RED)
            c.fill(line([(.56, .08), (.44, .2)], .04), RED)
    return paint


def p_radio_plug(c):
    # the open plug of a link through the radio modem: the unplugged plug and an aerial
    p_plug(False)(c)
    c.fill(line([(.88, .3), (.88, .14)], .035), INK)
    for r in (.07, .13):
        c.fill(ring(.88, .14, r - .018, r + .018, gap=(20, 160)), BLUE)
    c.fill(circle(.88, .14, .03), INK)


def p_battery(c):
    # full battery, drawn on the key colour, which the panel shows transparent
    c.fill(rect(.08, .25, .86, .75), INK)
    c.fill(rect(.86, .4, .94, .6), INK)
    c.fill(rect(.14, .31, .8, .69), WHITE)
    for i in range(4):
        x = .17 + i * .158
        c.fill(rect(x, .35, x + .13, .65), GREEN)


def p_signal(c):
    # full signal: four rising bars on the key colour
    for i in range(4):
        x = .12 + i * .2
        c.fill(rect(x, .8 - (i + 1) * .16, x + .14, .85), DARKBLUE)


def p_download(c):
    c.fill(rect(.14, .62, .86, .9, .06), GREY)
    c.fill(rect(.22, .62, .78, .78, .03), LIGHTGREY)
    c.fill(rect(.4, .08, .6, .46, .03), BLUE)
    c.fill(polygon([(.22, .42), (.78, .42), (.5, .72)]), BLUE)


def isotherm(x):
    # A sorption isotherm of the usual sigmoid shape, for the model pictures.
    k, cg, m = 0.8, 10.0, 0.18
    return m * cg * k * x / ((1 - k * x) * (1 - k * x + cg * k * x))


def p_models(c):
    c.fill(rect(.1, .1, .14, .88), INK)
    c.fill(rect(.1, .84, .9, .88), INK)
    pts = [(.14 + .74 * t, .84 - .7 * isotherm(t) / isotherm(1)) for t in [i / 24 for i in range(25)]]
    c.fill(line(pts, .04), GREEN)
    for t in (.15, .35, .55, .75, .92):
        c.fill(circle(.14 + .74 * t, .84 - .7 * isotherm(t) / isotherm(1) - .02, .035), AMBER)


def p_wizard(c):
    # an instrument seen from the front: body, display, open drawer with a cup
    c.fill(rect(.12, .2, .88, .72, .04), GREY)
    c.fill(rect(.2, .26, .62, .4, .02), INK)
    c.fill(rect(.24, .3, .4, .36), GREEN)
    c.fill(circle(.74, .33, .05), LIGHTGREY)
    c.fill(rect(.22, .52, .78, .62, .02), INK)
    c.fill(rect(.3, .62, .7, .7, .01), LIGHTGREY)
    c.fill(ring(.5, .66, .06, .085), WHITE)
    c.fill(circle(.5, .66, .06), LIGHTBLUE)
    # numbered steps along the bottom with arrows between them
    for i, x in enumerate((.22, .5, .78)):
        c.fill(circle(x, .86, .07), BLUE)
        c.fill(digit(str(i + 1), x - .02, .83, .04, .06, .012), WHITE)
        if i < 2:
            c.fill(line([(x + .09, .86), (x + .19, .86)], .015), GREY)
            c.fill(polygon([(x + .2, .86), (x + .17, .84), (x + .17, .88)]), GREY)
    c.fill(line([(.5, .77), (.5, .72)], .012), BLUE)
    c.fill(line([(.22, .77), (.3, .4)], .012), BLUE)
    c.fill(line([(.78, .77), (.74, .4)], .012), BLUE)


def i_orvath(c):
    c.fill(drop(.5, .5, .92), BLUE)
    c.fill(drop(.5, .5, .78), (74, 140, 210))
    c.fill(circle(.38, .6, .07), WHITE, 200)


def i_ksrdownloader(c):
    c.fill(rect(.04, .04, .96, .96, .16), DARKGREEN)
    pts = [(.18 + .64 * t, .8 - .6 * isotherm(t) / isotherm(1)) for t in [i / 20 for i in range(21)]]
    c.fill(line(pts, .09), WHITE)


def i_ksr(c):
    c.fill(circle(.5, .5, .46), GREEN)
    pts = [(.2 + .6 * t, .76 - .52 * isotherm(t) / isotherm(1)) for t in [i / 20 for i in range(21)]]
    c.fill(line(pts, .08), WHITE)


def i_document(colour, dots):
    def paint(c):
        c.fill(polygon([(.16, .04), (.62, .04), (.86, .28), (.86, .96), (.16, .96)]), GREY)
        c.fill(polygon([(.21, .09), (.6, .09), (.81, .3), (.81, .91), (.21, .91)]), PAPER)
        c.fill(polygon([(.6, .09), (.6, .3), (.81, .3)]), LIGHTGREY)
        pts = [(.27 + .48 * t, .82 - .42 * isotherm(t) / isotherm(1)) for t in [i / 16 for i in range(17)]]
        c.fill(line(pts, .07), colour)
        if dots:
            for t in (.25, .6, .9):
                c.fill(circle(.27 + .48 * t, .82 - .42 * isotherm(t) / isotherm(1), .06), INK)
    return paint


def p_cursor(c):
    # a double-headed horizontal arrow: white outline under a black arrow
    def arrow(grow):
        return union(polygon([(.04 - grow, .5), (.3 + grow, .24 - grow * 1.5), (.3 + grow, .76 + grow * 1.5)]),
                     polygon([(.96 + grow, .5), (.7 - grow, .24 - grow * 1.5), (.7 - grow, .76 + grow * 1.5)]),
                     rect(.26, .42 - grow, .74, .58 + grow))
    c.fill(arrow(.05), WHITE)
    c.fill(arrow(0), INK)


def p_calendar(c):
    # drawn on the key colour, which the date picker shows transparent
    c.fill(rect(.06, .12, .94, .94), GREY)
    c.fill(rect(.12, .34, .88, .88), WHITE)
    c.fill(rect(.12, .18, .88, .31), RED)
    for row in range(3):
        for col in range(4):
            x = .19 + col * .18
            y = .41 + row * .16
            c.fill(rect(x, y, x + .1, y + .08), BLUE if (row, col) == (1, 2) else LIGHTGREY)


ICON_SET = [(16, 4), (32, 4), (16, 8), (32, 8), (48, 8), (16, 32), (32, 32), (48, 32)]
ICON_SET_24 = ICON_SET + [(24, 4), (24, 8), (24, 32)]


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")


def write_png(name, size, paint, mode="rgba", **kw):
    w, h, px = draw(size, paint, **kw)
    if mode == "rgb":
        px = flatten(px, WHITE)
    write(name, png_bytes(w, h, px, mode))


def write_icon(name, paint, sizes):
    entries = []
    for size, bits in sizes:
        w, h, px = draw(size, paint)
        entries.append((size, bits, dib_bytes(w, h, px, bits)))
    w, h, px = draw(256, paint)
    entries.append((256, 32, png_bytes(w, h, px, "rgba")))
    write(name, icon_file(entries))


def main():
    os.makedirs(OUT, exist_ok=True)
    write_png("add.png", 16, p_add)
    write_png("minus.png", 16, p_minus)
    write_png("arrow_blue.png", 16, p_arrow_blue)
    write_png("checked.png", 16, p_checked)
    write_png("checkbox_no.png", 16, p_checkbox(False))
    write_png("checkbox_yes.png", 16, p_checkbox(True))
    write_png("up.png", 16, p_arrow(True))
    write_png("down.png", 16, p_arrow(False))
    write_png("refresh.png", 16, p_refresh)
    write_png("drop_arrow_hovered.png", (10, 8), p_small_triangle(DARKBLUE, False))
    write_png("drop_arrow_unhovered.png", (10, 8), p_small_triangle(GREY, False))
    write_png("bulletdown.png", (10, 5), p_small_triangle(GREY, False), mode="palette")
    write_png("bulletup.png", (10, 5), p_small_triangle(GREY, True), mode="palette")
    write_png("calculator.png", 32, p_calculator)
    write_png("report.png", 32, p_report)
    write_png("stop.png", 32, p_stop)
    write_png("wand.png", 32, p_wand)
    write_png("chart.png", (58, 44), p_chart, mode="palette")
    write_png("configure.png", (58, 44), p_configure, mode="palette")
    write_png("scan.png", (58, 44), p_scan, mode="palette")
    write_png("table.png", (36, 38), p_table, mode="rgb")
    write_png("connect.png", 256, p_plug(True))
    write_png("disconnect.png", 256, p_plug(False))
    write_png("Disconnect.radio.png", 256, p_radio_plug)
    write_png("download.png", 128, p_download)
    write_png("models.png", 128, p_models)
    write_png("WizardInstructions.png", (268, 300), p_wizard)

    write_icon("Orvath.ico", i_orvath, ICON_SET)
    write_icon("KSRDownloader.ico", i_ksrdownloader, ICON_SET_24)
    write_icon("ksr.ico", i_ksr, ICON_SET)
    write_icon("ksrfile.ico", i_document(GREEN, False), ICON_SET)
    write_icon("mdlx.ico", i_document(AMBER, True), ICON_SET)

    w, h, px = draw(32, p_cursor)
    write("arrows_left_right.cur", icon_file([(32, 32, dib_bytes(w, h, px, 32))], kind=2, hotspot=(16, 16)))

    # Hard edges: a blended edge pixel would not match the key colour.
    w, h, px = draw(16, p_calendar, samples=1, background=(255, 0, 255, 255))
    write("calendar.bmp", bmp24_bytes(w, h, px))
    for name, paint in (("Battery.100.bmp", p_battery), ("RSSI.100.bmp", p_signal)):
        w, h, px = draw(32, paint, samples=1, background=(255, 0, 255, 255))
        write(name, bmp24_bytes(w, h, px))


if __name__ == "__main__":
    main()

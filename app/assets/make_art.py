#!/usr/bin/python3
"""Draws the demo's source pictures: the PNGs in this folder.

Run with Debian's Python and Pillow (python3-pil) and the DejaVu fonts
(fonts-dejavu-core, fonts-dejavu-extra):  /usr/bin/python3 make_art.py [OUTDIR]
The arrays are made from these PNGs by epd-image (see README.md).
"""
import math
import random
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

W, H = 800, 480
WHITE, BLACK, RED = (255, 255, 255), (0, 0, 0), (208, 0, 0)
FONTS = Path("/usr/share/fonts/truetype/dejavu")

# The clock: window at columns 240-479, rows 180-283; glyphs 48 x 104.
CLOCK = (240, 180, 479, 283)
GLYPH_W, GLYPH_H = 48, 104
DIGIT_INK = (3, 16, 44, 81)   # columns 3-44, rows 16-81 (inclusive)
COLON_INK = (16, 22, 31, 73)  # columns 16-31, rows 22-73


def font(name, size):
    return ImageFont.truetype(str(FONTS / name), size)


def crisp(draw):
    """Text without anti-aliasing: pure inks that need no dithering."""
    draw.fontmode = "1"
    return draw


def centred_text(draw, cx, y, text, fnt, fill):
    left, _, right, _ = draw.textbbox((0, 0), text, font=fnt)
    draw.text((cx - (right - left) / 2 - left, y), text, font=fnt, fill=fill)


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def two_colour():
    """Stage B: black and red lettering, shapes, and dithered gradients."""
    img = Image.new("RGB", (W, H), WHITE)
    d = crisp(ImageDraw.Draw(img))
    d.rectangle((0, 0, W - 1, H - 1), outline=BLACK, width=6)
    d.rectangle((12, 12, W - 13, H - 13), outline=RED, width=2)

    # Title on a black bar, the word "RED" in red over it.
    d.rectangle((12, 30, W - 13, 118), fill=BLACK)
    title = font("DejaVuSans-Bold.ttf", 58)
    d.text((34, 40), "BLACK  WHITE", font=title, fill=WHITE)
    x = 34 + d.textlength("BLACK  WHITE  ", font=title)
    d.text((x, 40), "RED", font=title, fill=RED)
    sub = font("DejaVuSans.ttf", 22)
    d.text((36, 128), "7.5 inch e-paper  \u00b7  800 \u00d7 480 pixels  \u00b7  two planes, one refresh", font=sub, fill=BLACK)

    # Shapes: a red disc over a black square, a black ring over a red one.
    d.rectangle((40, 180, 170, 310), fill=BLACK)
    d.ellipse((110, 230, 230, 350), fill=RED)
    d.ellipse((60, 330, 150, 420), outline=RED, width=12)
    d.ellipse((100, 350, 190, 440), outline=BLACK, width=12)
    d.polygon([(250, 430), (320, 300), (390, 430)], fill=BLACK)
    d.polygon([(290, 430), (340, 340), (390, 430)], fill=RED)
    for i in range(9):
        d.line((250 + i * 16, 180, 250 + i * 16, 280), fill=RED if i % 2 else BLACK, width=4)

    # Dithered area: three gradient bars and a shaded red sphere.
    gx0, gx1 = 430, 770
    bars = [(WHITE, BLACK, "white \u2192 black"), (WHITE, RED, "white \u2192 red"), (RED, BLACK, "red \u2192 black")]
    label = font("DejaVuSans-Bold.ttf", 16)
    for i, (a, b, name) in enumerate(bars):
        y0 = 180 + i * 56
        for x in range(gx0, gx1 + 1):
            d.line((x, y0, x, y0 + 34), fill=lerp(a, b, (x - gx0) / (gx1 - gx0)))
        d.rectangle((gx0 - 1, y0 - 1, gx1 + 1, y0 + 35), outline=BLACK)
        d.text((gx0, y0 + 36), name, font=label, fill=BLACK)
    cx, cy, r = 600, 400, 46
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            dx, dy = (x - cx) / r, (y - cy) / r
            if dx * dx + dy * dy <= 1:
                z = math.sqrt(1 - dx * dx - dy * dy)
                light = max(0.0, -0.5 * dx - 0.6 * dy + 0.62 * z)
                colour = lerp(BLACK, RED, min(1.0, light * 1.5)) if light < 0.66 else lerp(RED, WHITE, (light - 0.66) / 0.34)
                img.putpixel((x, y), colour)
    small = font("DejaVuSans.ttf", 16)
    d.text((660, 384), "red shows", font=small, fill=BLACK)
    d.text((660, 404), "over black", font=small, fill=RED)
    return img


def landscape():
    """Stage C: mountains over a lake at dusk, grey tones for dithering."""
    img = Image.new("L", (W, H), 255)
    d = ImageDraw.Draw(img)
    horizon = 300
    for y in range(horizon):  # sky: dark at the top, bright at the horizon
        d.line((0, y, W, y), fill=round(60 + 190 * (y / horizon) ** 1.4))
    sx, sy = 590, 150
    for r in range(70, 0, -1):  # sun with a soft glow
        d.ellipse((sx - r, sy - r, sx + r, sy + r), fill=round(255 - max(0, r - 38) * 2.2))
    rnd = random.Random(7)

    def ridge(base, amp, seed, rough):
        g = random.Random(seed)
        phases = [g.uniform(0, 6.3) for _ in range(4)]
        pts = []
        for x in range(0, W + 1, 2):
            y = base
            for k, ph in enumerate(phases):
                y -= amp / (k + 1) * math.sin(x / (90 / (k + 1) ** 1.3) + ph)
            y += g.uniform(-rough, rough)
            pts.append((x, y))
        return pts

    layers = [(235, 60, 1, 1.0, 200, 165), (262, 45, 2, 1.5, 120, 85), (292, 30, 3, 2.0, 55, 30)]
    for base, amp, seed, rough, top, bottom in layers:
        pts = ridge(base, amp, seed, rough)
        peak = min(p[1] for p in pts)
        for i, (x, y) in enumerate(pts):  # columns shaded downwards, slopes facing the sun lighter
            slope = pts[min(i + 1, len(pts) - 1)][1] - pts[max(i - 1, 0)][1]
            lit = max(-40, min(40, -slope * 6))
            for yy in range(int(y), horizon):
                t = (yy - peak) / max(1, horizon - peak)
                v = max(0, min(255, round(top + (bottom - top) * t + lit * (1 - t))))
                d.point((x, yy), fill=v)
                d.point((x + 1, yy), fill=v)
        if seed == 1:  # snow on the far peaks
            for x, y in pts:
                if y < base - amp * 0.55:
                    d.line((x, y, x, y + (base - amp * 0.55 - y) * 0.7), fill=250)
    for i in range(5):  # birds
        bx, by = 180 + i * 34 + rnd.randint(-8, 8), 80 + rnd.randint(-20, 20)
        d.line((bx - 7, by - 3, bx, by), fill=30, width=2)
        d.line((bx, by, bx + 7, by - 3), fill=30, width=2)

    sky_and_hills = img.crop((0, 0, W, horizon))
    lake = sky_and_hills.transpose(Image.Transpose.FLIP_TOP_BOTTOM).crop((0, 0, W, H - horizon))
    lake = lake.point(lambda v: round(v * 0.72))
    img.paste(lake, (0, horizon))
    for y in range(horizon + 6, H, 9):  # ripples
        for x in range(rnd.randint(0, 60), W, rnd.randint(70, 120)):
            d.line((x, y, x + rnd.randint(10, 30), y), fill=240)
    d.line((0, horizon, W, horizon), fill=60)

    # Foreground shore with pines.
    shore = [(0, 420), (120, 400), (250, 430), (300, 480), (0, 480)]
    d.polygon(shore, fill=20)
    for px, py, h in [(30, 410, 120), (70, 405, 90), (110, 402, 140), (160, 410, 100), (205, 420, 80)]:
        for k in range(12):
            w = (k + 1) * h / 40
            y = py - h + k * h / 12
            d.polygon([(px - w, y + h / 8), (px, y - h / 12), (px + w, y + h / 8)], fill=10)
        d.rectangle((px - 2, py - 6, px + 2, py + 6), fill=10)
    # A cabin with a lit window on the far shore.
    d.rectangle((660, 282, 700, 300), fill=40)
    d.polygon([(654, 284), (680, 266), (706, 284)], fill=15)
    d.rectangle((672, 288, 680, 295), fill=240)
    crisp(d).text((14, 452), "dithered grey, fast refresh", font=font("DejaVuSans.ttf", 16), fill=255)
    return img


def blank():
    return Image.new("1", (W, H), 1)


def basemap():
    """The clock's base picture: red only, white inside the clock window."""
    img = Image.new("RGB", (W, H), WHITE)
    d = crisp(ImageDraw.Draw(img))
    x0, y0, x1, y1 = CLOCK
    d.rectangle((0, 0, W - 1, H - 1), outline=RED, width=4)
    d.rectangle((x0 - 30, y0 - 30, x1 + 30, y1 + 30), outline=RED, width=6)
    d.rectangle((x0 - 16, y0 - 16, x1 + 16, y1 + 16), outline=RED, width=2)
    for i in range(0, x1 - x0 + 61, 12):  # tick marks along the outer frame
        tall = 10 if i % 60 == 0 else 5
        d.line((x0 - 30 + i, y0 - 30 - tall, x0 - 30 + i, y0 - 31), fill=RED, width=2)
        d.line((x0 - 30 + i, y1 + 31, x0 - 30 + i, y1 + 30 + tall), fill=RED, width=2)
    centred_text(d, (x0 + x1) / 2, y0 - 100, "TIME", font("DejaVuSans-Bold.ttf", 48), RED)
    centred_text(d, (x0 + x1) / 2, y1 + 56, "partial refresh of one window", font("DejaVuSans.ttf", 20), RED)
    for cx, cy in [(60, 60), (W - 60, 60), (60, H - 60), (W - 60, H - 60)]:
        d.ellipse((cx - 18, cy - 18, cx + 18, cy + 18), outline=RED, width=4)
        d.ellipse((cx - 5, cy - 5, cx + 5, cy + 5), fill=RED)
    fx, fy, fr = 660, 232, 84  # a clock face to the right, at 10:05
    d.ellipse((fx - fr, fy - fr, fx + fr, fy + fr), outline=RED, width=5)
    for h in range(12):
        a = math.radians(h * 30)
        inner = fr - (18 if h % 3 == 0 else 10)
        d.line((fx + inner * math.sin(a), fy - inner * math.cos(a), fx + (fr - 4) * math.sin(a), fy - (fr - 4) * math.cos(a)),
               fill=RED, width=4 if h % 3 == 0 else 2)
    for turns, length, width in [((10 + 5 / 60) / 12, 46, 7), (5 / 60, 66, 4)]:
        a = 2 * math.pi * turns
        d.line((fx, fy, fx + length * math.sin(a), fy - length * math.cos(a)), fill=RED, width=width)
    d.ellipse((fx - 7, fy - 7, fx + 7, fy + 7), fill=RED)
    d.rectangle((x0, y0, x1, y1), fill=WHITE)  # the digits show here
    return img


def fit_into(glyph, box):
    """Pastes a grey glyph (0 = ink) centred into its ink box of a blank glyph cell."""
    left, top, right, bottom = box
    cell = Image.new("L", (GLYPH_W, GLYPH_H), 255)
    x = left + (right - left + 1 - glyph.width) // 2
    y = top + (bottom - top + 1 - glyph.height) // 2
    cell.paste(glyph, (x, y))
    return cell.point(lambda v: 0 if v < 128 else 255).convert("1")


def digits():
    """Ten bold digits, each fitted into columns 3-44 and rows 16-81."""
    big = font("DejaVuSansCondensed-Bold.ttf", 400)
    shapes = []
    for ch in "0123456789":
        im = Image.new("L", (400, 500), 255)
        ImageDraw.Draw(im).text((20, 0), ch, font=big, fill=0)
        shapes.append(im)
    boxes = [Image.eval(s, lambda v: 255 - v).getbbox() for s in shapes]
    top = min(b[1] for b in boxes)
    bottom = max(b[3] for b in boxes)
    widest = max(b[2] - b[0] for b in boxes)
    box_w = DIGIT_INK[2] - DIGIT_INK[0] + 1
    box_h = DIGIT_INK[3] - DIGIT_INK[1] + 1
    sy = box_h / (bottom - top)
    sx = min(sy, box_w / widest)
    strip = Image.new("1", (10 * GLYPH_W, GLYPH_H), 1)
    for i, (s, b) in enumerate(zip(shapes, boxes)):
        crop = s.crop((b[0], top, b[2], bottom))
        w = max(1, round((b[2] - b[0]) * sx))
        glyph = crop.resize((min(w, box_w), box_h), Image.Resampling.LANCZOS)
        strip.paste(fit_into(glyph, DIGIT_INK), (i * GLYPH_W, 0))
    return strip


def colon():
    """Two round dots in columns 16-31, level with the digits' middle."""
    scale = 8
    big = Image.new("L", (GLYPH_W * scale, GLYPH_H * scale), 255)
    d = ImageDraw.Draw(big)
    left, _, right, _ = COLON_INK
    cx = (left + right + 1) / 2 * scale
    r = 7 * scale
    for cy in (36, 62):
        d.ellipse((cx - r, cy * scale - r, cx + r, cy * scale + r), fill=0)
    return big.resize((GLYPH_W, GLYPH_H), Image.Resampling.LANCZOS).point(lambda v: 0 if v < 128 else 255).convert("1")


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    pictures = {
        "two_colour.png": two_colour(),
        "landscape.png": landscape(),
        "blank.png": blank(),
        "basemap.png": basemap(),
        "digits.png": digits(),
        "colon.png": colon(),
    }
    for name, img in pictures.items():
        img.save(out / name, optimize=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes docs/warm-photo.png: a warm test photograph (an orange flower with
yellow stamens on soft green foliage, drawn here with Pillow) as epd-show
shows it, before and after the colour mapping that keeps warm colours'
lightness.

  /usr/bin/python3 docs/warm-photo.py --before OLD/epd-show-sim --after build/tools/epd-show/epd-show-sim

--before is an epd-show-sim built from a tree before that change (the
picture in docs/ was made with the one of commit 521e733), --after the
current one. The picture is 2 x 2 panels of 800 x 480: the photograph,
before, after, and after with --red less.
"""
import argparse
import math
import pathlib
import random
import subprocess
import tempfile

from PIL import Image, ImageDraw, ImageFilter

WIDTH, HEIGHT = 1200, 720


def flower():
    rng = random.Random(7)
    background = Image.new("RGB", (WIDTH, HEIGHT))
    pixels = background.load()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            v = 0.5 + 0.5 * math.sin(x / 90.0) * math.cos(y / 70.0)
            pixels[x, y] = (int(40 + 50 * v), int(90 + 70 * v), int(40 + 30 * v))
    background = background.filter(ImageFilter.GaussianBlur(12))
    petals = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
    draw = ImageDraw.Draw(petals)
    cx, cy = WIDTH // 2, HEIGHT // 2
    for i in range(14):
        angle = i * 2 * math.pi / 14
        for k in range(40, 0, -1):
            t = k / 40
            r = (60 + 250 * t) * 0.9
            px, py = cx + math.cos(angle) * r, cy + math.sin(angle) * r
            w = 70 * math.sin(math.pi * t) + 10
            shade = 0.55 + 0.45 * (1 - t) + 0.1 * math.sin(i * 1.7)
            colour = (min(255, int(250 * shade)), min(255, int(95 * shade + 40 * (1 - t))), int(10 * shade), 255)
            draw.ellipse((px - w, py - w * 0.6, px + w, py + w * 0.6), fill=colour)
    background.paste(petals.filter(ImageFilter.GaussianBlur(3)), (0, 0), petals.filter(ImageFilter.GaussianBlur(3)))
    draw = ImageDraw.Draw(background)
    for _ in range(400):
        angle, r = rng.random() * 2 * math.pi, rng.random() ** 0.5 * 75
        x, y, s = cx + math.cos(angle) * r, cy + math.sin(angle) * r, rng.randint(3, 7)
        draw.ellipse((x - s, y - s, x + s, y + s), fill=(255, rng.randint(200, 255), rng.randint(0, 60)))
    return background.filter(ImageFilter.GaussianBlur(1.2))


def preview(program, photo, folder, name, *options):
    out = folder / f"{name}.png"
    subprocess.run([program, str(photo), *options, "--preview", str(out)], check=True, stdout=subprocess.DEVNULL)
    return Image.open(out).convert("RGB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("-o", "--output", default=str(pathlib.Path(__file__).with_name("warm-photo.png")))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        photo = folder / "flower.jpg"
        flower().save(photo, quality=92)
        panels = [Image.open(photo).resize((800, 480), Image.LANCZOS),
                  preview(args.before, photo, folder, "before"),
                  preview(args.after, photo, folder, "after"),
                  preview(args.after, photo, folder, "less", "--red", "less")]
    sheet = Image.new("RGB", (1600, 960), "white")
    for i, panel in enumerate(panels):
        sheet.paste(panel, ((i % 2) * 800, (i // 2) * 480))
    sheet.save(args.output, optimize=True)


if __name__ == "__main__":
    main()

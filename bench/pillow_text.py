#!/usr/bin/python3
"""Times the text benchmark's workloads with Pillow's ImageDraw.text, beside text_bench.

The workloads match bench/text_bench.cpp, with the same font file and sizes
(ImageFont.truetype(path, size), draw.fontmode = "1": Pillow's 1-bit
rendering) on a mode "1" image:
  Sans18Page    an 800 x 480 image of DejaVu Sans at 18 px: a line every line
                spacing, 80 characters each (more than 800 pixels hold);
  Sans18Page90  the same on a 480 x 800 image, then turned into the panel's
                800 x 480 (text_bench: a frame turned 90 degrees);
  Headline96    "21°C Sunny" at 96 px on an 800 x 480 image.
text_bench draws on a Frame: both of its planes, black text on the black one
and the red one cleared under it. Each side runs in its own process pinned
to one core; each round times both, in turn first, and the ratio reported
is the median of the rounds' ratios.

Usage:
  /usr/bin/python3 bench/pillow_text.py                    Pillow timings only
  /usr/bin/python3 bench/pillow_text.py --text-bench build/bench/text_bench
                                                           also runs text_bench and prints the ratios
"""
import argparse
import sys

from PIL import Image, ImageDraw, ImageFont, features

from benchmark_json import best_times
from pillow_paint import RUN_SECONDS, RUNS, best_time, one_core, print_rounds

SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PAGE_SIZE, HEADLINE_SIZE, COLUMNS = 18, 96, 80
TEXT = ("The quick brown fox jumps over the lazy dog; 0123456789 (PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS) "
        "Wind SW 18 km/h, 21°C, humidity 64 %. ")
HEADLINE = "21°C Sunny"
ROUNDS = 9
TARGET = 3.0  # Pillow time / epd75 time, for every workload


def page_lines(font, height):
    """The lines of text_bench's page_lines: one each line spacing, seven characters further along each."""
    spacing = font.font.height  # FreeType's line spacing at this size, as Font::line_spacing
    return [(row * spacing, "".join(TEXT[(row * 7 + i) % len(TEXT)] for i in range(COLUMNS)))
            for row in range((height + spacing - 1) // spacing)]


def page(font, lines, turned):
    im = Image.new("1", (480, 800) if turned else (800, 480), 1)
    draw = ImageDraw.Draw(im)
    draw.fontmode = "1"
    for y, line in lines:
        draw.text((0, y), line, font=font, fill=0)
    return im.transpose(Image.Transpose.ROTATE_270) if turned else im


def headline(font):
    im = Image.new("1", (800, 480), 1)
    draw = ImageDraw.Draw(im)
    draw.fontmode = "1"
    draw.text((0, 0), HEADLINE, font=font, fill=0)
    return im


def main():
    parser = argparse.ArgumentParser(description="Pillow timings of the text benchmarks")
    parser.add_argument("--text-bench", help="path of text_bench; runs it and prints the ratios")
    args = parser.parse_args()

    body = ImageFont.truetype(SANS, PAGE_SIZE)
    big = ImageFont.truetype(SANS, HEADLINE_SIZE)
    flat, turned = page_lines(body, 480), page_lines(body, 800)
    workloads = {
        "Sans18Page": lambda: page(body, flat, False),
        "Sans18Page90": lambda: page(body, turned, True),
        "Headline96": lambda: headline(big),
    }
    core = one_core()
    rounds = []  # (Pillow seconds, native seconds or None) per workload, per round
    for n in range(ROUNDS if args.text_bench else 1):
        def native():
            return best_times([args.text_bench], RUNS, RUN_SECONDS) if args.text_bench else {}
        if n % 2 == 1:
            ours = native()
            pillow = {name: best_time(fn) for name, fn in workloads.items()}
        else:
            pillow = {name: best_time(fn) for name, fn in workloads.items()}
            ours = native()
        rounds.append({name: (pillow[name], ours.get(name)) for name in workloads})

    layout = "raqm" if body.layout_engine == ImageFont.Layout.RAQM else "basic"
    print(f"Pillow {features.version('pil')}, FreeType {features.version('freetype2')}, {layout} layout")
    print_rounds(rounds, workloads, "epd75", TARGET, core, 14)
    return 0


if __name__ == "__main__":
    sys.exit(main())

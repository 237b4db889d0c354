#!/usr/bin/python3
"""Times the picture workloads of bench/picture_bench.cpp with Pillow.

  ImportJpeg   Image.open of a 1600 x 1200 JPEG, resize to fit 800 x 480 with
               LANCZOS, pasted on white, quantize with Floyd-Steinberg to the
               three colours, both planes as packed bits
  ConvertCore  quantize with Floyd-Steinberg of an 800 x 480 picture to the
               three colours (what epd-image --bwr --dither does before it
               packs the planes and writes its C++ text; Pillow does neither)
  Quantise     the same quantize, beside picture_bench's error diffusion alone

The pictures are made here (a synthetic photograph: gradients, discs in many
colours, soft edges, text) and handed to picture_bench with --pictures=DIR.

Usage:
  /usr/bin/python3 bench/pillow_picture.py                  Pillow timings only
  /usr/bin/python3 bench/pillow_picture.py --picture-bench build/bench/picture_bench
                                                            also runs picture_bench and prints the ratios
"""
import argparse
import pathlib
import random
import sys
import tempfile
import timeit

from PIL import Image, ImageDraw, ImageFilter

from benchmark_json import best_times

# As in pillow_paint.py, each round times both sides one after the other, best
# of RUNS runs a side, and the ratio reported is the median of the rounds';
# here the order is swapped from round to round as well.
ROUNDS = 5
RUNS = 5
WIDTH, HEIGHT = 800, 480


def make_pictures(folder):
    rng = random.Random(3)
    w, h = 1600, 1200
    ramp = Image.linear_gradient("L").resize((w, h))
    im = Image.merge("RGB", (ramp.point(lambda v: 120 + v * 100 // 255), ramp.point(lambda v: 220 - v * 60 // 255),
                             ramp.point(lambda v: 230 - v * 150 // 255)))
    draw = ImageDraw.Draw(im)
    for _ in range(40):
        x, y, r = rng.randrange(w), rng.randrange(h), rng.randrange(20, 200)
        draw.ellipse((x - r, y - r, x + r, y + r), fill=(rng.randrange(256), rng.randrange(256), rng.randrange(256)))
    im = im.filter(ImageFilter.GaussianBlur(2))
    draw = ImageDraw.Draw(im)
    for i in range(10):
        draw.text((200 + i * 100, 100), f"Text {i}", fill=(0, 0, 0))
    im.save(folder / "photo.jpg", quality=90)
    im.resize((WIDTH, HEIGHT), Image.LANCZOS).save(folder / "photo800.png")


def palette_image():
    p = Image.new("P", (1, 1))
    p.putpalette([255, 255, 255, 0, 0, 0, 0xD0, 0, 0] + [0, 0, 0] * 253)
    return p


def import_jpeg(path, palette):
    im = Image.open(path).convert("RGB")
    scale = min(WIDTH / im.width, HEIGHT / im.height)
    fitted = im.resize((round(im.width * scale), round(im.height * scale)), Image.LANCZOS)
    canvas = Image.new("RGB", (WIDTH, HEIGHT), (255, 255, 255))
    canvas.paste(fitted, ((WIDTH - fitted.width) // 2, (HEIGHT - fitted.height) // 2))
    q = canvas.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)
    black = q.point([0, 255] + [0] * 254, "1").tobytes()
    red = q.point([0, 0, 255] + [0] * 253, "1").tobytes()
    return black, red


def best_time(fn, runs=RUNS, run_seconds=0.2):
    timer = timeit.Timer(fn)
    number, elapsed = timer.autorange()
    number = max(1, int(number * run_seconds / elapsed))
    return min(timer.repeat(repeat=runs, number=number)) / number


def run_picture_bench(path, folder):
    return best_times([path, f"--pictures={folder}"], RUNS, 0.2)


def main():
    parser = argparse.ArgumentParser(description="Pillow timings of the picture benchmarks")
    parser.add_argument("--picture-bench", help="path of picture_bench; runs it and prints the ratios")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        make_pictures(folder)
        palette = palette_image()
        screen = Image.open(folder / "photo800.png").convert("RGB")
        workloads = {
            "ImportJpeg": lambda: import_jpeg(folder / "photo.jpg", palette),
            "ConvertCore": lambda: screen.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG),
            "Quantise": lambda: screen.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG),
        }
        goals = {"ImportJpeg": 1.0, "ConvertCore": 2.0, "Quantise": 2.0}
        rounds = []
        native = {}
        for number in range(ROUNDS if args.picture_bench else 1):
            # Each side first in every other round, so that a change in the
            # machine's load falls on both alike.
            native_first = args.picture_bench and number % 2 == 1
            native = run_picture_bench(args.picture_bench, folder) if native_first else {}
            pillow = {name: best_time(fn) for name, fn in workloads.items()}
            if args.picture_bench and not native_first:
                native = run_picture_bench(args.picture_bench, folder)
            rounds.append({name: (pillow[name], native.get(name)) for name in workloads})

    print(f"{'workload':<12} {'Pillow':>10} {'epd75':>10} {'ratio':>7} {'goal':>6}   (median of {len(rounds)} rounds)")
    for name in workloads:
        ordered = sorted(rounds, key=lambda r: r[name][0] / r[name][1] if r[name][1] else 0)
        pillow_s, native_s = ordered[len(ordered) // 2][name]
        line = f"{name:<12} {pillow_s * 1e3:>8.2f}ms"
        if native_s:
            ratio = pillow_s / native_s
            verdict = "met" if ratio >= goals[name] else "NOT met"
            ratios = ", ".join(f"{r[name][0] / r[name][1]:.2f}" for r in rounds)
            line += f" {native_s * 1e3:>8.2f}ms {ratio:>6.2f}x {goals[name]:>5.1f}x   {verdict}; rounds: {ratios}"
        print(line)
    if native:
        print("picture_bench alone: " + ", ".join(f"{k} {v * 1e3:.2f} ms" for k, v in native.items()))
        print("ratio = Pillow time / epd75 time; goals: ImportJpeg faster than Pillow, ConvertCore at least 2x")
        print("(ConvertCore also packs both planes and writes the C++ text; Quantise is the diffusion alone).")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Times the picture workloads of bench/picture_bench.cpp with Pillow, and
measures the import's peak memory.

  ImportJpeg   Image.open of a 1600 x 1200 JPEG, resize to fit 800 x 480 with
               LANCZOS, pasted on white, quantize with Floyd-Steinberg to the
               three colours, both planes as packed bits
  LargeJpeg    a 6000 x 4000 JPEG the way Pillow does it best: draft (its
               reduced-size DCT decode, here 1/4), resize to fit with
               BILINEAR, pasted on white, quantize with Floyd-Steinberg, both
               planes
  MapDither    quantize with Floyd-Steinberg of an 800 x 480 picture to the
               three colours, beside picture_bench's colour mapping and
               Floyd-Steinberg onto a frame
  FromImage    the same quantize, beside import_picture of the picture in memory
  DitherNone   quantize with Dither.NONE, beside import_picture with Dither::none
  PyFromImage  (with --python BUILD_DIR) the same quantize, beside
               epd75.Frame.from_image of the same Pillow "RGB" image, timed
               from Python as a program calls it
  PyDitherNone the same with dither="none", beside quantize with Dither.NONE
  ConvertCore  the same quantize, beside epd-image --bwr --dither without file
               I/O (which also packs both planes and writes its C++ text)
  Quantise     the same quantize, beside epd-image's error diffusion alone

Peak memory: picture_bench --import-once=FILE, one import_file into a frame
in a child process forked from the small picture_bench, its ru_maxrss, for
JPEGs of 6000 x 4000 and 12000 x 8000 and a progressive one of 6000 x 4000;
Pillow's draft decode of the same,
measured the same way, beside it.

The pictures are made here from a photograph of a Debian wallpaper package
(plasma-workspace-wallpapers: Path, a forest, 2560 x 1600), scaled with
Pillow to each size and saved as JPEG (quality 90) or PNG, and handed to
picture_bench with --pictures=DIR.

Usage:
  /usr/bin/python3 bench/pillow_picture.py                  Pillow timings only
  /usr/bin/python3 bench/pillow_picture.py --picture-bench build/bench/picture_bench
                                                            also runs picture_bench and prints the ratios
  ... --python build                                        also times the Python calls (build/python)
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile
import time
import timeit

from PIL import Image

from benchmark_json import best_times

# As in pillow_paint.py, each round times both sides one after the other, best
# of RUNS runs a side, and the ratio reported is the median of the rounds';
# here the order is swapped from round to round as well. Both sides count the
# process's CPU time (time.process_time, Google Benchmark's cpu_time): the
# workloads run on one thread, and on a machine busy with other work the wall
# clock also counts the time the process waited for a core.
ROUNDS = 5
RUNS = 5
WIDTH, HEIGHT = 800, 480
PHOTO = pathlib.Path("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg")
PACKAGE = "plasma-workspace-wallpapers"
MEMORY_GOAL_MIB = 40
# name: (width, height, progressive); large.jpg is LargeJpeg's picture too.
LARGE = {"large.jpg": (6000, 4000, False), "huge.jpg": (12000, 8000, False),
         "large-progressive.jpg": (6000, 4000, True)}


def cover(photo, width, height):
    """The photograph scaled to cover width x height, centred and cropped."""
    scale = max(width / photo.width, height / photo.height)
    scaled = photo.resize((round(photo.width * scale), round(photo.height * scale)), Image.BICUBIC)
    left, top = (scaled.width - width) // 2, (scaled.height - height) // 2
    return scaled.crop((left, top, left + width, top + height))


def make_pictures(folder):
    Image.MAX_IMAGE_PIXELS = None  # the 96-megapixel picture is ours
    photo = Image.open(PHOTO).convert("RGB")
    cover(photo, 1600, 1200).save(folder / "photo.jpg", quality=90)
    cover(photo, WIDTH, HEIGHT).save(folder / "photo800.png")
    for name, (width, height, progressive) in LARGE.items():
        cover(photo, width, height).save(folder / name, quality=90, progressive=progressive)


def palette_image():
    p = Image.new("P", (1, 1))
    p.putpalette([255, 255, 255, 0, 0, 0, 0xD0, 0, 0] + [0, 0, 0] * 253)
    return p


def to_planes(image, palette, resample, draft):
    im = Image.open(image)
    if draft:
        im.draft("RGB", (WIDTH, HEIGHT))
    im = im.convert("RGB")
    scale = min(WIDTH / im.width, HEIGHT / im.height)
    fitted = im.resize((round(im.width * scale), round(im.height * scale)), resample)
    canvas = Image.new("RGB", (WIDTH, HEIGHT), (255, 255, 255))
    canvas.paste(fitted, ((WIDTH - fitted.width) // 2, (HEIGHT - fitted.height) // 2))
    q = canvas.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)
    black = q.point([0, 255] + [0] * 254, "1").tobytes()
    red = q.point([0, 0, 255] + [0] * 253, "1").tobytes()
    return black, red


def best_time(fn, runs=RUNS, run_seconds=0.2):
    timer = timeit.Timer(fn, timer=time.process_time)
    number, elapsed = timer.autorange()
    number = max(1, int(number * run_seconds / elapsed))
    return min(timer.repeat(repeat=runs, number=number)) / number


def run_picture_bench(path, folder):
    return best_times([path, f"--pictures={folder}"], RUNS, 0.2, clock="cpu_time")


def peak_kib(args):
    """The last line of args's output: "peak_kib N"."""
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
    return int(out[out.index("peak_kib") + 1])


# Pillow's draft decode in a child forked from a small Python (Pillow loaded):
# the child's ru_maxrss starts from that Python's size.
PILLOW_DRAFT = """
import os, sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
child = os.fork()
if child == 0:
    im = Image.open(sys.argv[1]); im.draft("RGB", (800, 480)); im.convert("RGB")
    os._exit(0)
_, status, usage = os.wait4(child, 0)
print("peak_kib", usage.ru_maxrss)
"""


def memory_rows(program, folder):
    rows = []
    for name, (width, height, progressive) in LARGE.items():
        native = peak_kib([program, f"--import-once={folder / name}"]) / 1024
        pillow = peak_kib(["/usr/bin/python3", "-c", PILLOW_DRAFT, str(folder / name)]) / 1024
        verdict = "met" if native <= MEMORY_GOAL_MIB else "NOT met"
        kind = "progressive JPEG" if progressive else "JPEG"
        rows.append(f"peak memory, {width} x {height} {kind} to a frame: epd75 {native:.1f} MiB "
                    f"(Pillow's draft decode alone {pillow:.1f} MiB); goal at most {MEMORY_GOAL_MIB} MiB   {verdict}")
    return rows


def main():
    parser = argparse.ArgumentParser(description="Pillow timings of the picture benchmarks")
    parser.add_argument("--picture-bench", help="path of picture_bench; runs it and prints the ratios")
    parser.add_argument("--python", help="build folder whose python/epd75 to time Frame.from_image of")
    args = parser.parse_args()
    python_calls = {}
    if not PHOTO.exists():
        print(f"{PHOTO} is missing: install the Debian package {PACKAGE} (make bench does)")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        make_pictures(folder)
        palette = palette_image()
        screen = Image.open(folder / "photo800.png").convert("RGB")

        def quantize():
            return screen.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)

        workloads = {
            "ImportJpeg": lambda: to_planes(folder / "photo.jpg", palette, Image.LANCZOS, draft=False),
            "LargeJpeg": lambda: to_planes(folder / "large.jpg", palette, Image.BILINEAR, draft=True),
            "MapDither": quantize,
            "FromImage": quantize,
            "DitherNone": lambda: screen.quantize(palette=palette, dither=Image.Dither.NONE),
            "ConvertCore": quantize,
            "Quantise": quantize,
        }
        goals = {"ImportJpeg": 1.0, "LargeJpeg": 2.0, "MapDither": 2.0, "FromImage": 2.0, "DitherNone": 1.0, "ConvertCore": 2.0, "Quantise": 2.0}
        if args.python:
            sys.path.insert(0, str(pathlib.Path(args.python).resolve() / "python"))
            import epd75
            python_calls = {"PyFromImage": lambda: epd75.Frame.from_image(screen),
                            "PyDitherNone": lambda: epd75.Frame.from_image(screen, dither="none")}
            workloads["PyFromImage"] = quantize
            workloads["PyDitherNone"] = workloads["DitherNone"]
            goals.update(PyFromImage=2.0, PyDitherNone=1.0)
        rounds = []
        native = {}
        for number in range(ROUNDS if args.picture_bench else 1):
            # Each side first in every other round, so that a change in the
            # machine's load falls on both alike.
            native_first = args.picture_bench and number % 2 == 1
            native = run_picture_bench(args.picture_bench, folder) if native_first else {}
            if native_first:
                native.update({name: best_time(fn) for name, fn in python_calls.items()})
            pillow = {name: best_time(fn) for name, fn in workloads.items()}
            if args.picture_bench and not native_first:
                native = run_picture_bench(args.picture_bench, folder)
                native.update({name: best_time(fn) for name, fn in python_calls.items()})
            rounds.append({name: (pillow[name], native.get(name)) for name in workloads})
        memory = memory_rows(args.picture_bench, folder) if args.picture_bench else []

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
    for row in memory:
        print(row)
    if native:
        print("epd75 alone, last round: " + ", ".join(f"{k} {v * 1e3:.2f} ms" for k, v in native.items()))
        print("ratio = Pillow time / epd75 time; goals: ImportJpeg, DitherNone and PyDitherNone faster than Pillow, "
              "the others at least 2x.")
        print("Photographs: Path of plasma-workspace-wallpapers, scaled to each size (JPEG quality 90, 4:2:0).")
        print("A progressive JPEG is held as its DCT coefficients while libjpeg reads its scans (2 bytes a sample).")
    return 0


if __name__ == "__main__":
    sys.exit(main())

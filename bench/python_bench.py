#!/usr/bin/python3
"""Times epd75.Frame.from_image of an 800 x 480 RGB picture plus show() on the
virtual board against the same through C++ (import_show_bench), and small
drawing calls on a Frame against the same with Pillow's ImageDraw.

Both sides take app/assets/two_colour.png (Python as a Pillow "RGB" image, C++
as the decoded picture), start each round on a fresh board without files,
import and show it once untimed, then 10 times timed. Rounds alternate the two sides; the ratio is
the median of the rounds' ratios.

The small calls: a point, a line, a short text and a chart's line of 500
points (a list, and a numpy array), each drawn by a Frame
(colours by name) and by ImageDraw on an 800 x 480 mode "1" image (fill=1,
text in Pillow's default font); each round times both sides in turn, the
best of a few loops a side, and the ratio is the median of the rounds'
ratios. Goal: each call at least as fast as ImageDraw's.

Usage: /usr/bin/python3 bench/python_bench.py [BUILD_DIR] [ROUNDS]   (default: build 7)
       /usr/bin/python3 bench/python_bench.py BUILD_DIR --small          the small calls only
"""
import json
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time
import timeit

ROOT = pathlib.Path(__file__).resolve().parents[1]
PICTURE = ROOT / "app" / "assets" / "two_colour.png"
ITERATIONS = 10  # as import_show_bench's BM_ImportShow
TARGET = 1.2


def cpp_ms(program):
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "out.json"
        subprocess.run([str(program), f"--benchmark_out={out}", "--benchmark_out_format=json"], check=True,
                       capture_output=True)
        [result] = json.loads(out.read_text())["benchmarks"]
    if result.get("error_occurred"):
        sys.exit(f"python_bench: import_show_bench: {result.get('error_message')}")
    return result["real_time"]  # ms an iteration


def python_ms(epd75, image):
    with epd75.Panel(out=None) as panel:
        panel.show(epd75.Frame.from_image(image))  # warm-up, as import_show_bench's
        start = time.perf_counter()
        for _ in range(ITERATIONS):
            panel.show(epd75.Frame.from_image(image))
        return (time.perf_counter() - start) * 1e3 / ITERATIONS


SMALL_ROUNDS = 7
SMALL_TARGET = 1.0  # ImageDraw time / Frame time


def best_seconds(fn, number=20000, runs=5):
    return min(timeit.repeat(fn, number=number, repeat=runs)) / number


def small_calls(epd75):
    """(name, Frame call, ImageDraw call) for each small call."""
    from PIL import Image, ImageDraw, ImageFont

    frame = epd75.Frame()
    image = Image.new("1", (epd75.WIDTH, epd75.HEIGHT), 0)
    draw = ImageDraw.Draw(image)
    font = ImageFont.load_default()
    # A chart's line: 500 points across the frame, one call.
    chart = [(i * 8 // 5, 240 + (i * 37) % 101 - 50) for i in range(500)]
    try:
        import numpy
        chart_array = numpy.array(chart, dtype=numpy.int32)
    except ImportError:
        chart_array = None
    calls = [
        ("set_pixel(x, y, \"black\") / ImageDraw.point", lambda: frame.set_pixel(10, 20, "black"),
         lambda: draw.point((10, 20), fill=1)),
        ("draw_point(x, y, \"black\") / ImageDraw.point", lambda: frame.draw_point(10, 20, "black"),
         lambda: draw.point((10, 20), fill=1)),
        ("draw_line 290 x 180 / ImageDraw.line", lambda: frame.draw_line(10, 20, 300, 200, "black"),
         lambda: draw.line((10, 20, 300, 200), fill=1)),
        ("draw_text \"Hello, world\" Font12 / ImageDraw.text",
         lambda: frame.draw_text(10, 20, "Hello, world", epd75.Font12, "black"),
         lambda: draw.text((10, 20), "Hello, world", font=font, fill=1)),
        ("draw_polyline of 500 points (a list) / ImageDraw.line", lambda: frame.draw_polyline(chart, "black"),
         lambda: draw.line(chart, fill=1), 200),
    ]
    if chart_array is not None:
        calls.append(("draw_polyline of 500 points (numpy) / ImageDraw.line",
                      lambda: frame.draw_polyline(chart_array, "black"), lambda: draw.line(chart, fill=1), 200))
    return calls


def small_table(epd75):
    calls = small_calls(epd75)
    rounds = []
    for n in range(SMALL_ROUNDS):
        times = {}
        for name, ours, pillow, *number in calls:
            sides = [("ours", ours), ("pillow", pillow)]
            for side, fn in sides if n % 2 == 0 else reversed(sides):
                times[(name, side)] = best_seconds(fn, *number)
        rounds.append(times)
    print(f"Small calls on a Frame against Pillow's ImageDraw (median of {SMALL_ROUNDS} rounds)")
    width = max(len(name) for name, *_ in calls)
    for name, *_ in calls:
        ratios = sorted(r[(name, "pillow")] / r[(name, "ours")] for r in rounds)
        ours = statistics.median(r[(name, "ours")] for r in rounds)
        pillow = statistics.median(r[(name, "pillow")] for r in rounds)
        ratio = ratios[len(ratios) // 2]
        verdict = "met" if ratio >= SMALL_TARGET else "NOT met"
        print(f"  {name:<{width}}  {ours * 1e9:8.0f} ns  Pillow {pillow * 1e9:8.0f} ns  {ratio:5.2f}x  "
              f"goal at least {SMALL_TARGET}x: {verdict}")


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] != "--small" else 7
    program = build / "bench" / "import_show_bench"
    if not program.exists() or not (build / "python" / "epd75").is_dir():
        sys.exit(f"python_bench: {program} or {build}/python/epd75 is missing: build with the Python bindings first")
    sys.path.insert(0, str(build / "python"))
    import epd75
    from PIL import Image

    if "--small" in sys.argv:
        small_table(epd75)
        return
    with Image.open(PICTURE) as picture:
        image = picture.convert("RGB")
    results = []
    for _ in range(rounds):
        results.append((cpp_ms(program), python_ms(epd75, image)))
    ratio = statistics.median(p / c for c, p in results)
    print(f"Frame.from_image (800 x 480 RGB) + show() on the virtual board, {ITERATIONS} a round, {rounds} rounds")
    print(f"  C++     {statistics.median(c for c, _ in results):7.2f} ms   (import_picture + Panel::show)")
    print(f"  Python  {statistics.median(p for _, p in results):7.2f} ms   (epd75.Frame.from_image + Panel.show)")
    print(f"  ratio   {ratio:7.3f}      target at most {TARGET}: {'met' if ratio <= TARGET else 'NOT met'}")
    print()
    small_table(epd75)


if __name__ == "__main__":
    main()

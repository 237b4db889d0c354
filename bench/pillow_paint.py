#!/usr/bin/python3
"""Times the paint library's two benchmark workloads with Pillow's ImageDraw.

The workloads match bench/gui_bench.cpp:
  DemoCanvas  a 400 x 240 mode "1" image with the demo's drawing calls: two
              rectangles, two circles, two lines, three points and the word
              "KALDORIEN" in Font20;
  Font12Page  an 800 x 480 mode "1" image filled with 40 lines of 114 Font12
              characters.
Text is drawn with Pillow bitmap fonts built from the glyph tables in
gui/font12.cpp and gui/font20.cpp, so both sides draw the same glyphs.

Usage:
  /usr/bin/python3 bench/pillow_paint.py                 Pillow timings only
  /usr/bin/python3 bench/pillow_paint.py --gui-bench build/bench/gui_bench
                                                         also runs gui_bench and prints the ratios
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import timeit

from PIL import FontFile, Image, ImageDraw, ImageFont

ROOT = pathlib.Path(__file__).resolve().parents[1]
FIRST, LAST = 0x20, 0x7E


def load_table(name, width, height):
    """Glyph images of one generated font table, by character code."""
    source = (ROOT / "gui" / f"{name.lower()}.cpp").read_text()
    body = source[source.index("_Table[") :]
    body = body[body.index("{") + 1 : body.index("};")]
    values = [int(v, 16) for v in re.findall(r"0x([0-9A-F]{2}),", body)]
    row_bytes = (width + 7) // 8
    glyph_bytes = row_bytes * height
    assert len(values) == (LAST - FIRST + 1) * glyph_bytes, name
    glyphs = {}
    for code in range(FIRST, LAST + 1):
        start = (code - FIRST) * glyph_bytes
        packed = bytes(values[start : start + glyph_bytes])
        glyphs[code] = Image.frombytes("1", (width, height), packed, "raw", "1", row_bytes)
    return glyphs


class TableFont(FontFile.FontFile):
    """A Pillow bitmap font with fixed cells from one of the tables."""

    def __init__(self, name, width, height):
        super().__init__()
        for code, im in load_table(name, width, height).items():
            self.glyph[code] = ((width, 0), (0, 0, width, height), (0, 0, width, height), im)


def pillow_font(name, width, height, folder):
    base = pathlib.Path(folder) / name
    TableFont(name, width, height).save(str(base))
    return ImageFont.load(str(base) + ".pil")


def page_lines():
    text = ("The quick brown fox jumps over the lazy dog; 0123456789 (PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS) "
            "#$%&*+-/<=>?@[]^_{|}~ ")
    return ["".join(text[(row * 7 + i) % len(text)] for i in range(114)) for row in range(40)]


def demo_canvas(font20):
    im = Image.new("1", (400, 240), 0)
    draw = ImageDraw.Draw(im)
    # The library draws each point one pixel up and left of its coordinates;
    # the boxes below are the pixels it sets.
    draw.rectangle((4, 9, 84, 108), fill=1)
    draw.rectangle((104, 9, 184, 109), outline=1)
    draw.ellipse((204, 19, 284, 99), fill=1)
    draw.ellipse((304, 19, 384, 99), outline=1)
    draw.line((4, 139, 384, 139), fill=1)
    draw.line((4, 149, 384, 149), fill=1)
    draw.point((14, 174), fill=1)
    draw.point((19, 174), fill=1)
    draw.point((24, 174), fill=1)
    draw.text((30, 160), "KALDORIEN", font=font20, fill=1)
    return im


def font12_page(font12, lines):
    im = Image.new("1", (800, 480), 0)
    draw = ImageDraw.Draw(im)
    for row, line in enumerate(lines):
        draw.text((0, row * 12), line, font=font12, fill=1)
    return im


# A shared machine's timings wander: each round times both sides one after
# the other, best of RUNS runs a side, and the ratio reported is the median
# of the rounds' ratios.
ROUNDS = 5
RUNS = 5


def best_time(fn, runs=RUNS, run_seconds=0.1):
    """Seconds per call: the best of `runs` loops of about run_seconds each."""
    timer = timeit.Timer(fn)
    number, elapsed = timer.autorange()  # at least 0.2 s
    number = max(1, int(number * run_seconds / elapsed))
    return min(timer.repeat(repeat=runs, number=number)) / number


def run_gui_bench(path):
    """Seconds per iteration of each gui_bench workload: the best of RUNS runs,
    as for the Pillow side."""
    out = subprocess.run([path, "--benchmark_format=json", f"--benchmark_repetitions={RUNS}",
                          "--benchmark_min_time=0.1"],
                         check=True, capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        name = b["run_name"].removeprefix("BM_")
        results[name] = min(results.get(name, float("inf")), b["real_time"] * scale)
    return results


def main():
    parser = argparse.ArgumentParser(description="Pillow timings of the paint benchmarks")
    parser.add_argument("--gui-bench", help="path of gui_bench; runs it and prints the ratios")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        font12 = pillow_font("Font12", 7, 12, folder)
        font20 = pillow_font("Font20", 14, 20, folder)
    lines = page_lines()
    workloads = {
        "DemoCanvas": lambda: demo_canvas(font20),
        "Font12Page": lambda: font12_page(font12, lines),
    }
    rounds = []  # (Pillow seconds, native seconds or None) per workload, per round
    for _ in range(ROUNDS if args.gui_bench else 1):
        pillow = {name: best_time(fn) for name, fn in workloads.items()}
        native = run_gui_bench(args.gui_bench) if args.gui_bench else {}
        rounds.append({name: (pillow[name], native.get(name)) for name in workloads})

    print(f"{'workload':<12} {'Pillow':>12} {'epd_gui':>12} {'ratio':>8}   (median of {len(rounds)} rounds)")
    for name in workloads:
        ordered = sorted(rounds, key=lambda r: r[name][0] / r[name][1] if r[name][1] else 0)
        pillow_s, native_s = ordered[len(ordered) // 2][name]
        line = f"{name:<12} {pillow_s * 1e6:>10.1f}us"
        if native_s:
            ratios = ", ".join(f"{r[name][0] / r[name][1]:.1f}" for r in rounds)
            line += f" {native_s * 1e6:>10.1f}us {pillow_s / native_s:>7.1f}x   rounds: {ratios}"
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Times the paint library's benchmark workloads with Pillow's ImageDraw, beside gui_bench.

The workloads match bench/gui_bench.cpp:
  DemoCanvas   a 400 x 240 mode "1" image with the demo's drawing calls;
  Shapes       an 800 x 480 image: 200 lines, 100 outlined and 100 filled
               rectangles, 50 filled circles of radius 30 (also ...90, 180,
               270 and Mirror, as for the pages below);
  ThickLines   the 200 lines of Shapes with width 3: a stroke of 5 pixels
               (2 * 3 - 1) in the paint library, width=5 in Pillow (also ...90);
  Circles      100 outlined circles of radius 10 to 59, width 1;
  ThickCircles the same of width 3, a stroke of 5 pixels (also ...90);
  Font12Page   an 800 x 480 image filled with Font12 text (40 lines of 114);
  Font24Page   the same with Font24 (20 lines of 47);
  ...90, 180, 270, Mirror  the same drawn on a canvas rotated (Pillow: an image
               of the turned size, then transposed) or mirrored left to right.
With --shapes-bench, also the frame's own shapes (bench/shapes_bench.cpp):
  Polygon, Ellipse, Chord, PieSlice, RoundedRectangle, RegularPolygon, Arc,
  Circle and Polyline, each 100 shapes a frame (20 polylines of 50 points)
  from the same random numbers on both sides, centres up to 40 pixels past
  the edges: ...1, ...2, ...3 outlines of that width (Pillow: width 2 w - 1
  and a box grown by w - 1, so that both draw strokes of the same pixels
  across), ...Filled, and ...90 mixed widths and fills on a frame turned a
  quarter (Pillow: an image of the turned size, then transposed), in black
  and red on a three-colour picture (Pillow: mode "P").
Text is drawn with Pillow bitmap fonts built from the glyph tables in gui/,
so both sides draw the same glyphs. Each side runs in its own process pinned
to one core; each round times both, in turn first, and the ratio reported is
the median of the rounds' ratios.

Usage:
  /usr/bin/python3 bench/pillow_paint.py                 Pillow timings only
  /usr/bin/python3 bench/pillow_paint.py --gui-bench build/bench/gui_bench
                                                         also runs gui_bench and prints the ratios
  /usr/bin/python3 bench/pillow_paint.py --shapes-bench build/bench/shapes_bench
                                                         the frame's shapes beside Pillow's instead
"""
import argparse
import os
import pathlib
import re
import sys
import tempfile
import timeit

from PIL import FontFile, Image, ImageDraw, ImageFont

from benchmark_json import best_times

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


TEXT = ("The quick brown fox jumps over the lazy dog; 0123456789 (PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS) "
        "#$%&*+-/<=>?@[]^_{|}~ ")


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


# The logical canvas is 800 x 480 or, turned a quarter, 480 x 800; the
# transpose brings the drawing into the buffer's orientation.
TURNS = {0: None, 90: Image.Transpose.ROTATE_270, 180: Image.Transpose.ROTATE_180,
         270: Image.Transpose.ROTATE_90, "mirror": Image.Transpose.FLIP_LEFT_RIGHT}


def canvas(turn):
    return Image.new("1", (480, 800) if turn in (90, 270) else (800, 480), 0)


def finish(im, turn):
    return im if TURNS[turn] is None else im.transpose(TURNS[turn])


def shapes(turn):
    """The calls of shapes() in gui_bench.cpp, each pixel one up and left."""
    im = canvas(turn)
    w, h = im.size
    draw = ImageDraw.Draw(im)
    for i in range(200):
        draw.line((i * 37 % w, i * 53 % h, (i * 91 + w // 2) % w, (i * 29 + h // 2) % h), fill=1)
    for i in range(100):
        x, y = 1 + i * 71 % (w - 120), 1 + i * 43 % (h - 90)
        draw.rectangle((x - 1, y - 1, x + 19 + i * 13 % 100, y + 9 + i * 17 % 80), outline=1)
    for i in range(100):
        x, y = 1 + i * 59 % (w - 120), 1 + i * 31 % (h - 90)
        draw.rectangle((x - 1, y - 1, x + 19 + i * 11 % 100, y + 8 + i * 19 % 80), fill=1)
    for i in range(50):
        cx, cy = 31 + i * 83 % (w - 62), 31 + i * 47 % (h - 62)
        draw.ellipse((cx - 31, cy - 31, cx + 29, cy + 29), fill=1)
    return finish(im, turn)


def thick_lines(turn):
    """The calls of thick_lines() in gui_bench.cpp: the lines of shapes() as strokes of 5 pixels."""
    im = canvas(turn)
    w, h = im.size
    draw = ImageDraw.Draw(im)
    for i in range(200):
        draw.line((i * 37 % w, i * 53 % h, (i * 91 + w // 2) % w, (i * 29 + h // 2) % h), fill=1, width=5)
    return finish(im, turn)


def circles(width, turn):
    """The calls of circles() in gui_bench.cpp. The paint library's stroke of
    2 * width - 1 pixels lies around the circle one pixel up and left of its
    centre; Pillow's ellipse strokes inwards from its box, so the box is
    widened by width - 1."""
    im = canvas(turn)
    w, h = im.size
    draw = ImageDraw.Draw(im)
    grow = width - 1
    for i in range(100):
        cx, cy, r = 60 + i * 83 % (w - 122), 60 + i * 47 % (h - 122), 10 + i % 50
        draw.ellipse((cx - r - grow, cy - r - grow, cx + r + grow, cy + r + grow), outline=1, width=2 * width - 1)
    return finish(im, turn)


class Numbers:
    """The generator of shapes_bench.cpp: a 64-bit linear congruential one, its top 31 bits a draw."""

    def __init__(self, seed):
        self.state = seed

    def between(self, lo, hi):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return lo + (self.state >> 33) % (hi - lo + 1)


def make_shapes(seed, w, h, width, lines):
    """The shapes of make_shapes() in shapes_bench.cpp, drawn in the same order."""
    n = Numbers(seed)
    shapes = []
    for i in range(20 if lines else 100):
        s = {}
        for key, lo, hi in (("x", -40, w + 40), ("y", -40, h + 40), ("a", 5, 80), ("b", 5, 80), ("start", 0, 359),
                            ("sweep", 30, 330), ("sides", 3, 12), ("corner", 3, 30)):
            s[key] = n.between(lo, hi)
        mixed_width, mixed_filled = n.between(1, 3), n.between(0, 1) == 1
        s["width"] = width if width > 0 else mixed_width if width == 0 else 1
        s["filled"] = width < 0 or (width == 0 and mixed_filled)
        s["ink"] = 1 if i % 2 == 0 else 2
        points = []
        if lines:
            x, y = -40, s["y"]
            for _ in range(50):
                points.append((x, y))
                x += n.between(5, 15) * w // 800
                y += n.between(-20, 20)
        else:
            for _ in range(n.between(3, 8)):
                points.append((s["x"] + n.between(-80, 80), s["y"] + n.between(-80, 80)))
        s["points"] = points
        shapes.append(s)
    return shapes


def box(s, rx, ry):
    """The box of an ellipse around (x, y) of radii rx, ry, grown by the stroke's w - 1."""
    g = s["width"] - 1
    return (s["x"] - rx - g, s["y"] - ry - g, s["x"] + rx + g, s["y"] + ry + g)


def outlined(s):
    return {"fill": s["ink"]} if s["filled"] else {"outline": s["ink"], "width": 2 * s["width"] - 1}


def pillow_polygon(d, s):
    d.polygon(s["points"], **outlined(s))


def pillow_ellipse(d, s):
    d.ellipse(box(s, s["a"], s["b"]), **outlined(s))


def pillow_chord(d, s):
    d.chord(box(s, s["a"], s["b"]), s["start"], s["start"] + s["sweep"], **outlined(s))


def pillow_pie_slice(d, s):
    d.pieslice(box(s, s["a"], s["b"]), s["start"], s["start"] + s["sweep"], **outlined(s))


def pillow_rounded_rectangle(d, s):
    g = s["width"] - 1
    d.rounded_rectangle((s["x"] - g, s["y"] - g, s["x"] + 2 * s["a"] + 10 + g, s["y"] + 2 * s["b"] + g),
                        radius=s["corner"] + g, **outlined(s))


def pillow_regular_polygon(d, s):
    if s["filled"]:
        d.regular_polygon((s["x"], s["y"], s["a"]), s["sides"], s["start"], fill=s["ink"])
    elif s["width"] == 1:
        d.regular_polygon((s["x"], s["y"], s["a"]), s["sides"], s["start"], outline=s["ink"])
    else:  # Pillow 9.4's regular_polygon strokes 1 pixel only: its corners as a polygon
        corners = ImageDraw._compute_regular_polygon_vertices((s["x"], s["y"], s["a"]), s["sides"], s["start"])
        d.polygon(corners, outline=s["ink"], width=2 * s["width"] - 1)


def pillow_arc(d, s):
    d.arc(box(s, s["a"], s["b"]), s["start"], s["start"] + s["sweep"], fill=s["ink"], width=2 * s["width"] - 1)


def pillow_circle(d, s):
    d.ellipse(box(s, s["a"], s["a"]), outline=s["ink"], width=2 * s["width"] - 1)


def pillow_polyline(d, s):
    if s["width"] == 1:
        d.line(s["points"], fill=s["ink"])
    else:  # joints rounded, as the frame's square strokes fill them
        d.line(s["points"], fill=s["ink"], width=2 * s["width"] - 1, joint="curve")


SHAPE_KINDS = [("Polygon", pillow_polygon, True), ("Ellipse", pillow_ellipse, True), ("Chord", pillow_chord, True),
               ("PieSlice", pillow_pie_slice, True), ("RoundedRectangle", pillow_rounded_rectangle, True),
               ("RegularPolygon", pillow_regular_polygon, True), ("Arc", pillow_arc, False),
               ("Circle", pillow_circle, False), ("Polyline", pillow_polyline, False)]


def shape_frame(draw, shapes, turn):
    im = Image.new("P", (480, 800) if turn == 90 else (800, 480), 0)
    d = ImageDraw.Draw(im)
    for s in shapes:
        draw(d, s)
    return finish(im, turn)


def shape_workloads():
    """The workloads of shapes_bench.cpp, by name."""
    workloads = {}
    for kind, (name, draw, fills) in enumerate(SHAPE_KINDS):
        lines, thin = name == "Polyline", name == "Circle"

        def add(label, turn, width, draw=draw, kind=kind, lines=lines):
            w, h = (480, 800) if turn == 90 else (800, 480)
            shapes = make_shapes(37 + kind, w, h, width, lines)
            workloads[label] = lambda: shape_frame(draw, shapes, turn)

        for width in range(1, 2 if thin else 4):
            add(f"{name}{width}", 0, width)
        if fills:
            add(f"{name}Filled", 0, -1)
        add(f"{name}90", 90, 0 if fills else 1 if thin else 0)
    return workloads


def text_page(font, cell, turn):
    im = canvas(turn)
    w, h = im.size
    fw, fh = cell
    draw = ImageDraw.Draw(im)
    for row in range(h // fh):
        line = "".join(TEXT[(row * 7 + i) % len(TEXT)] for i in range(w // fw))
        draw.text((0, row * fh), line, font=font, fill=1)
    return finish(im, turn)


# A shared machine's timings wander: each of ROUNDS rounds times both sides,
# the best of RUNS runs a side, the side that goes first alternating.
ROUNDS = 9
RUNS = 3
RUN_SECONDS = 0.05


def best_time(fn):
    """Seconds per call: the best of RUNS loops of about RUN_SECONDS each."""
    timer = timeit.Timer(fn)
    once = timer.timeit(number=1)
    number = max(1, int(RUN_SECONDS / max(once, 1e-7)))
    return min(timer.repeat(repeat=RUNS, number=number)) / number


def run_gui_bench(path):
    """Seconds per iteration of each gui_bench workload: the best of RUNS runs,
    as for the Pillow side."""
    return best_times([path], RUNS, RUN_SECONDS)


def one_core():
    """Pins this process, and so the gui_bench it starts, to one core it may use."""
    core = max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {core})
    return core


TARGET = 10.0  # Pillow time / paint library time, for every workload


def print_rounds(rounds, workloads, ours, target, core, width):
    """Prints each workload's median round (by ratio) beside Pillow's, its
    verdict against `target` and every round's ratio. `rounds`: a dict per
    round of workload -> (Pillow seconds, native seconds or None)."""
    print(f"{'workload':<{width}} {'Pillow':>11} {ours:>11} {'ratio':>7}  {f'{target:g}x':<7} "
          f"(median of {len(rounds)} rounds, core {core})")
    for name in workloads:
        ordered = sorted(rounds, key=lambda r: r[name][0] / r[name][1] if r[name][1] else 0)
        pillow_s, native_s = ordered[len(ordered) // 2][name]
        line = f"{name:<{width}} {pillow_s * 1e6:>9.1f}us"
        if native_s:
            ratio = pillow_s / native_s
            verdict = "met" if ratio >= target else "NOT met"
            ratios = ", ".join(f"{r[name][0] / r[name][1]:.1f}" for r in rounds)
            line += f" {native_s * 1e6:>9.1f}us {ratio:>6.1f}x  {verdict:<7} rounds: {ratios}"
        print(line)


def main():
    parser = argparse.ArgumentParser(description="Pillow timings of the paint benchmarks")
    parser.add_argument("--gui-bench", help="path of gui_bench; runs it and prints the ratios")
    parser.add_argument("--shapes-bench", help="path of shapes_bench; times the frame's shapes beside Pillow's")
    args = parser.parse_args()
    if args.shapes_bench:
        return compare(shape_workloads(), args.shapes_bench, "frame")

    with tempfile.TemporaryDirectory() as folder:
        font12 = pillow_font("Font12", 7, 12, folder)
        font20 = pillow_font("Font20", 14, 20, folder)
        font24 = pillow_font("Font24", 17, 24, folder)
    workloads = {
        "DemoCanvas": lambda: demo_canvas(font20),
        "Shapes": lambda: shapes(0),
        "Shapes90": lambda: shapes(90),
        "Shapes180": lambda: shapes(180),
        "Shapes270": lambda: shapes(270),
        "ShapesMirror": lambda: shapes("mirror"),
        "ThickLines": lambda: thick_lines(0),
        "ThickLines90": lambda: thick_lines(90),
        "Circles": lambda: circles(1, 0),
        "ThickCircles": lambda: circles(3, 0),
        "ThickCircles90": lambda: circles(3, 90),
        "Font12Page": lambda: text_page(font12, (7, 12), 0),
        "Font24Page": lambda: text_page(font24, (17, 24), 0),
        "Font12Page90": lambda: text_page(font12, (7, 12), 90),
        "Font24Page90": lambda: text_page(font24, (17, 24), 90),
        "Font12Page180": lambda: text_page(font12, (7, 12), 180),
        "Font12Page270": lambda: text_page(font12, (7, 12), 270),
        "Font12PageMirror": lambda: text_page(font12, (7, 12), "mirror"),
    }
    return compare(workloads, args.gui_bench, "epd_gui")


def compare(workloads, program, ours):
    """Times `workloads` with Pillow and, given a Google Benchmark program of
    the same names, that program; prints the median rounds' ratios."""
    core = one_core()
    rounds = []  # (Pillow seconds, native seconds or None) per workload, per round
    for n in range(ROUNDS if program else 1):
        if n % 2 == 1 and program:
            native = run_gui_bench(program)
            pillow = {name: best_time(fn) for name, fn in workloads.items()}
        else:
            pillow = {name: best_time(fn) for name, fn in workloads.items()}
            native = run_gui_bench(program) if program else {}
        rounds.append({name: (pillow[name], native.get(name)) for name in workloads})

    print_rounds(rounds, workloads, ours, TARGET, core, max(len(name) for name in workloads))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Times epd75.Frame.from_image of an 800 x 480 RGB picture plus show() on the
virtual board against the same through C++ (import_show_bench).

Both sides take app/assets/two_colour.png (Python as a Pillow "RGB" image, C++
as the decoded picture), start each round on a fresh board without files,
import and show it once untimed, then 10 times timed. Rounds alternate the two sides; the ratio is
the median of the rounds' ratios.

Usage: /usr/bin/python3 bench/python_bench.py [BUILD_DIR] [ROUNDS]   (default: build 7)
"""
import json
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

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


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    program = build / "bench" / "import_show_bench"
    if not program.exists() or not (build / "python" / "epd75").is_dir():
        sys.exit(f"python_bench: {program} or {build}/python/epd75 is missing: build with the Python bindings first")
    sys.path.insert(0, str(build / "python"))
    import epd75
    from PIL import Image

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


if __name__ == "__main__":
    main()

"""Shared fixtures: the package comes from the build tree (PYTHONPATH, set by CTest)."""
import os
import pathlib

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("EPD_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("EPD_BUILD_DIR", SOURCE_DIR / "build"))


def frame_from_art(art, x0=0, y0=0):
    """A white frame with a small picture drawn at (x0, y0): '.' white, '#' black, 'r' red."""
    import epd75

    colors = {".": epd75.Color.white, "#": epd75.Color.black, "r": epd75.Color.red}
    frame = epd75.Frame()
    for y, row in enumerate(art.split()):
        for x, c in enumerate(row):
            frame.set_pixel(x0 + x, y0 + y, colors[c])
    return frame


def art_of(frame, width, height, x0=0, y0=0):
    """The frame's top-left width x height pixels (from x0, y0) as art, rows joined by newlines."""
    import epd75

    marks = {epd75.Color.white: ".", epd75.Color.black: "#", epd75.Color.red: "r"}
    return "\n".join("".join(marks[frame.pixel(x0 + x, y0 + y)] for x in range(width)) for y in range(height))


def dedent_art(art):
    return "\n".join(line.strip() for line in art.strip().splitlines())


@pytest.fixture
def art_frame():
    return frame_from_art

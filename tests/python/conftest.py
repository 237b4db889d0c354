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


@pytest.fixture
def art_frame():
    return frame_from_art

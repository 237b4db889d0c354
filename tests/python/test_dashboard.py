"""examples/python/dashboard.py on the virtual board."""
import subprocess
import sys

from PIL import Image

import epd75
from conftest import SOURCE_DIR


def test_the_dashboard_shows_red_text_and_a_dithered_picture(tmp_path):
    run = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "python" / "dashboard.py"),
                          "--out", str(tmp_path), "--at", "2024-05-14T07:45"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "epd-sim: 1 refresh, 0 violations" in run.stdout
    frame = epd75.Frame.load_png(tmp_path / "frames" / "001-full.png")
    assert frame.pixel(4, 4) == epd75.Color.red  # the headline's band
    headline = [frame.pixel(x, 35) for x in range(24, 390)]
    assert headline.count(epd75.Color.white) > 50  # its letters
    picture = [frame.pixel(x, y) for x in range(400, 772) for y in range(100, 300)]
    black = picture.count(epd75.Color.black) / len(picture)
    assert 0.2 < black < 0.8  # greys dithered into black and white
    with Image.open(tmp_path / "screen.png") as screen:
        assert screen.size == (800, 480)

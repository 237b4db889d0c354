#!/usr/bin/python3
"""A kitchen dashboard drawn with Pillow and shown on the e-paper panel.

Text in DejaVu TrueType fonts (Debian packages fonts-dejavu-core and
fonts-dejavu-extra, which python3-epd75 recommends), a red headline, and a
picture, drawn into an 800 x 480 Pillow image; the picture import turns it
into the panel's three colours (the greys of the picture are dithered, the
text stays crisp) and the panel shows it.

    python3 examples/python/dashboard.py                      # the virtual board
    python3 examples/python/dashboard.py --board pi           # the real panel
    python3 examples/python/dashboard.py --out dashboard-out  # virtual board outputs there

On the virtual board the frame is in the output folder (EPD_SIM_OUT, default
epd-sim-out): frames/001-full.png, and report.html beside it.
"""
import argparse
import datetime
import pathlib

from PIL import Image, ImageDraw, ImageFont

import epd75

FONTS = pathlib.Path("/usr/share/fonts/truetype/dejavu")
HERE = pathlib.Path(__file__).resolve().parent
# The picture beside the script where it is installed (python3-epd75's
# examples folder), else the source tree's.
PICTURE = HERE / "landscape.png"
if not PICTURE.exists():
    PICTURE = HERE.parents[1] / "app" / "assets" / "landscape.png"
RED = (0xD0, 0x00, 0x00)  # the panel's red; any strong red maps to it
AGENDA = [("08:30", "School run"), ("10:00", "Plumber (boiler)"), ("13:00", "Lunch with Sam"),
          ("18:30", "Football practice")]


def font(name, size):
    return ImageFont.truetype(str(FONTS / name), size)


def draw_dashboard(now, picture):
    """The dashboard at `now` as an 800 x 480 RGB image."""
    image = Image.new("RGB", (epd75.WIDTH, epd75.HEIGHT), "white")
    draw = ImageDraw.Draw(image)
    draw.fontmode = "1"  # no anti-aliasing: the panel has no greys for soft edges

    # The red headline, white on a red band.
    draw.rectangle((0, 0, 799, 71), fill=RED)
    draw.text((24, 10), "Good morning!", font=font("DejaVuSans-Bold.ttf", 44), fill="white")
    draw.text((776, 36), now.strftime("%A %-d %B"), font=font("DejaVuSans.ttf", 26), fill="white", anchor="rm")

    # The time and the day's agenda on the left.
    draw.text((24, 84), now.strftime("%H:%M"), font=font("DejaVuSans-Bold.ttf", 96), fill="black")
    draw.text((24, 212), "Today", font=font("DejaVuSans-Bold.ttf", 28), fill=RED)
    entry = font("DejaVuSans.ttf", 24)
    for row, (at, what) in enumerate(AGENDA):
        y = 256 + row * 40
        draw.text((24, y), at, font=font("DejaVuSansMono-Bold.ttf", 24), fill="black")
        draw.text((120, y), what, font=entry, fill="black")

    # The picture on the right, in its greys: the import dithers it.
    photo = picture.convert("L").crop((0, 0, 800, 440)).resize((380, 209), Image.Resampling.LANCZOS)
    image.paste(photo, (396, 96))
    draw.rectangle((395, 95, 776, 305), outline="black", width=2)
    draw.text((396, 316), "Lake view, 6 °C, light wind", font=font("DejaVuSans-Oblique.ttf", 22), fill="black")

    draw.line((24, 430, 776, 430), fill="black", width=2)
    draw.text((24, 440), "Bins out tonight: recycling", font=font("DejaVuSans-Bold.ttf", 24), fill=RED)
    return image


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--board", choices=["virtual", "pi"], default="virtual")
    parser.add_argument("--out", help="the virtual board's output folder (default: EPD_SIM_OUT or epd-sim-out)")
    parser.add_argument("--picture", default=PICTURE, type=pathlib.Path, help="the picture on the right")
    parser.add_argument("--at", type=datetime.datetime.fromisoformat, default=None,
                        help="the time to show, e.g. 2024-05-14T07:45 (default: now)")
    args = parser.parse_args()

    with Image.open(args.picture) as picture:
        image = draw_dashboard(args.at or datetime.datetime.now(), picture)
    frame = epd75.Frame.from_image(image)

    options = {"out": args.out} if args.out else {}
    with epd75.Panel(board=args.board, **options) as panel:
        panel.show(frame)
    if args.board == "virtual":
        print(panel.summary())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Tiles the frames of a virtual-board run into one picture for the README.

usage: scripts/contact-sheet.py OUT_DIR/frames docs/demo-frames.png
"""
import pathlib
import sys

from PIL import Image, ImageDraw, ImageFont

COLUMNS = 5
SCALE = 4  # 800 x 480 frames become 200 x 120
LABEL = 18
GAP = 8

frames = sorted(pathlib.Path(sys.argv[1]).glob("*.png"))
if not frames:
    sys.exit(f"contact-sheet: no frames in {sys.argv[1]}")
w, h = 800 // SCALE, 480 // SCALE
rows = (len(frames) + COLUMNS - 1) // COLUMNS
sheet = Image.new("RGB", (COLUMNS * (w + GAP) + GAP, rows * (h + LABEL + GAP) + GAP), "#e8e8e8")
draw = ImageDraw.Draw(sheet)
font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12)
for i, path in enumerate(frames):
    x = GAP + (i % COLUMNS) * (w + GAP)
    y = GAP + (i // COLUMNS) * (h + LABEL + GAP)
    thumb = Image.open(path).convert("RGB").resize((w, h), Image.LANCZOS)
    sheet.paste(thumb, (x, y + LABEL))
    draw.rectangle((x - 1, y + LABEL - 1, x + w, y + LABEL + h), outline="#888888")
    draw.text((x, y + 2), path.stem, fill="#202020", font=font)
sheet.save(sys.argv[2], optimize=True)

#!/usr/bin/python3
"""Generates the paint library's five font tables (gui/font8.cpp ... font24.cpp).

Glyph sources (Debian packages; licences in gui/FONT-LICENSE):
  Font8   misc-fixed 5x8 (xfonts-base, public domain)
  Font12  DejaVu Sans Mono (fonts-dejavu-core), FreeType without anti-aliasing
          at the pixel size that gives the cell its capital height
  Font16, Font20, Font24  DejaVu Sans Mono Bold, rendered four times larger,
          widened to fill the cell, downsampled and thresholded
Each glyph is placed on the cell's baseline. The sample glyphs the tables
must keep (Font8 and Font12 'A', Font20 '0', Font24 'A'), '_' and the glyphs
the 5x8 source cannot fit into its cell are given below by hand. The
generator checks the vertical layout (capitals, descenders, '_', blank space)
and writes nothing when it is broken.

Usage: /usr/bin/python3 tools/fontgen/fontgen.py [--out gui] [--check]
  --check   compare the generated sources with the files in --out and exit 1
            when they differ (nothing is written).
"""
import argparse
import gzip
import pathlib
import sys

from PIL import Image, ImageDraw, ImageFont, PcfFontFile

DEJAVU_DIR = pathlib.Path("/usr/share/fonts/truetype/dejavu")
MISC_DIR = pathlib.Path("/usr/share/fonts/X11/misc")
FIRST, LAST = 0x20, 0x7E


class Font:
    def __init__(self, name, width, height, caps, descender, underscore, source, hand):
        self.name = name
        self.width = width
        self.height = height
        self.caps = caps              # (first row, last row) of the capitals
        self.descender = descender    # lowest row of g, j, p, q, y
        self.underscore = underscore  # rows of '_'
        self.source = source          # (kind, file, pixel size)
        self.hand = hand              # char -> list of row strings ('#' ink)

    @property
    def row_bytes(self):
        return (self.width + 7) // 8


def rows_from_hex(width, text):
    """'60/20/...' or '0F 80/...' -> row strings."""
    out = []
    for row in text.split("/"):
        value = int(row.replace(" ", ""), 16)
        nbits = 8 * len(row.split())
        bits = format(value, f"0{nbits}b")
        if "1" in bits[width:]:
            raise ValueError(f"ink beyond the cell in row {row}")
        out.append(bits[:width].replace("0", ".").replace("1", "#"))
    return out


def art(text):
    return [line.strip() for line in text.strip().splitlines()]


# ---------------------------------------------------------------- rendering

def render_truetype(font, path, size):
    """Per character code: a cell-sized list of row strings."""
    face = ImageFont.truetype(str(path), size)
    ascent, _ = face.getmetrics()
    baseline = font.caps[1] + 1          # first row below the capitals
    advance = round(face.getlength("M"))
    left = (font.width - advance) // 2
    glyphs = {}
    for code in range(FIRST, LAST + 1):
        im = Image.new("1", (font.width, font.height), 0)
        draw = ImageDraw.Draw(im)
        draw.fontmode = "1"
        draw.text((left, baseline - ascent), chr(code), font=face, fill=1)
        glyphs[code] = image_rows(im)
    return glyphs


SUPERSAMPLE = 4
CAP_HEIGHT_EM = 0.729    # DejaVu Sans Mono: capital height / em
ADVANCE_EM = 0.602       # and the advance / em


def render_wide(font, path, advance):
    """Renders at four times the size, widened so that the advance becomes
    `advance` pixels, and thresholds the downsampled coverage. For the larger
    cells, which are wider than the font's own proportions."""
    cap_rows = font.caps[1] - font.caps[0] + 1
    size = round(cap_rows / CAP_HEIGHT_EM * SUPERSAMPLE)
    face = ImageFont.truetype(str(path), size)
    ascent, _ = face.getmetrics()
    stretch = advance / (size / SUPERSAMPLE * ADVANCE_EM)
    big_width = round(font.width * SUPERSAMPLE / stretch)
    left = (big_width - face.getlength("M")) / 2
    baseline = (font.caps[1] + 1) * SUPERSAMPLE
    glyphs = {}
    for code in range(FIRST, LAST + 1):
        im = Image.new("L", (big_width, font.height * SUPERSAMPLE), 0)
        ImageDraw.Draw(im).text((left, baseline - ascent), chr(code), font=face, fill=255)
        small = im.resize((font.width, font.height), Image.LANCZOS)
        glyphs[code] = image_rows(small.point(lambda v: 255 if v >= 128 else 0).convert("1"))
    return glyphs


def render_pcf(font, path, _size):
    pcf = PcfFontFile.PcfFontFile(gzip.open(path))
    glyphs = {}
    for code in range(FIRST, LAST + 1):
        _, dst, src, im = pcf.glyph[code]
        im = im.crop(src)
        cell = Image.new("1", (font.width, font.height), 0)
        # dst is the glyph box relative to the origin on the baseline.
        # A few symbols of the source use one row more above the baseline
        # than the cell has; they sit lower by what they would lose.
        baseline = font.caps[1] + 1
        top = baseline + dst[1]
        bbox = im.getbbox()
        if bbox and top + bbox[1] < 0:
            top = -bbox[1]
        cell.paste(im, (dst[0], top))
        glyphs[code] = image_rows(cell)
    return glyphs


def image_rows(im):
    px = im.load()
    return ["".join("#" if px[x, y] else "." for x in range(im.width)) for y in range(im.height)]


# ---------------------------------------------------------------- the fonts

def underscore(font):
    first, last = font.underscore
    return ["#" * font.width if first <= r <= last else "." * font.width for r in range(font.height)]


FONT8_HAND = {
    # misc-fixed 5x8 has a one-row descent; the cell's descenders reach row 7.
    "g": art("""
        .....
        .....
        .###.
        #..#.
        #..#.
        .###.
        ...#.
        .##.."""),
    "j": art("""
        ...#.
        .....
        ..##.
        ...#.
        ...#.
        ...#.
        #..#.
        .##.."""),
    "p": art("""
        .....
        .....
        ###..
        #..#.
        #..#.
        ###..
        #....
        #...."""),
    "q": art("""
        .....
        .....
        .###.
        #..#.
        #..#.
        .###.
        ...#.
        ...#."""),
    "y": art("""
        .....
        .....
        #..#.
        #..#.
        #..#.
        .###.
        ...#.
        .##.."""),
    ",": art("""
        .....
        .....
        .....
        .....
        .....
        ..##.
        ..#..
        .#..."""),
    ";": art("""
        .....
        .....
        ..##.
        .....
        .....
        ..##.
        ..#..
        .#..."""),
}

FONTS = [
    Font("Font8", 5, 8, (0, 5), 7, (7, 7), ("pcf", MISC_DIR / "5x8.pcf.gz", None),
         dict(FONT8_HAND, A=rows_from_hex(5, "60/20/50/70/88/D8/00/00"))),
    Font("Font12", 7, 12, (1, 8), 10, (11, 11), ("ttf", DEJAVU_DIR / "DejaVuSansMono.ttf", 11),
         {"A": rows_from_hex(7, "00/30/10/28/28/28/7C/44/EE/00/00/00")}),
    Font("Font16", 11, 16, (2, 10), 13, (15, 15), ("wide", DEJAVU_DIR / "DejaVuSansMono-Bold.ttf", 9), {}),
    Font("Font20", 14, 20, (2, 13), 17, (18, 19), ("wide", DEJAVU_DIR / "DejaVuSansMono-Bold.ttf", 12),
         {"0": rows_from_hex(14, "00 00/0F 80/1F C0/18 C0/" + "30 60/" * 7 + "18 C0/1F C0/0F 80" + "/00 00" * 6)}),
    Font("Font24", 17, 24, (3, 16), 21, (22, 23), ("wide", DEJAVU_DIR / "DejaVuSansMono-Bold.ttf", 14),
         {"A": rows_from_hex(17, "00 00 00/" * 3 +
                             "1F 80 00/1F C0 00/01 C0 00/03 60 00/03 60 00/06 30 00/06 30 00/0C 30 00/"
                             "0F F8 00/1F F8 00/18 0C 00/30 0C 00/FC 7F 00/FC 7F 00" + "/00 00 00" * 7)}),
]


def build(font):
    kind, path, size = font.source
    render = {"ttf": render_truetype, "wide": render_wide, "pcf": render_pcf}[kind]
    glyphs = render(font, path, size)
    glyphs[ord("_")] = underscore(font)
    stretch_descenders(font, glyphs)
    for ch, rows in font.hand.items():
        glyphs[ord(ch)] = rows
    for code, rows in glyphs.items():
        if len(rows) != font.height or any(len(r) != font.width for r in rows):
            raise SystemExit(f"{font.name} {chr(code)!r}: glyph is not {font.width}x{font.height}")
    return glyphs


def stretch_descenders(font, glyphs):
    """Lengthens the tails of g, j, p, q and y to the cell's descender row
    by repeating their first row below the baseline."""
    baseline = font.caps[1] + 1
    for ch in "gjpqy":
        if ch in font.hand:
            continue
        rows = glyphs[ord(ch)]
        short = font.descender - ink_rows(rows)[-1]
        if short > 0:
            stretched = rows[:baseline] + [rows[baseline]] * short + rows[baseline:]
            glyphs[ord(ch)] = stretched[:font.height]


def ink_rows(rows):
    return [i for i, r in enumerate(rows) if "#" in r]


def check_layout(font, glyphs):
    problems = []
    for ch in "ABCDEFGHIJKLMNOPRSTUVWXYZ":
        ink = ink_rows(glyphs[ord(ch)])
        if (ink[0], ink[-1]) != font.caps:
            problems.append(f"{ch} rows {ink[0]}-{ink[-1]}")
    for ch in "gjpqy":
        if ink_rows(glyphs[ord(ch)])[-1] != font.descender:
            problems.append(f"{ch} lowest row {ink_rows(glyphs[ord(ch)])[-1]}")
    for code in range(FIRST + 1, LAST + 1):
        if not ink_rows(glyphs[code]):
            problems.append(f"{chr(code)!r} is blank")
    if ink_rows(glyphs[FIRST]):
        problems.append("space has ink")
    return problems


# ---------------------------------------------------------------- output

SOURCES = {
    "pcf": "misc-fixed 5x8 (xfonts-base, public domain); the sample glyphs and a few hand-drawn ones",
    "ttf": "DejaVu Sans Mono{bold} (fonts-dejavu-core), rendered at {size} px without anti-aliasing",
    "wide": "DejaVu Sans Mono{bold} (fonts-dejavu-core), rendered four times larger, widened to a "
            "{size} px advance and thresholded",
}


def emit(font, glyphs):
    kind, path, size = font.source
    bold = " Bold" if "Bold" in path.name else ""
    origin = SOURCES[kind].format(bold=bold, size=size)
    lines = [
        f"// {font.name}: {font.width} x {font.height} cells, {font.row_bytes} byte(s) per row, "
        f"{font.row_bytes * font.height} bytes per glyph.",
        f"// Glyphs from {origin}.",
        f"// Drawn by hand: '_' {' '.join(repr(c) for c in font.hand)}.",
        "// Licence of the glyph source: gui/FONT-LICENSE.",
        "// Generated by tools/fontgen/fontgen.py; edit the generator, not this file.",
        '#include "fonts.h"',
        "",
        f"const std::uint8_t {font.name}_Table[font_table_bytes({font.width}, {font.height})] = {{",
    ]
    for code in range(FIRST, LAST + 1):
        ch = chr(code)
        lines.append(f"    // 0x{code:02X} {ch!r}" if ch not in "\\" else f"    // 0x{code:02X} backslash")
        for row in glyphs[code]:
            bits = row.replace(".", "0").replace("#", "1").ljust(8 * font.row_bytes, "0")
            values = ", ".join(f"0x{int(bits[i:i + 8], 2):02X}" for i in range(0, len(bits), 8))
            lines.append(f"    {values},  // {row}")
    lines += [
        "};",
        "",
        f"FontInfo {font.name} = {{{font.name}_Table, {font.width}, {font.height}}};",
        "",
    ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=str(pathlib.Path(__file__).resolve().parents[2] / "gui"))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    failed = False
    for font in FONTS:
        glyphs = build(font)
        problems = check_layout(font, glyphs)
        if problems:
            print(f"{font.name}: layout problems: {', '.join(problems)}", file=sys.stderr)
            failed = True
        text = emit(font, glyphs)
        target = out / f"{font.name.lower()}.cpp"
        if args.check:
            if not target.exists() or target.read_text() != text:
                print(f"{target} differs from the generator's output", file=sys.stderr)
                failed = True
        elif not problems:
            target.write_text(text)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

"""Text in fonts loaded through FreeType: Font.load, measuring, wrapping and draw_text with them."""
import os
import pathlib
import subprocess
import sys
import threading

import pytest

import epd75

SANS = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")


def ink(frame, color="black"):
    """The box (x0, y0, x1, y1) of a frame's pixels of `color` (None: all but white), or None."""
    image = frame.to_image("P")
    wanted = {None: (1, 2), "black": (1,), "red": (2,)}[color]
    mask = image.point(lambda index: 255 if index in wanted else 0, "L")
    box = mask.getbbox()
    return None if box is None else (box[0], box[1], box[2] - 1, box[3] - 1)


def test_a_font_by_name_by_path_and_by_path_object():
    by_name = epd75.Font.load("DejaVu Sans", 24)
    assert isinstance(by_name, epd75.FreeTypeFont)
    assert (by_name.family, by_name.style, by_name.size) == ("DejaVu Sans", "Book", 24)
    assert repr(by_name) == "<epd75.FreeTypeFont DejaVu Sans Book 24 px>"
    assert by_name.file == SANS
    for other in (epd75.Font.load(str(SANS), 24), epd75.Font.load(SANS, 24)):
        assert (other.ascent, other.descent, other.line_spacing) == (by_name.ascent, by_name.descent,
                                                                    by_name.line_spacing)
    assert epd75.Font.load("DejaVu Sans:bold", 24).style == "Bold"
    # What a generic name finds is fontconfig's answer on this machine, whatever fonts it has.
    mono = subprocess.run(["fc-match", "-f", "%{file}", "monospace"], capture_output=True, text=True, check=True)
    assert mono.stdout
    assert epd75.Font.load("monospace", 24).file == pathlib.Path(mono.stdout)


def test_21_degrees_draws_the_degree_sign_as_pillow_draws_it():
    """Pillow's 1-bit rendering of the same glyphs (its basic layout, which does
    not kern, and there is no kerning in "21°C"), at the same place."""
    image_module = pytest.importorskip("PIL.Image")
    from PIL import ImageDraw, ImageFont

    for size in (18, 48, 96):
        font = epd75.Font.load("DejaVu Sans", size)
        frame = epd75.Frame()
        frame.draw_text(10, 20, "21°C", font, "black")
        image = image_module.new("1", (epd75.WIDTH, epd75.HEIGHT), 1)
        draw = ImageDraw.Draw(image)
        draw.fontmode = "1"
        draw.text((10, 20), "21°C", font=ImageFont.truetype(str(SANS), size, layout_engine=ImageFont.Layout.BASIC),
                  fill=0)
        assert frame.to_image("RGB").convert("1").tobytes() == image.tobytes(), size
        # The bitmap fonts leave two blank cells for the sign's two bytes; this font draws it.
        without = epd75.Frame()
        without.draw_text(10, 20, "21 C", font, "black")
        assert frame != without


def test_measure_gives_the_box_of_the_pixels_drawn():
    font = epd75.Font.load("DejaVu Sans", 30)
    box = font.measure("Tö°")
    assert (box.ascent, box.descent, box.lines) == (font.ascent, font.descent, 1)
    frame = epd75.Frame()
    frame.draw_text(100, 50, "Tö°", font, "red")
    assert ink(frame, "red") == (100 + box.left, 50 + box.top, 99 + box.left + box.width, 49 + box.top + box.height)
    assert font.measure("AV").advance < font.measure("A").advance + font.measure("V").advance  # kerned
    assert font.measure("a\nbb").lines == 2
    assert "advance=" in repr(box)


@pytest.mark.parametrize("align, shift", [("left", 0), ("center", 0.5), (epd75.Align.right, 1)])
def test_alignment_and_the_background_box(align, shift):
    font = epd75.Font.load("DejaVu Sans", 20)
    advance = font.measure("Wind 18").advance
    frame = epd75.Frame()
    frame.draw_text(400, 30, "Wind 18", font, "black", background="red", align=align)
    left = 400 - int(advance * shift)
    assert ink(frame, None) == (left, 30, left + advance - 1, 30 + font.ascent + font.descent - 1)


def test_wrap_and_the_text_box():
    font = epd75.Font.load("DejaVu Sans Mono", 16)
    a = font.measure("x").advance
    assert font.wrap("one two three", 7 * a) == ["one two", "three"]
    assert font.wrap("abcdefghij", 4 * a) == ["abcd", "efgh", "ij"]
    text = "Rain later, clearing by the evening"
    lines = font.wrap(text, 12 * a)
    assert len(lines) == 3
    boxed = epd75.Frame()
    assert boxed.draw_text_box(5, 5, 12 * a, 2 * font.line_spacing + font.ascent + font.descent, text, font,
                               "black", align="right") == 3
    by_line = epd75.Frame()
    for i, line in enumerate(lines):
        by_line.draw_text(5 + 12 * a, 5 + i * font.line_spacing, line, font, "black", align="right")
    assert boxed == by_line
    assert epd75.Frame().draw_text_box(0, 0, 100, 3, text, font, "black") == 0


def test_invalid_utf8_draws_replacement_characters():
    font = epd75.Font.load("DejaVu Sans", 16)
    bad, replaced = epd75.Frame(), epd75.Frame()
    bad.draw_text(5, 5, b"a\xffb\xe2\x82", font, "black")
    replaced.draw_text(5, 5, "a\ufffdb\ufffd", font, "black")
    assert bad == replaced != epd75.Frame()


def test_fonts_that_cannot_be_had(tmp_path):
    fifo = tmp_path / "font.ttf"
    os.mkfifo(fifo)
    (tmp_path / "notes.otf").write_text("not a font")
    cases = [("No Such Family Anywhere", '"No Such Family Anywhere" not found'),
             (str(tmp_path / "missing.ttf"), "missing.ttf: cannot open"),
             (fifo, "font.ttf: is not a regular file"),
             (tmp_path / "notes.otf", "notes.otf: not a font file")]
    for name, words in cases:
        with pytest.raises(epd75.Error, match=words):
            epd75.Font.load(name, 18)
    with pytest.raises(epd75.Error, match="size of 0 px"):
        epd75.Font.load("DejaVu Sans", 0)
    with pytest.raises(TypeError, match="name or its file's path"):
        epd75.Font.load(12, 18)


@pytest.mark.parametrize("draw, error, words", [
    (lambda f, font: f.draw_text(0, 0, "x", epd75.Font12, "red", align="right"), ValueError, "align is for fonts"),
    (lambda f, font: f.draw_text(0, 0, "x", font, "red", align="middle"), ValueError, "align must be one of"),
    (lambda f, font: f.draw_text_box(0, 0, 100, 50, "x", epd75.Font12, "red"), TypeError, ""),
    (lambda f, font: f.draw_text_box(0, 0, 0, 50, "x", font, "red"), epd75.Error, "width of at least 1"),
    (lambda f, font: font.wrap("x", -3), epd75.Error, "width of at least 1"),
])
def test_bad_text_calls_are_exceptions_and_draw_nothing(draw, error, words):
    frame = epd75.Frame()
    with pytest.raises(error, match=words):
        draw(frame, epd75.Font.load("DejaVu Sans", 16))
    assert frame == epd75.Frame()


def test_threads_share_a_font_and_draw_as_one_thread_does():
    # A size no other test loads: the threads render its glyphs at once.
    font = epd75.Font.load("DejaVu Sans", 27)
    text = "Größe 21°C → 24°C ✓ " * 3

    def draw(i, f):
        f.rotation = 90 * (i % 4)
        for row in range(12):
            f.draw_text(f.width // 2, row * font.line_spacing, text, font, ("black", "red")[i % 2], align="center")
        return f

    frames = [epd75.Frame() for _ in range(8)]
    threads = [threading.Thread(target=draw, args=(i, frames[i])) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert frames == [draw(i, epd75.Frame()) for i in range(8)]


def test_the_default_font_without_fontconfigs_fonts(tmp_path):
    """A system whose fontconfig knows no fonts still has DejaVu Sans at its usual path."""
    config = tmp_path / "fonts.conf"
    config.write_text('<?xml version="1.0"?>\n<fontconfig></fontconfig>\n')
    script = ("import epd75\n"
              "print(epd75.Font.load('DejaVu Sans', 18).file)\n"
              "try:\n"
              "    epd75.Font.load('monospace', 18)\n"
              "except epd75.Error as e:\n"
              "    print(e)\n")
    result = subprocess.run([sys.executable, "-c", script], env=dict(os.environ, FONTCONFIG_FILE=str(config)),
                            capture_output=True, text=True, check=True)
    assert result.stdout.splitlines() == [str(SANS), 'font "monospace" not found: install it, or load its file by '
                                          'its path']

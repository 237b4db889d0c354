"""Drawing on a Frame: the paint library's shapes and fonts in three colours."""
import pytest

import epd75
from conftest import art_of, dedent_art


@pytest.mark.parametrize("draw, art", [
    (lambda f: f.draw_rectangle(1, 1, 4, 3, "red"), """
        ......
        .rrrr.
        .r..r.
        .rrrr.
        ......"""),
    (lambda f: f.draw_rectangle(1, 1, 3, 2, epd75.Color.black, filled=True), """
        .....
        .###.
        .###.
        ....."""),
    (lambda f: f.draw_point(2, 2, "black", size=2), """
        .....
        .###.
        .###.
        .###.
        ....."""),
    (lambda f: f.draw_line(0, 0, 9, 0, "red", style="dotted"), """
        ..r..r..r.
        .........."""),
])
def test_shapes_in_colour(draw, art):
    frame = epd75.Frame()
    draw(frame)
    art = dedent_art(art)
    rows = art.splitlines()
    assert art_of(frame, len(rows[0]), len(rows)) == art


def test_text_with_and_without_a_background():
    frame = epd75.Frame("black")
    frame.draw_text(0, 0, "Hi", epd75.Font8, "red", background="white")
    frame.draw_text(0, 10, "Hi", epd75.Font8, "red")
    with_background = art_of(frame, 10, 8)
    assert set(with_background) == {"r", ".", "\n"}
    assert art_of(frame, 10, 8, 0, 10) == with_background.replace(".", "#")


def test_a_font_by_object_name_or_size():
    frames = []
    for font in (epd75.Font12, "Font12", 12):
        frame = epd75.Frame()
        frame.draw_number(3, 4, -1234, font, "black")
        frames.append(frame)
    assert frames[0] == frames[1] == frames[2] != epd75.Frame()
    assert (epd75.Font12.width, epd75.Font12.height) == (7, 12)


def test_rotation_and_mirroring_move_the_drawing():
    frame = epd75.Frame()
    frame.rotation = 90
    assert (frame.rotation, frame.width, frame.height) == (90, 480, 800)
    frame.draw_point(0, 0, "black")
    assert frame.pixel(799, 0) == epd75.Color.black
    frame.mirror = "horizontal"  # the panel's columns, after rotation
    frame.draw_point(0, 0, "red")
    assert frame.pixel(0, 0) == epd75.Color.red
    assert frame.mirror == epd75.Mirror.horizontal


@pytest.mark.parametrize("draw, error, words", [
    (lambda f: f.draw_circle(-5, 10, 3, "red"), epd75.Error, "circle centre"),
    (lambda f: f.draw_line(0, 0, 40000, 0, "red"), epd75.Error, ""),
    (lambda f: setattr(f, "rotation", 45), epd75.Error, "45"),
    (lambda f: f.draw_text(0, 0, "x", 13, "red"), ValueError, "font must be one of"),
    (lambda f: f.draw_text(0, 0, "x", True, "red"), ValueError, "font must be one of"),
    (lambda f: f.draw_line(0, 0, 3, 3, "red", style="dashed"), ValueError, "style must be one of solid, dotted"),
    (lambda f: setattr(f, "mirror", "diagonal"), ValueError, "mirror must be one of"),
    (lambda f: f.draw_point(1.5, 0, "red"), TypeError, ""),
])
def test_bad_drawing_is_an_exception_and_draws_nothing(draw, error, words):
    frame = epd75.Frame()
    with pytest.raises(error, match=words):
        draw(frame)
    assert frame == epd75.Frame()

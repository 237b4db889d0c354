"""Drawing on a Frame: the paint library's shapes and fonts in three colours."""
import threading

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


def draw_scene(frame, seed):
    """Large and small drawings of every kind, in the rotation and mirror mode and
    at the places that seed picks, so that no two seeds agree."""
    frame.rotation = 90 * (seed % 4)
    frame.mirror = ("none", "horizontal", "vertical", "both")[seed // 4 % 4]
    colours = ("black", "red", "white")
    for i in range(12):
        k = seed * 101 + i * 37
        colour = colours[k % 3]
        x, y = k * 13 % frame.width, k * 7 % frame.height
        frame.draw_rectangle(x, y, x + 150 + k % 90, y + 120 + k % 40, colour, filled=i % 2 == 0, width=1 + i % 3)
        frame.draw_circle(x, y, 60 + k % 90, colour, filled=i % 3 == 0, width=1 + i % 4)
        frame.draw_line(x, y, (x + k * 5) % frame.width, (y + k * 3) % frame.height, colour, width=1 + i % 4)
        frame.draw_text(0, y, f"Frames on threads {k} " * 8, (8, 12, 16, 20, 24)[i % 5], colour)
        frame.draw_point(y % frame.width, x % frame.height, colour, size=1 + i % 5)
    return frame


def run_threads(count, work):
    barrier = threading.Barrier(count)
    failures = []

    def run(i):
        barrier.wait()
        try:
            work(i)
        except Exception as e:  # reported below, with the thread's number
            failures.append((i, e))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_frames_drawn_on_threads_at_once_come_out_as_drawn_one_after_another():
    count = 6
    serial = [draw_scene(epd75.Frame(), i) for i in range(count)]
    assert len({frame.encode_png() for frame in serial}) == count
    for _ in range(3):
        frames = [epd75.Frame() for _ in range(count)]
        run_threads(count, lambda i: draw_scene(frames[i], i))
        assert frames == serial


def test_threads_drawing_on_one_frame_take_turns():
    # Each fill covers the whole frame in one colour, both planes at once: a
    # fill that ran into another would leave the planes of two colours.
    frame = epd75.Frame()
    colours = ("black", "red", "white")
    def planes(f):
        return f.black_plane(), f.red_plane()

    whole = {planes(epd75.Frame(colour)) for colour in colours}
    seen = []

    def work(i):
        for _ in range(300):
            frame.draw_rectangle(0, 0, epd75.WIDTH - 1, epd75.HEIGHT - 1, colours[i % 3], filled=True)
            seen.append(planes(frame.copy()))

    run_threads(6, work)
    assert len(seen) == 6 * 300
    assert all(p in whole for p in seen)
    assert planes(frame) in whole

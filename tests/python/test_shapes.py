"""The frame's own shapes from Python: points as sequences and numpy arrays,
and the pixels Pillow's ImageDraw draws where the two follow the same rule."""
import math
import random

import numpy
import pytest
from PIL import Image, ImageDraw

import epd75

TRIANGLE = [(2, 1), (9, 4), (3, 7)]


def pillow_plane(draw):
    """A mode "1" picture drawn by `draw`, as the bytes of a frame's plane (rows of 100 bytes, leftmost pixel on top)."""
    im = Image.new("1", (800, 480), 0)
    draw(ImageDraw.Draw(im))
    return im.tobytes()


def random_points(rng, count):
    """Points over the frame and up to 100 pixels past its edges."""
    return [(rng.randrange(-100, 900), rng.randrange(-100, 580)) for _ in range(count)]


def test_outlines_and_polylines_are_pillows_lines():
    """Width 1: both walk each line a pixel a step along its longer axis, the
    other rounded (a half away from the start); clipped alike at the edges."""
    rng = random.Random(37)
    for _ in range(60):
        points = random_points(rng, rng.randrange(2, 9))
        outline = epd75.Frame()
        outline.draw_polygon(points, "black")
        assert bytes(outline.black_plane()) == pillow_plane(lambda d: d.polygon(points, outline=1)), points
        line = epd75.Frame()
        line.draw_polyline(points, "red")
        assert bytes(line.red_plane()) == pillow_plane(lambda d: d.line(points, fill=1)), points


def test_regular_polygons_have_pillows_corners_rounded():
    """Pillow 9.4 cuts its corners' fractions off; the frame rounds them to
    the nearest pixel. Pillow gives its corners to two decimals: where one
    lies within a hundredth of a half, that rounding may pass the half, and
    the case is not compared."""
    def nearest(v):
        return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)

    rng = random.Random(41)
    compared = 0
    for _ in range(60):
        x, y, r, sides, turn = rng.randrange(-50, 850), rng.randrange(-50, 530), rng.randrange(2, 150), \
            rng.randrange(3, 13), rng.randrange(360)
        exact = ImageDraw._compute_regular_polygon_vertices((x, y, r), sides, turn)
        if any(abs(abs(v) % 1 - 0.5) <= 0.01 for corner in exact for v in corner):
            continue
        compared += 1
        corners = [(nearest(cx), nearest(cy)) for cx, cy in exact]
        frame = epd75.Frame()
        frame.draw_regular_polygon(x, y, r, sides, "black", rotation=turn)
        assert bytes(frame.black_plane()) == pillow_plane(lambda d: d.polygon(corners, outline=1)), (x, y, r, sides)
    assert compared >= 30


def test_a_filled_polygon_holds_pillows_fill_and_outline_away_from_its_corners():
    """Pillow fills a pixel where its row's crossing comes within half a pixel
    and adds pixels at corners; the frame fills by the pixel's centre. Away
    from the corners, both hold the same pixels once the outline is drawn."""
    rng = random.Random(43)
    for _ in range(30):
        points = random_points(rng, rng.randrange(3, 8))
        frame = epd75.Frame()
        frame.draw_polygon(points, "black", filled=True)
        ours = numpy.unpackbits(numpy.frombuffer(bytes(frame.black_plane()), numpy.uint8)).reshape(480, 800)
        im = Image.new("1", (800, 480), 0)
        d = ImageDraw.Draw(im)
        d.polygon(points, fill=1)
        d.polygon(points, outline=1)
        theirs = numpy.array(im, dtype=numpy.uint8)
        rows, columns = numpy.nonzero(ours != theirs)
        for row, column in zip(rows, columns):
            assert min(max(abs(column - x), abs(row - y)) for x, y in points) <= 2, (points, column, row)


@pytest.mark.parametrize("points", [
    TRIANGLE,
    [2, 1, 9, 4, 3, 7],
    tuple(list(p) for p in TRIANGLE),
    numpy.array(TRIANGLE, dtype=numpy.int32),
    numpy.array(TRIANGLE, dtype=numpy.uint16),
    numpy.array(TRIANGLE, dtype=numpy.int64).ravel(),
    numpy.array(TRIANGLE, dtype=">i4"),  # big-endian
    numpy.array(TRIANGLE, dtype="<u2"),
    numpy.array([[2, 1, 0], [9, 4, 0], [3, 7, 0]], dtype=numpy.int64)[:, :2],  # not contiguous
    [(numpy.int64(x), numpy.int16(y)) for x, y in TRIANGLE],
])
def test_points_in_any_form_draw_the_same(points):
    expected = epd75.Frame()
    expected.draw_polygon(TRIANGLE, "red", filled=True)
    frame = epd75.Frame()
    frame.draw_polygon(points, "red", filled=True)
    assert frame == expected != epd75.Frame()
    line = epd75.Frame()
    line.draw_polyline(points, "black", width=2)
    assert line.pixel(9, 4) == epd75.Color.black


@pytest.mark.parametrize("points, error, words", [
    ([(0.5, 1), (3, 4)], TypeError, "whole numbers, not float"),
    (numpy.array(TRIANGLE, dtype=numpy.float64), TypeError, "whole numbers"),
    (numpy.zeros((3, 3), dtype=numpy.int32), ValueError, "shape (n, 2)"),
    ([1, 2, 3], ValueError, "even count"),
    ([(1, 2), (3,)], ValueError, "point 1 is not an (x, y) pair"),
    ("12", TypeError, "sequence of (x, y) pairs"),
    ([(0, 0), (2 ** 40, 0)], ValueError, "out of range"),
    ([(0, 0), (40000, 0)], epd75.Error, "40000"),
])
def test_bad_points_are_an_exception_and_draw_nothing(points, error, words):
    frame = epd75.Frame()
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        frame.draw_polygon(points, "black")
    assert frame == epd75.Frame()


def test_each_shape_by_its_parameter_names():
    frame = epd75.Frame()
    frame.rotation = 90
    frame.draw_ellipse(x=100, y=200, rx=50, ry=30, color="black", filled=True, width=2)
    frame.draw_arc(x=300, y=200, rx=50, ry=30, start=0, end=180, color="red", width=3)
    frame.draw_chord(x=100, y=500, rx=50, ry=30, start=30, end=200, color="black", filled=True)
    frame.draw_pie_slice(x=300, y=500, rx=50, ry=30, start=30, end=200, color="red", width=2)
    frame.draw_rounded_rectangle(x0=20, y0=650, x1=200, y1=750, radius=20, color="black", filled=False, width=2)
    frame.draw_regular_polygon(x=350, y=700, radius=60, sides=6, color="red", rotation=15, filled=True)
    # The drawing turned a quarter: drawing (x, y) is panel (799 - y, x).
    assert frame.pixel(799 - 200, 100) == epd75.Color.black  # the ellipse's centre
    assert frame.pixel(799 - 230, 300) == epd75.Color.red  # the arc's lowest point
    assert frame.pixel(799 - 700, 350) == epd75.Color.red  # the hexagon's centre
    with pytest.raises(epd75.Error, match="3 sides or more"):
        frame.draw_regular_polygon(0, 0, 10, 2, "red")

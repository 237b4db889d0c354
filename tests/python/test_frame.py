"""Frame: pixels, planes, PNG and the conversion to Pillow images."""
import copy

import pytest
from PIL import Image

import epd75
from conftest import frame_from_art

RED = (0xD0, 0x00, 0x00)


def test_pixels_land_in_the_planes_msb_first():
    frame = frame_from_art("""
        #r......#r
        .........#
    """)
    black, red = frame.black_plane(), frame.red_plane()
    assert len(black) == len(red) == epd75.PLANE_BYTES == 48_000
    assert (black[0], red[0], black[1], red[1]) == (0x80, 0x40, 0x80, 0x40)
    assert (black[100], black[101], red[101]) == (0x00, 0x40, 0x00)
    assert sum(black) + sum(red) == 0x80 + 0x40 + 0x80 + 0x40 + 0x40


def test_red_shows_over_black_and_outside_reads_white():
    planes = bytes([0xC0]) + bytes(47_999)
    frame = epd75.Frame.from_planes(planes, bytes([0x40]) + bytes(47_999))
    assert [frame.pixel(x, 0) for x in range(3)] == [epd75.Color.black, epd75.Color.red, epd75.Color.white]
    frame.set_pixel(800, 0, "black")
    frame.set_pixel(-1, 5, "black")
    assert frame.pixel(800, 0) == frame.pixel(-1, 5) == epd75.Color.white
    assert frame == epd75.Frame.from_planes(frame.black_plane(), frame.red_plane())


@pytest.mark.parametrize("color", ["white", "black", "red", epd75.Color.red])
def test_a_frame_in_one_colour(color):
    frame = epd75.Frame(color)
    name = color if isinstance(color, str) else color.name
    assert frame.pixel(799, 479).name == name
    assert frame.has_red() == (name == "red")
    assert frame == epd75.Frame(epd75.Color.white if name == "white" else name)


@pytest.mark.parametrize("black, red, error, words", [
    (bytes(100), bytes(48_000), epd75.Error, "48000 bytes each, got 100 and 48000"),
    (bytearray(48_000), memoryview(bytes(47_999)), epd75.Error, "got 48000 and 47999"),
    ("text", bytes(48_000), TypeError, "must be bytes-like"),
    (list(range(10)), bytes(48_000), TypeError, "must be bytes-like"),
    (memoryview(bytes(96_000))[::2], bytes(48_000), TypeError, "contiguous"),
])
def test_planes_of_the_wrong_size_or_kind_are_refused(black, red, error, words):
    with pytest.raises(error, match=words):
        epd75.Frame.from_planes(black, red)


def test_colours_by_unknown_names_are_refused():
    with pytest.raises(ValueError, match="color must be one of white, black, red, not 'pink'"):
        epd75.Frame().fill("pink")
    with pytest.raises(ValueError):
        epd75.Frame(3)


def test_png_round_trip_and_files(tmp_path):
    frame = frame_from_art("#r.#", 796, 479)
    assert epd75.Frame.decode_png(frame.encode_png()) == frame
    frame.save_png(tmp_path / "f.png")
    assert epd75.Frame.load_png(str(tmp_path / "f.png")) == frame
    with Image.open(tmp_path / "f.png") as image:
        assert image.size == (800, 480)
        assert image.convert("RGB").getpixel((797, 479)) == RED


def test_png_outside_the_screen_colours_is_an_error(tmp_path):
    image = Image.new("RGB", (800, 480), "white")
    image.putpixel((5, 7), (0, 0, 255))
    image.save(tmp_path / "blue.png")
    with pytest.raises(epd75.Error, match="5, 7|5,7|\\(5"):
        epd75.Frame.load_png(tmp_path / "blue.png")
    with pytest.raises(epd75.Error, match="missing.png"):
        epd75.Frame.load_png(tmp_path / "missing.png")
    with pytest.raises(epd75.Error):
        epd75.Frame.decode_png(b"not a png")


@pytest.mark.parametrize("mode", ["RGB", "P"])
def test_to_image_in_the_screen_colours(mode):
    image = frame_from_art("#r.", 10, 20).to_image(mode)
    assert (image.mode, image.size) == (mode, (800, 480))
    rgb = image.convert("RGB")
    assert [rgb.getpixel((x, 20)) for x in (10, 11, 12)] == [(0, 0, 0), RED, (255, 255, 255)]
    if mode == "P":
        assert [image.getpixel((x, 20)) for x in (10, 11, 12)] == [1, 2, 0]


def test_to_image_takes_rgb_or_p_only():
    with pytest.raises(ValueError, match="RGB or P"):
        epd75.Frame().to_image("L")


def test_copies_are_independent():
    frame = epd75.Frame()
    for other in (frame.copy(), copy.copy(frame), copy.deepcopy(frame)):
        other.set_pixel(0, 0, "red")
        assert other != frame and frame.pixel(0, 0) == epd75.Color.white
    with pytest.raises(TypeError):
        hash(frame)


def test_a_png_that_cannot_be_written_is_an_epd75_error(tmp_path):
    (tmp_path / "a-file").write_text("not a folder")
    with pytest.raises(epd75.Error, match="a-file"):
        epd75.Frame().save_png(tmp_path / "a-file" / "f.png")

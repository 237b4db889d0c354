"""Frames from Pillow images and encoded pictures, through the picture import."""
import io

import pytest
from PIL import Image

import epd75
from conftest import frame_from_art

BLACK, RED, WHITE = (0, 0, 0), (0xD0, 0, 0), (255, 255, 255)


def stripes(colors, size=(800, 480)):
    """Vertical stripes of equal width, left to right."""
    image = Image.new("RGB", size, WHITE)
    width = size[0] // len(colors)
    for i, color in enumerate(colors):
        image.paste(color, (i * width, 0, (i + 1) * width, size[1]))
    return image


def expected(colors):
    """The frame of stripes(colors), made from its planes."""
    width = 800 // len(colors)
    black = red = 0
    for x in range(800):
        color = colors[min(x // width, len(colors) - 1)] if x < width * len(colors) else WHITE
        black, red = black << 1 | (color == BLACK), red << 1 | (color == RED)
    return epd75.Frame.from_planes(black.to_bytes(100, "big") * 480, red.to_bytes(100, "big") * 480)


def paletted(image):
    return image.convert("P", palette=Image.Palette.ADAPTIVE, colors=4)


@pytest.mark.parametrize("mode, colors, convert", [
    ("RGB", [BLACK, RED, WHITE], lambda im: im),
    ("RGBA", [BLACK, RED, WHITE], lambda im: im.convert("RGBA")),
    ("P", [BLACK, RED, WHITE], paletted),
    ("L", [BLACK, WHITE], lambda im: im.convert("L")),
    ("1", [BLACK, WHITE, BLACK, WHITE], lambda im: im.convert("1", dither=Image.Dither.NONE)),
])
def test_each_mode_comes_through_in_the_screen_colours(mode, colors, convert):
    image = convert(stripes(colors))
    assert image.mode == mode
    assert epd75.Frame.from_image(image, dither="none") == expected(colors)


@pytest.mark.parametrize("mode", ["RGBA", "P"])
def test_transparency_shows_the_background(mode):
    if mode == "RGBA":
        image = Image.new("RGBA", (800, 480), (0, 0, 0, 0))
        image.paste((0, 0, 0, 255), (0, 0, 400, 480))
    else:
        image = Image.new("P", (800, 480), 1)
        image.putpalette([0, 0, 0, 255, 255, 255])
        image.paste(0, (0, 0, 400, 480))
        image.info["transparency"] = 1  # palette entry 1, white, is transparent
    assert epd75.Frame.from_image(image, background="red", dither="none") == expected([BLACK, RED])


@pytest.mark.parametrize("fit, black_columns", [("contain", (200, 599)), ("cover", (0, 799)), ("stretch", (0, 799))])
def test_fit_of_a_narrow_picture(fit, black_columns):
    frame = epd75.Frame.from_image(Image.new("L", (400, 480), 0), fit=fit, background="red", dither="none")
    first, last = black_columns
    assert [frame.pixel(x, 240).name for x in (first - 1, first, last, last + 1)] == \
        (["red", "black", "black", "red"] if fit == "contain" else ["white", "black", "black", "white"])


def test_rotation_turns_clockwise_before_fitting():
    portrait = Image.new("L", (480, 800), 255)
    portrait.paste(0, (0, 0, 480, 100))  # the top 100 rows
    frame = epd75.Frame.from_image(portrait, rotation=90, dither="none")
    assert [frame.pixel(x, 240).name for x in (699, 700, 799)] == ["white", "black", "black"]


def test_black_white_palette_leaves_no_red():
    image = stripes([BLACK, RED, WHITE])
    assert epd75.Frame.from_image(image).has_red()
    assert not epd75.Frame.from_image(image, palette="black_white").has_red()
    assert not epd75.Frame.from_image(image, palette=epd75.Palette.black_white).has_red()


def test_dithering_mixes_grey_and_none_does_not():
    grey = Image.new("L", (800, 480), 128)
    frames = {name: epd75.Frame.from_image(grey, dither=name, palette="black_white")
              for name in ("floyd_steinberg", "floyd-steinberg", "atkinson", "ordered", "none", None)}
    for name in ("floyd_steinberg", "atkinson", "ordered"):
        black = sum(bin(b).count("1") for b in frames[name].black_plane()) / (800 * 480)
        assert 0.3 < black < 0.7, name
    assert frames["floyd_steinberg"] == frames["floyd-steinberg"]
    assert frames["none"] == frames[None] in (epd75.Frame("black"), epd75.Frame("white"))
    assert frames["floyd_steinberg"] != frames["ordered"]


def test_from_bytes_and_from_file_take_png_and_jpeg(tmp_path):
    image = stripes([BLACK, RED, WHITE])
    png = io.BytesIO()
    image.save(png, "PNG")
    assert epd75.Frame.from_bytes(png.getvalue(), dither="none") == expected([BLACK, RED, WHITE])
    image.save(tmp_path / "stripes.jpg", quality=95)
    frame = epd75.Frame.from_file(tmp_path / "stripes.jpg", dither="none")
    assert [frame.pixel(x, 240).name for x in (100, 400, 700)] == ["black", "red", "white"]


@pytest.mark.parametrize("image", [
    Image.new("LA", (8, 8)), Image.new("CMYK", (8, 8)), Image.new("I", (8, 8)), Image.new("F", (8, 8)),
])
def test_other_modes_are_refused_with_advice(image):
    with pytest.raises(ValueError, match=f'not "{image.mode}": convert it first'):
        epd75.Frame.from_image(image)


@pytest.mark.parametrize("call, error, words", [
    (lambda: epd75.Frame.from_image(Image.new("RGB", (0, 0))), ValueError, "0 x 0 pixels has nothing"),
    (lambda: epd75.Frame.from_image(Image.new("RGB", (10, 0))), ValueError, "10 x 0"),
    (lambda: epd75.Frame.from_image(b"\x89PNG"), TypeError, "takes a PIL.Image.Image, not bytes"),
    (lambda: epd75.Frame.from_image(Image.new("RGB", (8, 8)), rotation=45), epd75.Error, "45"),
    (lambda: epd75.Frame.from_image(Image.new("RGB", (8, 8)), fit="zoom"), ValueError,
     "fit must be one of contain, cover, stretch, not 'zoom'"),
    (lambda: epd75.Frame.from_image(Image.new("RGB", (8, 8)), "cover"), TypeError, ""),
    (lambda: epd75.Frame.from_bytes(b"not a picture"), epd75.Error, "picture data"),
    (lambda: epd75.Frame.from_bytes(b""), epd75.Error, ""),
    (lambda: epd75.Frame.from_file("/nonexistent/photo.png"), epd75.Error, "/nonexistent/photo.png"),
])
def test_bad_pictures_and_options_are_exceptions(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_a_frame_survives_the_trip_through_pillow():
    frame = frame_from_art("""
        #r.#
        r#.r
    """, 400, 200)
    for mode in ("RGB", "P"):
        assert epd75.Frame.from_image(frame.to_image(mode), dither="none") == frame

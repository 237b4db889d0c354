"""Frames from Pillow images and encoded pictures, through the picture import."""
import io
import os

import pytest
from PIL import Image, ImageDraw

import epd75
from conftest import art_of, dedent_art, frame_from_art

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


@pytest.mark.parametrize("mode", ["LA", "PA", "RGBX", "RGBa", "CMYK", "YCbCr", "HSV", "LAB", "F"])
def test_every_other_mode_comes_through_as_pillow_converts_it(mode):
    colors = [BLACK, RED, WHITE] if len(Image.new(mode, (1, 1)).getbands()) > 2 else [BLACK, WHITE]
    image = stripes(colors).convert("RGBA").convert(mode)
    assert image.mode == mode
    target = "RGBA" if {"A", "a"} & set(image.getbands()) else "RGB"
    assert epd75.Frame.from_image(image, dither="none") == epd75.Frame.from_image(image.convert(target), dither="none")
    if mode in ("LA", "RGBX", "CMYK", "F"):  # exact where the conversion keeps the colours
        assert epd75.Frame.from_image(image, dither="none") == expected(colors)


@pytest.mark.parametrize("size", [(800, 480), (333, 222)])
@pytest.mark.parametrize("dither", ["floyd_steinberg", "atkinson", "ordered", "none"])
def test_rgb_read_as_pillow_holds_it_equals_the_same_as_rgba(size, dither):
    # Noise in every channel: a pixel read a byte off would show.
    noise = Image.merge("RGB", [Image.effect_noise(size, 90 + 20 * c).point(lambda v: v * 3 // 2 - 64)
                                for c in range(3)])
    for palette in ["black_white_red", "black_white"]:
        rgb = epd75.Frame.from_image(noise, dither=dither, palette=palette)
        assert rgb == epd75.Frame.from_image(noise.convert("RGBA"), dither=dither, palette=palette)
        assert rgb.has_red() == (palette == "black_white_red")


class _BytesOnly:
    """An RGB image seen only through mode, size and tobytes: its bytes copied out, 3 a pixel."""

    def __init__(self, image):
        self.mode, self.size, self.tobytes = image.mode, image.size, image.tobytes


@pytest.mark.parametrize("size", [(800, 480), (333, 222)])
def test_rgb_read_in_place_in_rows_apart_or_copied_is_the_same(size):
    """Pillow's RGB pixels are read where it holds them when its rows lie in one block,
    else (rows in blocks apart, or no row table) through tobytes: the same frame."""
    noise = Image.merge("RGB", [Image.effect_noise(size, 70 + 30 * c) for c in range(3)])
    in_place = epd75.Frame.from_image(noise)
    assert in_place == epd75.Frame.from_image(_BytesOnly(noise))
    block = Image.core.get_block_size()
    Image.core.set_block_size(4096)  # a few rows a block
    try:
        apart = noise.copy()
    finally:
        Image.core.set_block_size(block)
    assert in_place == epd75.Frame.from_image(apart)
    pasted, pasted_rgba = epd75.Frame(), epd75.Frame()
    pasted.paste(noise, 10, 20, width=300)
    pasted_rgba.paste(noise.convert("RGBA"), 10, 20, width=300)
    assert pasted == pasted_rgba


def test_a_mode_pillow_cannot_convert_is_refused_with_advice():
    with pytest.raises(ValueError, match='mode "La" to RGBA: convert it first'):
        epd75.Frame.from_image(Image.new("La", (8, 8)))


@pytest.mark.parametrize("channels", [None, 3, 4])
def test_numpy_arrays_of_grey_rgb_and_rgba(channels):
    numpy = pytest.importorskip("numpy")
    colors = [BLACK, WHITE] if channels is None else [BLACK, RED, WHITE]
    image = stripes(colors).convert({None: "L", 3: "RGB", 4: "RGBA"}[channels])
    array = numpy.asarray(image)
    assert array.shape == (480, 800) + (() if channels is None else (channels,))
    assert epd75.Frame.from_image(array, dither="none") == expected(colors)
    # Any size, through the import's fitting; and a bool array as 1-bit.
    small = numpy.ascontiguousarray(array[::10, ::10])
    assert epd75.Frame.from_image(small, fit="stretch", dither="none") == \
        epd75.Frame.from_image(Image.fromarray(small), fit="stretch", dither="none")
    assert epd75.Frame.from_image(numpy.asarray(image.convert("L")) > 127, dither="none") == \
        expected([BLACK, WHITE] if channels is None else [BLACK, BLACK, WHITE])


def test_an_array_pillow_cannot_take_is_refused():
    numpy = pytest.importorskip("numpy")
    with pytest.raises(TypeError):
        epd75.Frame.from_image(numpy.zeros((4, 4, 3), dtype=numpy.float64))


@pytest.mark.parametrize("mode", ["I", "I;16", "I;16B"])
def test_sixteen_bit_grey_is_scaled_to_eight_bits(mode):
    """Mode I (as Pillow opens a 16-bit greyscale PNG) and I;16 hold 0..65535: the
    same grey as its 8-bit value (v / 257), where convert("RGBA") would clip it to white."""
    ramp = Image.linear_gradient("L").resize((800, 480))
    wide = ramp.point(lambda v: v * 257, "I")
    image = wide if mode == "I" else wide.convert(mode)
    assert image.mode == mode
    assert epd75.Frame.from_image(image) == epd75.Frame.from_image(ramp)
    assert epd75.Frame.from_image(image) != epd75.Frame("white")


class _FakeImage:
    """Something shaped like a PIL image whose size no picture can have."""
    mode = "RGB"

    def __init__(self, size):
        self.size = size

    def tobytes(self):
        return b""


@pytest.mark.parametrize("size", [(2**31, 1), (1, 2**31), (2**70, 2), (10_000, 10_000)])
def test_sizes_past_the_limit_are_value_errors(size):
    with pytest.raises(ValueError, match=f"{size[0]} x {size[1]} pixels is more than the 50 million"):
        epd75.Frame.from_image(_FakeImage(size))


@pytest.mark.parametrize("call, error, words", [
    (lambda: epd75.Frame.from_image(Image.new("RGB", (0, 0))), ValueError, "0 x 0 pixels has nothing"),
    (lambda: epd75.Frame.from_image(Image.new("RGB", (10, 0))), ValueError, "10 x 0"),
    (lambda: epd75.Frame.from_image(b"\x89PNG"), TypeError, "takes a PIL.Image.Image or a numpy array, not bytes"),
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


def test_a_fifo_is_refused_without_blocking(tmp_path):
    os.mkfifo(tmp_path / "picture.png")
    with pytest.raises(epd75.Error, match="picture.png: is not a regular file"):
        epd75.Frame.from_file(tmp_path / "picture.png")
    with pytest.raises(epd75.Error, match="picture.png: is not a regular file"):
        epd75.Frame().paste(tmp_path / "picture.png", 0, 0)


def test_webp_from_bytes_and_from_file(tmp_path):
    image = stripes([BLACK, RED, WHITE])
    for name, save in (("lossless", {"lossless": True}), ("lossy", {"quality": 95})):
        image.save(tmp_path / f"{name}.webp", **save)
        frame = epd75.Frame.from_file(tmp_path / f"{name}.webp", dither="none")
        assert [frame.pixel(x, 240).name for x in (100, 400, 700)] == ["black", "red", "white"], name
        assert epd75.Frame.from_bytes((tmp_path / f"{name}.webp").read_bytes(), dither="none") == frame


def test_red_strength_orders_the_red_of_a_warm_colour():
    orange = Image.new("RGB", (800, 480), (230, 120, 60))
    reds = [sum(bin(b).count("1") for b in epd75.Frame.from_image(orange, red=level).red_plane())
            for level in ("none", "less", epd75.Red.normal, "more")]
    assert reds[0] == 0
    assert reds[0] < reds[1] < reds[2] < reds[3]


def icon():
    """A 40 x 40 red disc on transparency, a black square in its middle."""
    picture = Image.new("RGBA", (40, 40), (0, 0, 0, 0))
    draw = ImageDraw.Draw(picture)
    draw.ellipse((0, 0, 39, 39), fill=RED + (255,))
    draw.rectangle((15, 15, 24, 24), fill=BLACK + (255,))
    return picture


def test_paste_lays_a_picture_over_the_frame_at_its_own_size():
    frame = epd75.Frame("black")
    frame.paste(icon(), 100, 50, dither="none")
    # Taken pixel for pixel: the disc red, its middle black, and where the icon
    # is transparent the black frame shows through.
    marks = {RED: "r", BLACK: "#"}
    picture = icon()
    wanted = "\n".join("".join(marks[picture.getpixel((x, y))[:3]] if picture.getpixel((x, y))[3] >= 128 else "#"
                                for x in range(40)) for y in range(40))
    assert art_of(frame, 40, 40, 100, 50) == wanted
    assert "r" in wanted and wanted.count("r") < 40 * 40 - 100
    assert art_of(frame, 800, 50) == art_of(epd75.Frame("black"), 800, 50)  # nothing above it


def test_paste_from_a_path_into_a_box_clipped_at_the_edge(tmp_path):
    icon().save(tmp_path / "icon.png")
    from_path, from_image, whole = epd75.Frame(), epd75.Frame(), epd75.Frame()
    from_path.paste(tmp_path / "icon.png", 780, 460, width=80, dither="none")  # 80 x 80: 20 x 20 of it shows
    from_image.paste(icon(), 780, 460, width=80, height=80, dither="none")
    whole.paste(icon(), 0, 0, width=80, dither="none")
    assert from_path == from_image
    assert art_of(from_path, 20, 20, 780, 460) == art_of(whole, 20, 20)  # the part that shows, as it would
    assert "r" in art_of(whole, 20, 20)
    assert art_of(from_path, 780, 460) == art_of(epd75.Frame(), 780, 460)  # nothing outside the box


def test_paste_follows_the_drawing_rotation():
    """A picture pasted at drawing (x, y) lands where draw_point(x, y) does."""
    dot = Image.new("RGB", (1, 1), BLACK)
    for rotation in (0, 90, 180, 270):
        for mirror in ("none", "horizontal", "vertical", "both"):
            pasted, drawn = epd75.Frame(), epd75.Frame()
            pasted.rotation = drawn.rotation = rotation
            pasted.mirror = drawn.mirror = mirror
            pasted.paste(dot, 30, 7, dither="none")
            drawn.draw_point(30, 7, "black")
            assert pasted == drawn and pasted != epd75.Frame(), (rotation, mirror)


@pytest.mark.parametrize("call, error, words", [
    (lambda f: f.paste(b"not a picture", 0, 0), TypeError, "paste takes a PIL.Image.Image or a numpy array, not bytes"),
    (lambda f: f.paste("/nonexistent/icon.png", 0, 0), epd75.Error, "/nonexistent/icon.png: cannot open"),
    (lambda f: f.paste(Image.new("RGB", (4, 4)), 0, 0, width=-1), epd75.Error, "a paste's box"),
    (lambda f: f.paste(Image.new("RGB", (4, 4)), 0, 0, red="lots"), ValueError, "red must be one of"),
])
def test_bad_pastes_are_exceptions(call, error, words):
    with pytest.raises(error, match=words):
        call(epd75.Frame())

// Picture import: colour mapping, fit and rotation geometry, the ditherings,
// JPEG and PNG decoding, and files that are no pictures.
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "epd75/exif_orientation.h"
#include "epd75/picture.h"
#include "pngio/pngio.h"
#include "tests/support/process.h"
#include "tests/tools/png_bytes.h"

namespace {

using epd75::Color;
using epd75::Dither;
using epd75::Fit;
using epd75::Frame;
using epd75::ImportOptions;
using epd75::Palette;
using epd75::Picture;

using Rgb = std::array<std::uint8_t, 3>;

Picture solid(int width, int height, Rgb c, std::uint8_t alpha = 255) {
  Picture p{width, height, {}};
  for (int i = 0; i < width * height; ++i) p.rgba.insert(p.rgba.end(), {c[0], c[1], c[2], alpha});
  return p;
}

// A picture from rows of characters: '.' white, '#' black, 'r' panel red.
Picture art(const std::vector<std::string>& rows) {
  Picture p{static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), {}};
  for (const std::string& row : rows) {
    for (char c : row) {
      const Rgb rgb = c == '#' ? Rgb{0, 0, 0} : c == 'r' ? Rgb{0xD0, 0, 0} : Rgb{255, 255, 255};
      p.rgba.insert(p.rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
    }
  }
  return p;
}

std::size_t count(const Frame& f, Color c) {
  std::size_t n = 0;
  for (int y = 0; y < epd75::kHeight; ++y)
    for (int x = 0; x < epd75::kWidth; ++x) n += f.pixel(x, y) == c;
  return n;
}

constexpr std::array<Dither, 4> kDithers{Dither::floyd_steinberg, Dither::atkinson, Dither::ordered, Dither::none};
constexpr std::size_t kPixels = static_cast<std::size_t>(epd75::kWidth) * epd75::kHeight;

TEST(ColourMapping, AGreyRampNeverYieldsRed) {
  Picture ramp{256, 160, {}};
  for (int y = 0; y < 160; ++y)
    for (int v = 0; v < 256; ++v)
      ramp.rgba.insert(ramp.rgba.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
  for (Dither d : kDithers) {
    for (Fit fit : {Fit::stretch, Fit::contain}) {
      for (int rotation : {0, 90}) {
        SCOPED_TRACE(static_cast<int>(d) * 100 + static_cast<int>(fit) * 10 + rotation / 90);
        const Frame f = epd75::import_picture(ramp, {.fit = fit, .rotation = rotation, .dither = d});
        EXPECT_FALSE(f.has_red());
        EXPECT_GT(count(f, Color::black), kPixels / 8);  // the ramp's dark end shows
      }
    }
  }
  // Grey through transparency: half-transparent black over the white background.
  for (Dither d : kDithers) EXPECT_FALSE(epd75::import_picture(solid(8, 8, {0, 0, 0}, 128), {.dither = d}).has_red());
}

TEST(ColourMapping, MidGreyWithoutDitherIsWhiteNotRed) {
  const Frame f = epd75::import_picture(solid(4, 4, {128, 128, 128}), {.fit = Fit::stretch, .dither = Dither::none});
  EXPECT_EQ(count(f, Color::white), kPixels);
}

TEST(ColourMapping, RedsStayRedAndBlackWhitePaletteHasNone) {
  struct Case {
    Rgb colour;
    double least_red;  // share of red pixels, Floyd-Steinberg
  };
  for (const Case& c : std::vector<Case>{{{0xD0, 0, 0}, 1.0}, {{255, 0, 0}, 0.9}, {{200, 50, 50}, 0.6}}) {
    const Picture p = solid(10, 6, c.colour);
    EXPECT_GE(count(epd75::import_picture(p, {.fit = Fit::stretch}), Color::red), c.least_red * kPixels);
    const Frame bw = epd75::import_picture(p, {.fit = Fit::stretch, .palette = Palette::black_white});
    EXPECT_FALSE(bw.has_red());
    EXPECT_GT(count(bw, Color::black), kPixels / 3);  // red is a dark colour: mostly black
  }
  // Faint warm tints (skin, paper) do not turn red.
  EXPECT_FALSE(epd75::import_picture(solid(4, 4, {240, 225, 210}), {.dither = Dither::none}).has_red());
}

// Shares of each ink in a flat colour, dithered with Floyd-Steinberg.
struct Shares {
  double white, black, red;
};
Shares shares_of(Rgb colour, epd75::Red red = epd75::Red::normal) {
  const Frame f = epd75::import_picture(solid(8, 8, colour), {.fit = Fit::stretch, .red = red});
  const auto share = [&](Color c) { return static_cast<double>(count(f, c)) / kPixels; };
  return {share(Color::white), share(Color::black), share(Color::red)};
}

TEST(ColourMapping, OrangeToYellowKeepsItsLightnessOrder) {
  // From a deep orange to yellow, green rising: each step lighter, so each
  // step takes less ink (red and black) than the one before, and none is
  // a flat fill of one ink.
  double ink_before = 1.0;
  for (int green = 90; green <= 255; green += 15) {
    SCOPED_TRACE(green);
    const Shares s = shares_of({255, static_cast<std::uint8_t>(green), 0});
    const double ink = s.black + s.red;
    EXPECT_LT(ink, ink_before);
    EXPECT_GT(s.red, 0.04);
    EXPECT_GT(s.white, 0.15);
    ink_before = ink;
  }
  // Yellow is a light tone, not plain white: white with some red and black.
  const Shares yellow = shares_of({255, 255, 0});
  EXPECT_GT(yellow.white, 0.6);
  EXPECT_GT(yellow.red, 0.04);
  EXPECT_GT(yellow.black, 0.04);
}

TEST(ColourMapping, RedStrengthIsOrderedAndGreysStayWithoutRed) {
  using epd75::Red;
  for (const Rgb warm : {Rgb{230, 120, 60}, Rgb{255, 140, 0}, Rgb{190, 60, 40}}) {
    SCOPED_TRACE(testing::Message() << int(warm[0]) << "," << int(warm[1]) << "," << int(warm[2]));
    const double none = shares_of(warm, Red::none).red, less = shares_of(warm, Red::less).red;
    const double normal = shares_of(warm, Red::normal).red, more = shares_of(warm, Red::more).red;
    EXPECT_EQ(none, 0);
    EXPECT_LT(none, less);
    EXPECT_LT(less, normal);
    EXPECT_LT(normal, more);
  }
  for (const Red red : {Red::less, Red::normal, Red::more}) {
    for (const std::uint8_t v : {0, 40, 90, 119, 128, 180, 230, 255}) {
      for (const Dither d : kDithers) {
        EXPECT_FALSE(epd75::import_picture(solid(8, 8, {v, v, v}), {.dither = d, .red = red}).has_red())
            << int(v) << " " << static_cast<int>(d) << " " << static_cast<int>(red);
      }
    }
  }
}

TEST(Geometry, RotationTurnsClockwise) {
  // Black top left: after a clockwise turn of 90 degrees it is top right.
  const Picture p = art({"#.", ".."});
  struct Case {
    int rotation;
    int x, y;  // the centre of the quadrant that shows black
  };
  for (const Case& c : std::vector<Case>{{0, 200, 120}, {90, 600, 120}, {180, 600, 360}, {270, 200, 360}}) {
    SCOPED_TRACE(c.rotation);
    const Frame f = epd75::import_picture(p, {.fit = Fit::stretch, .rotation = c.rotation, .dither = Dither::none});
    for (int qx : {200, 600})
      for (int qy : {120, 360})
        EXPECT_EQ(f.pixel(qx, qy), qx == c.x && qy == c.y ? Color::black : Color::white) << qx << "," << qy;
  }
}

TEST(Geometry, RotationOfANonSquarePictureTakesAllOfIt) {
  // A portrait picture with a black top row: turned by 90 degrees the row is
  // the right quarter of the frame, turned by 270 the left quarter (give or
  // take the blend of the enlargement at its edge).
  const Picture portrait = art({"##", "..", "..", ".."});
  struct Case {
    int rotation, black_x, white_x;
  };
  for (const Case& c : std::vector<Case>{{90, 750, 450}, {270, 50, 350}}) {
    SCOPED_TRACE(c.rotation);
    const Frame f =
        epd75::import_picture(portrait, {.fit = Fit::stretch, .rotation = c.rotation, .dither = Dither::none});
    EXPECT_NEAR(static_cast<double>(count(f, Color::black)), 200.0 * 480, 20.0 * 480);
    for (int y : {0, 240, 479}) {
      EXPECT_EQ(f.pixel(c.black_x, y), Color::black) << y;
      EXPECT_EQ(f.pixel(c.white_x, y), Color::white) << y;
    }
  }
}

TEST(Geometry, RotationTurnsTheShapeBeforeFitting) {
  // A tall black bar, turned by 90 degrees, lies across a contained picture.
  const Picture tall = solid(10, 40, {0, 0, 0});
  const Frame upright = epd75::import_picture(tall, {.dither = Dither::none});
  const Frame turned = epd75::import_picture(tall, {.rotation = 90, .dither = Dither::none});
  EXPECT_EQ(count(upright, Color::black), 120u * 480u);  // 480 high, 120 wide
  EXPECT_EQ(count(turned, Color::black), 800u * 200u);   // 800 wide, 200 high
  EXPECT_EQ(turned.pixel(400, 139), Color::white);
  EXPECT_EQ(turned.pixel(400, 140), Color::black);
  EXPECT_EQ(turned.pixel(400, 339), Color::black);
  EXPECT_EQ(turned.pixel(400, 340), Color::white);
}

TEST(Geometry, ContainCentresOnTheBackground) {
  const Frame f =
      epd75::import_picture(solid(100, 100, {0, 0, 0}), {.background = Color::red, .dither = Dither::floyd_steinberg});
  for (int y : {0, 240, 479}) {
    EXPECT_EQ(f.pixel(159, y), Color::red);
    EXPECT_EQ(f.pixel(160, y), Color::black);
    EXPECT_EQ(f.pixel(639, y), Color::black);
    EXPECT_EQ(f.pixel(640, y), Color::red);
  }
  EXPECT_EQ(count(f, Color::black), 480u * 480u);
}

TEST(Geometry, CoverFillsAndCrops) {
  // 200 x 100, left half black: scaled by 4.8 to 960 x 480, 80 columns cut each side.
  std::vector<std::string> rows(100, std::string(100, '#') + std::string(100, '.'));
  const Frame f = epd75::import_picture(art(rows), {.fit = Fit::cover, .dither = Dither::none});
  for (int y : {0, 240, 479}) {
    EXPECT_EQ(f.pixel(0, y), Color::black);
    EXPECT_EQ(f.pixel(397, y), Color::black);
    EXPECT_EQ(f.pixel(402, y), Color::white);
    EXPECT_EQ(f.pixel(799, y), Color::white);
  }
}

TEST(Geometry, StretchIgnoresProportions) {
  // 100 x 1, the left half black: stretched 8 times across, 480 times down.
  const Frame f = epd75::import_picture(art({std::string(50, '#') + std::string(50, 'r')}),
                                        {.fit = Fit::stretch, .dither = Dither::none});
  EXPECT_EQ(f.pixel(0, 0), Color::black);
  EXPECT_EQ(f.pixel(395, 479), Color::black);
  EXPECT_EQ(f.pixel(404, 0), Color::red);
  EXPECT_EQ(f.pixel(799, 479), Color::red);
}

TEST(Geometry, ShrinkingAveragesEveryPixel) {
  // A fine checkerboard shrunk 4 times: every output pixel a mean of 4 x 4,
  // mid grey, so without dithering all white and never half black bands.
  Picture p{3200, 1920, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t v = (x + y) % 2 ? 255 : 0;
      p.rgba.insert(p.rgba.end(), {v, v, v, 255});
    }
  const Frame f = epd75::import_picture(p, {.dither = Dither::ordered});
  EXPECT_FALSE(f.has_red());
  const double black = static_cast<double>(count(f, Color::black)) / kPixels;
  EXPECT_NEAR(black, 0.45, 0.05);  // L* of the mean grey is 53.4: a little over half white
}

// Flat grey of lightness L* = 50 (sRGB 119) in every dithering.
Frame grey_frame(Dither d, std::uint8_t level = 119) {
  return epd75::import_picture(solid(8, 8, {level, level, level}), {.fit = Fit::stretch, .dither = d});
}

TEST(Dithering, OrderedIsTheBayerTileHalfBlack) {
  const Frame f = grey_frame(Dither::ordered);
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      int black = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          black += f.pixel(tx * 8 + x, ty * 8 + y) == Color::black;
          EXPECT_EQ(f.pixel(tx * 8 + x, ty * 8 + y), f.pixel(x, y));  // the same tile everywhere
        }
      EXPECT_EQ(black, 32);
    }
  }
  EXPECT_EQ(f.pixel(0, 0), Color::white);  // the lowest threshold of the matrix
  EXPECT_EQ(f.pixel(1, 0), Color::black);  // its 33rd, just past the middle
}

TEST(Dithering, DiffusionKeepsTheLevelAtkinsonLightens) {
  const double fs = static_cast<double>(count(grey_frame(Dither::floyd_steinberg), Color::black)) / kPixels;
  const double at = static_cast<double>(count(grey_frame(Dither::atkinson), Color::black)) / kPixels;
  EXPECT_NEAR(fs, 0.5, 0.02);
  EXPECT_NEAR(at, 0.5, 0.05);
  // A light grey: Atkinson drops a quarter of the error, so fewer dots.
  const std::size_t fs_light = count(grey_frame(Dither::floyd_steinberg, 230), Color::black);
  const std::size_t at_light = count(grey_frame(Dither::atkinson, 230), Color::black);
  EXPECT_GT(fs_light, 0u);
  EXPECT_LT(at_light, fs_light);
  EXPECT_EQ(count(grey_frame(Dither::none), Color::black), 0u);  // L* 50 is as near white as black: white
}

TEST(Dithering, PureInksStayPure) {
  for (Dither d : kDithers) {
    const Frame f = epd75::import_picture(art({"#.", "r#"}), {.fit = Fit::stretch, .dither = d});
    EXPECT_EQ(f.pixel(10, 10), Color::black);
    EXPECT_EQ(f.pixel(790, 10), Color::white);
    EXPECT_EQ(f.pixel(10, 470), Color::red);
    EXPECT_EQ(f.pixel(790, 470), Color::black);
  }
}

// A JPEG of RGB pixels, with an APP1 marker when `app1` is given.
std::vector<std::uint8_t> encode_jpeg_pixels(int width, int height, const std::vector<std::uint8_t>& rgb,
                                             const std::vector<std::vector<std::uint8_t>>& app1 = {}, int quality = 95,
                                             bool progressive = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  for (const auto& block : app1)
    jpeg_write_marker(&info, JPEG_APP0 + 1, block.data(), static_cast<unsigned>(block.size()));
  while (info.next_scanline < info.image_height) {
    auto r = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(info.next_scanline) * width * 3);
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

std::vector<std::uint8_t> encode_jpeg(int width, int height, Rgb c, int quality = 95) {
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), c.begin(), c.end());
  return encode_jpeg_pixels(width, height, rgb, {}, quality);
}

TEST(Decode, JpegAndPngGiveTheirPixels) {
  const Picture jpeg = epd75::decode_picture(encode_jpeg(33, 17, {200, 30, 40}), "red.jpg");
  ASSERT_EQ(jpeg.width, 33);
  ASSERT_EQ(jpeg.height, 17);
  ASSERT_EQ(jpeg.rgba.size(), 33u * 17u * 4u);
  EXPECT_NEAR(jpeg.rgba[0], 200, 6);
  EXPECT_NEAR(jpeg.rgba[1], 30, 6);
  EXPECT_NEAR(jpeg.rgba[2], 40, 6);
  EXPECT_EQ(jpeg.rgba[3], 255);

  const std::array<epd75::png::Rgb, 2> palette{{{1, 2, 3}, {250, 251, 252}}};
  const Picture png =
      epd75::decode_picture(epd75::png::encode_indexed(2, 1, std::vector<std::uint8_t>{0, 1}, palette), "two.png");
  EXPECT_EQ(png.rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 250, 251, 252, 255}));
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A JPEG whose frame header declares width x height.
std::vector<std::uint8_t> jpeg_declaring(int width, int height) {
  std::vector<std::uint8_t> j = encode_jpeg(8, 8, {0, 0, 0});
  for (std::size_t i = 0; i + 8 < j.size(); ++i) {
    if (j[i] == 0xFF && j[i + 1] == 0xC0) {  // start of frame: length, precision, height, width
      j[i + 5] = static_cast<std::uint8_t>(height >> 8), j[i + 6] = static_cast<std::uint8_t>(height);
      j[i + 7] = static_cast<std::uint8_t>(width >> 8), j[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  }
  return j;
}

// An Exif block whose first directory holds `entries`: tag, type, count
// and a short value, in either byte order.
struct ExifEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::uint16_t value;
};
std::vector<std::uint8_t> exif_block(const std::vector<ExifEntry>& entries, bool big_endian = false) {
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * (big_endian ? bytes - 1 - i : i))));
  };
  const std::uint8_t order = big_endian ? 'M' : 'I';
  b.push_back(order), b.push_back(order);
  put(42, 2);
  put(8, 4);  // the directory right after the header
  put(static_cast<std::uint32_t>(entries.size()), 2);
  for (const ExifEntry& e : entries) {
    put(e.tag, 2), put(e.type, 2), put(e.count, 4), put(e.value, 2), put(0, 2);
  }
  put(0, 4);  // no next directory
  return b;
}
std::vector<std::uint8_t> exif_orientation_block(int orientation, bool big_endian = false) {
  return exif_block({{0x010F, 2, 1, 0}, {0x0112, 3, 1, static_cast<std::uint16_t>(orientation)}}, big_endian);
}

TEST(Exif, OrientationIsReadAndDamageReadsAsStored) {
  std::vector<std::uint8_t> cut = exif_orientation_block(6);
  cut.resize(cut.size() - 12);  // the orientation entry cut short
  std::vector<std::uint8_t> far_directory = exif_orientation_block(6);
  far_directory[10] = 0xFF;  // the directory's offset past the end
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> block;
    int orientation;
  };
  const std::vector<Case> cases{
      {"little-endian 6", exif_orientation_block(6), 6},
      {"big-endian 8", exif_orientation_block(8, true), 8},
      {"no orientation entry", exif_block({{0x010F, 2, 1, 0}}), 1},
      {"value out of range", exif_orientation_block(9), 1},
      {"value of the wrong type", exif_block({{0x0112, 4, 1, 6}}), 1},
      {"two values", exif_block({{0x0112, 3, 2, 6}}), 1},
      {"entry cut short", cut, 1},
      {"directory past the end", far_directory, 1},
      {"an XMP block", {xmp.begin(), xmp.end()}, 1},
      {"empty", {}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(epd75::exif_orientation(c.block), c.orientation) << c.what;
}

TEST(Exif, JpegsComeOutUpright) {
  // Stored 64 x 32 in four quarters: a black, b white, c red, d blue.
  const std::array<Rgb, 4> quarter{{{0, 0, 0}, {255, 255, 255}, {220, 0, 0}, {0, 0, 255}}};
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const Rgb& c = quarter[(y < 16 ? 0 : 2) + (x < 32 ? 0 : 1)];
      rgb.insert(rgb.end(), c.begin(), c.end());
    }
  struct Case {
    int orientation;
    const char* corners;  // the upright picture's top left, top right, bottom left and bottom right
  };
  for (const Case c : {Case{1, "abcd"}, Case{2, "badc"}, Case{3, "dcba"}, Case{4, "cdab"}, Case{5, "acbd"},
                       Case{6, "cadb"}, Case{7, "dbca"}, Case{8, "bdac"}}) {
    for (const bool big_endian : {false, true}) {
      SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << (big_endian ? " MM" : " II"));
      const Picture p = epd75::decode_picture(
          encode_jpeg_pixels(64, 32, rgb, {exif_orientation_block(c.orientation, big_endian)}), "photo.jpg");
      const bool turned = c.orientation >= 5;
      ASSERT_EQ(p.width, turned ? 32 : 64);
      ASSERT_EQ(p.height, turned ? 64 : 32);
      const int near_x[2] = {4, p.width - 5}, near_y[2] = {4, p.height - 5};
      for (int corner = 0; corner < 4; ++corner) {
        const std::size_t at =
            4 * (static_cast<std::size_t>(near_y[corner / 2]) * p.width + static_cast<std::size_t>(near_x[corner % 2]));
        const Rgb& want = quarter[static_cast<std::size_t>(c.corners[corner] - 'a')];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.rgba[at + k], want[k], 12) << "corner " << corner;
      }
    }
  }
}

TEST(Exif, TheStreamedImportTurnsAsTheWholeDecodeDoes) {
  // The four quarters of JpegsComeOutUpright's picture through import_bytes
  // (rows in their stored order, the Exif orientation and the rotation laid
  // on at the end) and through the whole decode: the same frame quarters.
  const std::array<Rgb, 4> quarter{{{0, 0, 0}, {255, 255, 255}, {220, 0, 0}, {255, 255, 255}}};
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const Rgb& c = quarter[(y < 16 ? 0 : 2) + (x < 32 ? 0 : 1)];
      rgb.insert(rgb.end(), c.begin(), c.end());
    }
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::vector<std::uint8_t> jpeg = encode_jpeg_pixels(64, 32, rgb, {exif_orientation_block(orientation)});
    for (const int rotation : {0, 90, 270}) {
      SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", rotation " << rotation);
      const ImportOptions o{.fit = Fit::stretch, .rotation = rotation, .dither = Dither::none};
      const Frame streamed = epd75::import_bytes(jpeg, "photo.jpg", o);
      const Frame whole = epd75::import_picture(epd75::decode_picture(jpeg, "photo.jpg"), o);
      for (const int x : {100, 700})
        for (const int y : {60, 420}) EXPECT_EQ(streamed.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
      EXPECT_EQ(count(streamed, Color::black), count(whole, Color::black));
    }
  }
}

TEST(Exif, TheFirstExifBlockCounts) {
  // 2 x 1, black then white: turned clockwise (6) it is 1 x 2, black on top.
  const std::vector<std::uint8_t> rgb{0, 0, 0, 255, 255, 255};
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> blocks;
    int width;  // upright
  };
  const std::vector<Case> cases{
      {"6, then 1", {exif_orientation_block(6), exif_orientation_block(1)}, 1},
      {"1, then 6", {exif_orientation_block(1), exif_orientation_block(6)}, 2},
      {"none, then 6", {exif_block({{0x010F, 2, 1, 0}}), exif_orientation_block(6)}, 2},
      {"XMP, then 6", {{xmp.begin(), xmp.end()}, exif_orientation_block(6)}, 1},
  };
  for (const Case& c : cases) {
    const Picture p = epd75::decode_picture(encode_jpeg_pixels(2, 1, rgb, c.blocks), "two.jpg");
    EXPECT_EQ(p.width, c.width) << c.what;
  }
}

// The JPEG's last scan (its last SOS segment up to EOI) repeated `extra` times.
std::vector<std::uint8_t> with_last_scan_repeated(std::vector<std::uint8_t> jpeg, int extra) {
  std::size_t last_sos = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last_sos = i;
  const std::vector<std::uint8_t> scan(jpeg.begin() + static_cast<std::ptrdiff_t>(last_sos), jpeg.end() - 2);
  jpeg.resize(jpeg.size() - 2);  // EOI
  for (int i = 0; i < extra; ++i) jpeg.insert(jpeg.end(), scan.begin(), scan.end());
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

TEST(Decode, ProgressiveJpegsStopAtTheScanCap) {
  std::vector<std::uint8_t> rgb(32 * 32 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> jpeg = encode_jpeg_pixels(32, 32, rgb, {}, 90, true);
  // Well under the cap the repeated scans decode; past it, the picture is refused.
  EXPECT_EQ(epd75::decode_picture(with_last_scan_repeated(jpeg, 100), "scans.jpg").width, 32);
  for (const auto& decode : std::vector<std::function<void(std::span<const std::uint8_t>)>>{
           [](auto bytes) { epd75::decode_picture(bytes, "scans.jpg"); },
           [](auto bytes) { epd75::import_bytes(bytes, "scans.jpg"); }}) {
    try {
      decode(with_last_scan_repeated(jpeg, epd75::kMaxJpegScans));
      ADD_FAILURE() << "decoded";
    } catch (const epd75::Error& e) {
      EXPECT_EQ(std::string(e.what()), "scans.jpg: not a readable JPEG (more than 200 scans)");
    }
  }
}

TEST(Decode, AJpegOfAnySizeIsImportedAtAReducedSize) {
  // 8000 x 6400 (51.2 million pixels) in four flat quarters: too large to
  // decode whole, imported through the 1/8 decode.
  constexpr int kW = 8000, kH = 6400;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kW) * kH * 3, 255);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if ((x < kW / 2) != (y < kH / 2)) std::fill_n(rgb.begin() + (static_cast<std::ptrdiff_t>(y) * kW + x) * 3, 3, 0);
  const std::vector<std::uint8_t> jpeg = encode_jpeg_pixels(kW, kH, rgb, {}, 50);
  rgb = {};
  EXPECT_THROW(epd75::decode_picture(jpeg, "big.jpg"), epd75::Error);
  const Frame f = epd75::import_bytes(jpeg, "big.jpg", {.fit = Fit::stretch, .dither = Dither::none});
  EXPECT_EQ(f.pixel(200, 120), Color::white);
  EXPECT_EQ(f.pixel(600, 120), Color::black);
  EXPECT_EQ(f.pixel(200, 360), Color::black);
  EXPECT_EQ(f.pixel(600, 360), Color::white);
  EXPECT_EQ(count(f, Color::black), kPixels / 2);
}

// A PNG written by libpng: `samples` row after row at `depth` bits, big-endian.
std::vector<std::uint8_t> encode_png(int width, int height, int depth, int colour_type, bool interlaced,
                                     const std::vector<std::uint8_t>& samples) {
  auto out = std::make_unique<std::vector<std::uint8_t>>();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, out.get(),
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colour_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  const std::size_t row = samples.size() / static_cast<std::size_t>(height);
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < height; ++y) png_write_row(png, samples.data() + row * static_cast<std::size_t>(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(*out);
}

TEST(Decode, SixteenBitPngsAreSrgbAndInterlacedOnesComeWhole) {
  // A grey ramp of 8-bit values v and the same as 16-bit v * 257, untagged:
  // the same pixels (sRGB, as browsers and Pillow read them), interlaced or not.
  constexpr int kW = 64, kH = 9;
  std::vector<std::uint8_t> eight, sixteen;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const auto v = static_cast<std::uint8_t>(x * 4 + y);
      eight.push_back(v);
      sixteen.insert(sixteen.end(), {v, v});  // v * 257, big-endian
    }
  const Picture want = epd75::decode_picture(encode_png(kW, kH, 8, PNG_COLOR_TYPE_GRAY, false, eight), "8.png");
  ASSERT_EQ(want.rgba.size(), static_cast<std::size_t>(kW) * kH * 4);
  EXPECT_EQ(want.rgba[4 * 33], 33 * 4);
  for (const bool interlaced : {false, true}) {
    EXPECT_EQ(epd75::decode_picture(encode_png(kW, kH, 16, PNG_COLOR_TYPE_GRAY, interlaced, sixteen), "16.png").rgba,
              want.rgba)
        << interlaced;
    EXPECT_EQ(epd75::decode_picture(encode_png(kW, kH, 8, PNG_COLOR_TYPE_GRAY, interlaced, eight), "i.png").rgba,
              want.rgba)
        << interlaced;
  }
}

TEST(Decode, WebpLossyAndLosslessWithAlpha) {
  // 16 x 8: the left half opaque red, the right half transparent black.
  constexpr int kW = 16, kH = 8;
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      rgba.insert(rgba.end(), x < kW / 2 ? std::initializer_list<std::uint8_t>{208, 0, 0, 255}
                                         : std::initializer_list<std::uint8_t>{0, 0, 0, 0});
  const auto encoded = [&](bool lossless) {
    std::uint8_t* out = nullptr;
    const std::size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), kW, kH, kW * 4, &out)
                                      : WebPEncodeRGBA(rgba.data(), kW, kH, kW * 4, 95, &out);
    std::vector<std::uint8_t> bytes(out, out + size);
    WebPFree(out);
    return bytes;
  };
  const Picture lossless = epd75::decode_picture(encoded(true), "l.webp");
  EXPECT_EQ(lossless.width, kW);
  EXPECT_EQ(lossless.height, kH);
  EXPECT_EQ(lossless.rgba, rgba);
  const Picture lossy = epd75::decode_picture(encoded(false), "q.webp");
  ASSERT_EQ(lossy.rgba.size(), rgba.size());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_EQ(lossy.rgba[i + 3], rgba[i + 3]) << i / 4;  // alpha is kept exactly
    const bool inside_red = (i / 4) % kW < kW / 2 - 2;   // away from the edge, where colour is shared
    if (inside_red) {
      EXPECT_NEAR(lossy.rgba[i], 208, 24) << i / 4;
    }
  }
  // Through the import: red on the left, the red background where it is transparent.
  const Frame f = epd75::import_bytes(encoded(true), "l.webp",
                                      {.fit = Fit::stretch, .background = Color::black, .dither = Dither::none});
  EXPECT_EQ(f.pixel(100, 240), Color::red);
  EXPECT_EQ(f.pixel(700, 240), Color::black);
}

TEST(Decode, AFifoIsRefusedWithoutBlocking) {
  test_process::TempDir dir("picture-test");
  const std::filesystem::path fifo = dir / "picture.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string message = fifo.string() + ": is not a regular file";
  const auto refused = [&](const std::function<void()>& read) {
    try {
      read();
      ADD_FAILURE() << "read";
    } catch (const epd75::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  };
  // No writer: open() would wait for one.
  refused([&] { epd75::read_picture(fifo); });
  refused([&] { epd75::import_file(fifo); });
  // A writer that never writes: read() would wait for it.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  refused([&] { epd75::import_file(fifo); });
  refused([&] { Frame().paste(fifo, 0, 0, {}); });
  ::close(writer);
}

TEST(Decode, AScreenPngsErrorNamesItOnceInTheImportsWords) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"not a PNG at all", "screen.png: not a readable PNG (no PNG signature)"},
      {png_bytes::header_only(8192, 8192),
       "screen.png: 8192 x 8192 pixels is more than the 50 million a picture may hold"},
  };
  for (const auto& [bytes, message] : cases) {
    try {
      Frame::decode_png(bytes_of(bytes), "screen.png");
      ADD_FAILURE() << "decoded";
    } catch (const epd75::Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(Decode, BadPicturesNameTheFile) {
  std::vector<std::uint8_t> cut_jpeg = encode_jpeg(64, 64, {9, 9, 9});
  cut_jpeg.resize(cut_jpeg.size() / 2);
  std::vector<std::uint8_t> cut_png = epd75::png::encode_indexed(
      64, 64, std::vector<std::uint8_t>(64 * 64, 1), std::array<epd75::png::Rgb, 2>{{{0, 0, 0}, {9, 9, 9}}});
  cut_png.resize(cut_png.size() - 30);
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const std::vector<Case> cases{
      {{}, "f: not a readable PNG, JPEG or WebP picture"},
      {bytes_of("GIF89a and so on"), "f: not a readable PNG, JPEG or WebP picture"},
      {cut_jpeg, "f: not a readable JPEG"},
      {cut_png, "f: not a readable PNG"},
      {bytes_of(png_bytes::header_only(8192, 8192)), "f: 8192 x 8192 pixels is more than the 50 million"},
      {jpeg_declaring(60000, 60000), "f: 60000 x 60000 pixels is more than the 50 million"},
      {bytes_of(png_bytes::palette_index_past_palette()), "f: palette index 5 is past the palette's 3 colours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      epd75::decode_picture(c.bytes, "f");
      ADD_FAILURE() << "decoded";
    } catch (const epd75::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(Decode, FilesThatAreNoPicturesNameTheFile) {
  test_process::TempDir dir("picture-test");
  std::filesystem::create_directory(dir / "folder");
  for (const auto& [path, message] : std::vector<std::pair<std::string, std::string>>{
           {"/dev/zero", "/dev/zero: is not a regular file"},
           {(dir / "folder").string(), (dir / "folder").string() + ": is a folder, not a file"},
           {(dir / "missing.png").string(), (dir / "missing.png").string() + ": cannot open"}}) {
    try {
      epd75::read_picture(path);
      ADD_FAILURE() << path;
    } catch (const epd75::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
}

TEST(Import, RefusesWhatIsOutOfRange) {
  EXPECT_THROW(epd75::import_picture(solid(2, 2, {0, 0, 0}), {.rotation = 45}), epd75::Error);
  EXPECT_THROW(epd75::import_picture(Picture{2, 2, std::vector<std::uint8_t>(3)}), epd75::Error);
  EXPECT_THROW(epd75::import_picture(Picture{}), epd75::Error);
  EXPECT_THROW(epd75::import_rgb(2, 2, std::vector<std::uint8_t>(11)), epd75::Error);
  EXPECT_THROW(epd75::import_rgb(0, 2, {}), epd75::Error);
  EXPECT_THROW(epd75::import_rgb(2, 2, std::vector<std::uint8_t>(12), {.rotation = 45}), epd75::Error);
}

// RGB read three bytes a pixel, at the frame's size (dithered from the bytes
// as they are) and at another (through the import's copy), is the picture's
// RGBA import.
TEST(Import, RgbIsTheSameAsRgba) {
  for (const auto& [width, height] : {std::pair{800, 480}, std::pair{37, 23}}) {
    Picture rgba{width, height, {}};
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < width * height; ++i) {
      const Rgb c{static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13 / 5),
                  static_cast<std::uint8_t>(i * 31 / 3)};  // every channel apart: a byte read off shows
      rgb.insert(rgb.end(), c.begin(), c.end());
      rgba.rgba.insert(rgba.rgba.end(), {c[0], c[1], c[2], 255});
    }
    for (const Dither dither : {Dither::floyd_steinberg, Dither::atkinson, Dither::ordered, Dither::none}) {
      for (const Palette palette : {Palette::black_white_red, Palette::black_white}) {
        const ImportOptions options{.dither = dither, .palette = palette};
        EXPECT_EQ(epd75::import_rgb(width, height, rgb, options), epd75::import_picture(rgba, options))
            << width << " x " << height << ", dither " << static_cast<int>(dither);
      }
    }
  }
}

}  // namespace

// The conversion functions of epd-image on tiny pictures.
#include "tools/epd-image/convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using epd75::image::Indexed;
using epd75::png::Rgb;
using epd75::png::Rgba;

// Pixels are stored row by row, four bytes each: red, green, blue, alpha. Opaque is the default,
// so only the test of transparency passes an alpha.
Rgba solid(int width, int height, Rgb c, std::uint8_t alpha = 255) {
  Rgba img{width, height, {}};
  for (int i = 0; i < width * height; ++i) img.pixels.insert(img.pixels.end(), {c[0], c[1], c[2], alpha});
  return img;
}

// Rows of '.' (white), '#' (black) and 'r' (red) as a picture.
Rgba art(const std::vector<std::string>& rows) {
  // The first row sets the width. There must be at least one row, and all must be equally long, or
  // the pixels will not fit the stated size. Any character other than '#' and 'r' counts as white.
  Rgba img{static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), {}};
  for (const std::string& row : rows) {
    for (char c : row) {
      const Rgb rgb = c == '#' ? epd75::image::kBlack : c == 'r' ? epd75::image::kRed : epd75::image::kWhite;
      img.pixels.insert(img.pixels.end(), {rgb[0], rgb[1], rgb[2], 255});
    }
  }
  return img;
}

// An indexed picture as rows of '.' (0), '#' (1) and 'r' (2).
std::vector<std::string> rows_of(const Indexed& p) {
  // The index value picks a character from the string, so this works only for values 0 to 2, and
  // only for palettes ordered white, black, red. It undoes art() for pictures in pure inks.
  std::vector<std::string> rows;
  for (int y = 0; y < p.height; ++y) {
    std::string row;
    for (int x = 0; x < p.width; ++x)
      row +=
          ".#r"[p.index[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)]];
    rows.push_back(row);
  }
  return rows;
}

TEST(Luminance, WeightsAndRounding) {
  EXPECT_EQ(epd75::image::luminance({0, 0, 0}), 0);
  EXPECT_EQ(epd75::image::luminance({255, 255, 255}), 255);
  EXPECT_EQ(epd75::image::luminance({255, 0, 0}), 76);   // 76.245
  EXPECT_EQ(epd75::image::luminance({0, 255, 0}), 150);  // 149.685
  EXPECT_EQ(epd75::image::luminance({0, 0, 255}), 29);   // 29.07
}

TEST(Threshold, BlackBelowTheThreshold) {
  struct Case {
    Rgb colour;
    std::uint8_t alpha;
    int threshold;
    std::uint8_t expected;
  };
  // A pixel is black (1) when its luminance is strictly below the threshold: 127 is black at 128
  // and 128 is not. So 0 makes even black white, and 256 makes even white black. Pure red has
  // luminance 76 and turns black at 128. A fully transparent pixel comes out white whatever its
  // colour.
  const Case cases[] = {
      {{127, 127, 127}, 255, 128, 1}, {{128, 128, 128}, 255, 128, 0}, {{199, 199, 199}, 255, 200, 1},
      {{200, 200, 200}, 255, 200, 0}, {{255, 0, 0}, 255, 128, 1},     {{0, 0, 0}, 0, 128, 0},  // transparent: white
      {{0, 0, 0}, 255, 0, 0},         {{255, 255, 255}, 255, 256, 1},
  };
  for (const Case& c : cases) {
    const Indexed p = epd75::image::threshold(solid(1, 1, c.colour, c.alpha), c.threshold);
    // Without the casts the 8-bit values would be printed as characters.
    EXPECT_EQ(p.index[0], c.expected) << int(c.colour[0]) << " alpha " << int(c.alpha) << " threshold " << c.threshold;
  }
}

// The shares are 7, 3, 5 and 1 sixteenths, cut to whole numbers, and the last takes what is left:
// of 100 go 43, 18 and 31, and 8 remain instead of 6. No error is lost to rounding that way.
// Another rounding would change the numbers below.
TEST(Dither, TwoByTwoGreyWorkedByHand) {
  // Grey 100 everywhere. (0,0): 100 -> black, error 100: 43 right, 31 below,
  // 8 below right (the 18 for below left falls off the edge). (1,0): 143 ->
  // white, error -112: -21 below left, -35 below. (0,1): 100 + 31 - 21 = 110
  // -> black, error 110: 48 right. (1,1): 100 + 8 - 35 + 48 = 121 -> black.
  const Indexed p = epd75::image::dither_gray(solid(2, 2, {100, 100, 100}));
  EXPECT_EQ(rows_of(p), (std::vector<std::string>{"#.", "##"}));
}

TEST(Dither, DensityFollowsTheGreyLevel) {
  // Dark, middle and light greys, because diffusion may drift at either end of the scale.
  for (const int grey : {32, 64, 128, 192, 224}) {
    const Indexed p =
        epd75::image::dither_gray(solid(64, 64, {std::uint8_t(grey), std::uint8_t(grey), std::uint8_t(grey)}));
    int black = 0;
    // Index values are 0 or 1 here, so their sum is the number of black pixels.
    for (const std::uint8_t v : p.index) black += v;
    const double expected = 1.0 - grey / 255.0;
    // The picture has 64 x 64 = 4096 pixels. Grey 64 should give a black share of 0.749, about
    // 3068 pixels; the tolerance of 0.02 allows some 82 either way, for error lost at the edges.
    EXPECT_NEAR(black / 4096.0, expected, 0.02) << "grey " << grey;
  }
}

TEST(Dither, PureInksStayPure) {
  const std::vector<std::string> rows{"#.r.", "r#..", "..#r"};
  const std::vector<Rgb> palette{epd75::image::kWhite, epd75::image::kBlack, epd75::image::kRed};
  // The last argument turns dithering on. Each pixel equals an ink exactly, so it leaves no error
  // to pass on, and the picture must come back unchanged.
  EXPECT_EQ(rows_of(epd75::image::quantise(art(rows), palette, true)), rows);
}

TEST(Dither, TallPicturesDiffuseAsTheirTopRowsAlone) {
  // Green is far from every ink, so the error carried down grows with each
  // row: past 3000 rows the diffusion takes wider numbers, which must not
  // change what the rows above choose.
  Rgba tall = solid(5, 3100, {0, 255, 0});
  // The step of 4 moves from pixel to pixel, and + 2 is the blue byte. It takes values from 0 to
  // 96, for example 51 for the second pixel, so the rows differ and a shift in the error has a
  // chance to show.
  for (std::size_t i = 0; i < tall.pixels.size(); i += 4) tall.pixels[i + 2] = static_cast<std::uint8_t>(i * 37 % 97);
  // The top picture is a cut copy of the tall one. Height and pixel bytes have to shrink together:
  // 3000 rows of 5 pixels at 4 bytes each.
  Rgba top = tall;
  top.height = 3000;
  top.pixels.resize(5 * 3000 * 4);
  const std::vector<Rgb> palette{epd75::image::kWhite, epd75::image::kBlack, epd75::image::kRed};
  // Takes its picture by value, as it cuts it. An index picture has one byte a pixel, so there is
  // no factor of 4 here.
  const auto top_rows = [](Indexed p) {
    p.index.resize(5 * 3000);
    return p.index;
  };
  // Error moves only right and down, so the 100 extra rows at the bottom cannot rightly affect the
  // 3000 above them. The colour and the grey dithering are both checked.
  EXPECT_EQ(top_rows(epd75::image::quantise(tall, palette, true)), epd75::image::quantise(top, palette, true).index);
  EXPECT_EQ(top_rows(epd75::image::dither_gray(tall)), epd75::image::dither_gray(top).index);
}

TEST(Quantise, NearestOfWhiteBlackRed) {
  struct Case {
    Rgb colour;
    char expected;
  };
  // The greys 100 and 180 lie on either side of the middle between black and white, 127.5. Dark
  // red, 128, still has to become red rather than black, while the pale 255,128,128 becomes white.
  const Case cases[] = {
      {{255, 255, 255}, '.'}, {{0, 0, 0}, '#'},       {{208, 0, 0}, 'r'},
      {{255, 0, 0}, 'r'},     {{128, 0, 0}, 'r'},     {{200, 40, 40}, 'r'},
      {{255, 128, 128}, '.'}, {{100, 100, 100}, '#'}, {{180, 180, 180}, '.'},
  };
  const std::vector<Rgb> palette{epd75::image::kWhite, epd75::image::kBlack, epd75::image::kRed};
  for (const Case& c : cases) {
    // Dithering is off, so this tests the choice of ink alone.
    const Indexed p = epd75::image::quantise(solid(1, 1, c.colour), palette, false);
    EXPECT_EQ(rows_of(p)[0][0], c.expected) << int(c.colour[0]) << "," << int(c.colour[1]) << "," << int(c.colour[2]);
  }
}

TEST(Pack, RowsOfBitsMostSignificantFirst) {
  // The first row starts 1010 0000, which is 0xA0; its pixels 8 and 9 are 01, the top bits of the
  // second byte, which is 0x40. Each row starts on a new byte.
  const Indexed p = epd75::image::threshold(art({"#.#......#", ".........#"}), 128);
  // 10 pixels a row: 2 bytes a row, the last 6 bits unused.
  EXPECT_EQ(epd75::image::pack(p, 1), (std::vector<std::uint8_t>{0xA0, 0x40, 0x00, 0x40}));
  // The packed bytes do not say how wide the picture is. The width of 10 tells unpack to skip the
  // 6 filler bits that end each row.
  const Indexed back = epd75::image::unpack(epd75::image::pack(p, 1), 10, 2, 1, 0);
  EXPECT_EQ(back.index, p.index);
}

TEST(Pack, FramePlaneLayout) {
  Rgba img = solid(epd75::image::kFrameWidth, epd75::image::kFrameHeight, epd75::image::kWhite);
  // Clears the three colour bytes and leaves alpha at 255; a transparent pixel would count as
  // white.
  auto paint = [&](int x, int y) { std::fill_n(img.pixels.begin() + (y * 800 + x) * 4, 3, 0); };
  paint(0, 0);
  paint(799, 0);
  paint(8, 1);
  paint(799, 479);
  const std::vector<std::uint8_t> plane = epd75::image::pack(epd75::image::threshold(img, 128), 1);
  ASSERT_EQ(plane.size(), epd75::image::kFrameBytes);
  std::vector<std::uint8_t> expected(epd75::image::kFrameBytes, 0);
  // A row is 800 / 8 = 100 bytes. Pixel (0,0) is the top bit of byte 0 and (799,0) the lowest bit
  // of byte 99. Pixel (8,1) starts the second byte of row 1, 100 + 1 = 101, and (799,479) ends the
  // plane at 479 * 100 + 99 = 47999.
  expected[0] = 0x80;
  expected[99] = 0x01;
  expected[101] = 0x80;
  expected[47999] = 0x01;
  EXPECT_EQ(plane, expected);
}

TEST(Glyphs, InkAsZeroBitsGlyphByGlyph) {
  // Two glyphs, each 48 wide and 104 high, stand side by side. Packed, they follow one another,
  // each with 6 bytes a row and 6 * 104 = 624 bytes in all.
  Indexed strip{96, 104, std::vector<std::uint8_t>(96 * 104, 0)};
  strip.index[48] = 1;                // glyph 1, row 0, column 0
  strip.index[103 * 96 + 47] = 1;     // glyph 0, row 103, column 47
  strip.index[10 * 96 + 48 + 9] = 1;  // glyph 1, row 10, column 9
  const std::vector<std::uint8_t> bytes = epd75::image::pack_glyphs(strip);
  // Paper is 1 and ink is 0, the reverse of pack(p, 1) above, so the expected bytes start full and
  // each ink pixel clears one bit.
  std::vector<std::uint8_t> expected(2 * 624, 0xFF);
  // Row 103, column 47 is the lowest bit of byte 103 * 6 + 5 = 623, the end of glyph 0. Column 9
  // of glyph 1 is the second bit of its row's second byte, hence 0xBF.
  expected[623] = 0xFE;
  expected[624] = 0x7F;
  expected[624 + 10 * 6 + 1] = 0xBF;
  EXPECT_EQ(bytes, expected);
  // No size is passed: 1248 bytes are two glyphs of 624, which gives back the width of 96.
  EXPECT_EQ(epd75::image::unpack_glyphs(bytes).index, strip.index);
}

TEST(Glyphs, RejectsAStripOfAnotherShape) {
  // 50 is no multiple of the glyph width 48, a height of 100 is not 104, and 625 bytes are one
  // more than a glyph.
  EXPECT_THROW(epd75::image::pack_glyphs(Indexed{50, 104, std::vector<std::uint8_t>(50 * 104)}), epd75::image::Error);
  EXPECT_THROW(epd75::image::pack_glyphs(Indexed{48, 100, std::vector<std::uint8_t>(48 * 100)}), epd75::image::Error);
  EXPECT_THROW(epd75::image::unpack_glyphs(std::vector<std::uint8_t>(625)), epd75::image::Error);
}

TEST(RequireSize, SaysWhatWasExpected) {
  // Caught by hand because the message matters as well as the type. FAIL() covers the case that
  // nothing is thrown.
  try {
    epd75::image::require_size(solid(640, 480, epd75::image::kWhite), 800, 480);
    FAIL() << "no error";
  } catch (const epd75::image::Error& e) {
    EXPECT_STREQ(e.what(),
                 "expected 800 x 480, got 640 x 480: --fit contain, cover or stretch takes a picture of any size");
  }
}

TEST(Source, FixedLayoutSixteenBytesALine) {
  // One byte more than a full line, so the output shows both the break after 16 and a short last
  // line, which still ends in a comma. The largest value, 16 * 15 = 240, fits a byte.
  std::vector<std::uint8_t> bytes(17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 15);
  const std::vector<std::string> header{"made by hand"};
  const std::vector<epd75::image::Array> arrays{{"gImage_x", "a test", bytes}};
  EXPECT_EQ(epd75::image::to_source(header, arrays),
            "// made by hand\n"
            "#include \"images.h\"\n\n#include <cstdint>\n\n"
            "// a test\n"
            "const std::uint8_t gImage_x[17] = {\n"
            "    0x00, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1,\n"
            "    0xf0,\n"
            "};\n");
}

TEST(Source, ParsesWhatItWrites) {
  std::vector<std::uint8_t> a(100), b(3);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(255 - i);
  b = {1, 2, 3};
  // One array without a comment and one with: neither form may disturb the reading. The comment's
  // text is not compared afterwards.
  const std::vector<epd75::image::Array> arrays{{"first", "", a}, {"second", "with a comment", b}};
  const std::vector<epd75::image::Array> back = epd75::image::parse_source(epd75::image::to_source({}, arrays));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "first");
  EXPECT_EQ(back[0].bytes, a);
  EXPECT_EQ(back[1].name, "second");
  EXPECT_EQ(back[1].bytes, b);
}

TEST(Source, SkipsCommentsAndDeclarations) {
  // A declaration without a list yields no array, and neither does a definition inside a block
  // comment. A line comment between two numbers is skipped, and the number after it still counts.
  const auto arrays = epd75::image::parse_source(
      "extern const std::uint8_t declared[4];\n"
      "/* const std::uint8_t hidden[1] = { 9 }; */\n"
      "const std::uint8_t shown[2] = { 0x10, // first\n 32 };\n");
  ASSERT_EQ(arrays.size(), 1u);
  EXPECT_EQ(arrays[0].name, "shown");
  EXPECT_EQ(arrays[0].bytes, (std::vector<std::uint8_t>{0x10, 32}));
}

TEST(Source, NumbersReadAsCppReadsThem) {
  const auto arrays =
      epd75::image::parse_source("const std::uint8_t a[9] = { 010, 0x1Fu, 0XfF, 0b101, 1'0, 10ul, 7LLU, 0, 0u };\n");
  ASSERT_EQ(arrays.size(), 1u);
  // A leading 0 means octal, so 010 is 8, not 10. The quote in 1'0 only separates digits, and
  // suffixes are accepted in either case without changing the value.
  EXPECT_EQ(arrays[0].bytes, (std::vector<std::uint8_t>{8, 31, 255, 5, 10, 10, 7, 0, 0}));
}

TEST(Source, RejectsMalformedLists) {
  // The lists fail by a wrong count, a value above 255 (0x100 and 0400 are both 256), a missing
  // comma or semicolon, a name in place of a number, or a number C++ would not accept: 08 has no
  // octal digit 8, and the suffix lL mixes cases.
  for (const char* text :
       {"const std::uint8_t a[3] = { 1, 2 };", "const std::uint8_t a[1] = { 0x100 };",
        "const std::uint8_t a[2] = { 1 2 };", "const std::uint8_t a[1] = { 1 }", "const std::uint8_t a[2] = { 1, zz };",
        "const std::uint8_t a[1] = { 08 };", "const std::uint8_t a[1] = { 0x };", "const std::uint8_t a[1] = { 1lL };",
        "const std::uint8_t a[1] = { 1'' };", "const std::uint8_t a[1] = { 0400 };",
        "const std::uint8_t a[1] = { 1uu };"}) {
    EXPECT_THROW(epd75::image::parse_source(text), epd75::image::Error) << text;
  }
}

TEST(Identifier, CppNamesOnly) {
  EXPECT_TRUE(epd75::image::is_identifier("gImage_BW1"));
  EXPECT_TRUE(epd75::image::is_identifier("_x"));
  EXPECT_FALSE(epd75::image::is_identifier("1abc"));
  EXPECT_FALSE(epd75::image::is_identifier("a-b"));
  EXPECT_FALSE(epd75::image::is_identifier(""));
  EXPECT_FALSE(epd75::image::is_identifier("int"));  // keywords and alternative tokens
  EXPECT_FALSE(epd75::image::is_identifier("and"));
  // Keywords are compared as whole words, so a name that merely begins with one is allowed.
  EXPECT_TRUE(epd75::image::is_identifier("integer"));
}

}  // namespace

// The demo's generated arrays: current with their source pictures, and within
// the rules the demo relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/images.h"
#include "tests/tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;

// A plane holds one bit a pixel: 800 x 480 / 8 = 48000 bytes. A glyph of 48 x 104 pixels takes
// 624, and ten digits 6240.
static_assert(sizeof gImage_BW1 == 48000 && sizeof gImage_RW1 == 48000 && sizeof gImage_1 == 48000);
static_assert(sizeof gImage_2 == 48000 && sizeof gImage_basemap == 48000);
static_assert(sizeof Num == 6240 && sizeof gImage_numdot == 624);

// Rows are 100 bytes, the leftmost pixel in the highest bit: x = 10, y = 1 is byte 101, shifted
// right by 5. Glyph rows are 6 bytes in the same order.
bool frame_bit(const std::uint8_t* plane, int x, int y) { return (plane[y * 100 + x / 8] >> (7 - x % 8)) & 1; }
bool glyph_bit(const std::uint8_t* glyph, int x, int y) { return (glyph[y * 6 + x / 8] >> (7 - x % 8)) & 1; }

struct Recipe {
  std::string output;
  std::vector<std::string> args;
};

// The first word of a line is the output file, the others are the tool's arguments. An unreadable
// file gives an empty list, which the count check in the test below catches; adding a recipe means
// changing that count.
std::vector<Recipe> recipes() {
  std::ifstream in(fs::path(EPD_ASSETS_DIR) / "assets.txt");
  std::vector<Recipe> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Recipe r;
    words >> r.output;
    for (std::string w; words >> w;) r.args.push_back(w);
    out.push_back(r);
  }
  return out;
}

TEST(Assets, CommittedArraysMatchTheirPictures) {
  const auto list = recipes();
  ASSERT_EQ(list.size(), 6u);
  tool_test::TempDir dir;
  for (const Recipe& r : list) {
    SCOPED_TRACE(r.output);
    auto args = r.args;
    args.insert(args.end(), {"-o", (dir / r.output).string()});
    const auto result = tool_test::run_tool(args, EPD_ASSETS_DIR);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string committed = tool_test::slurp(fs::path(EPD_ASSETS_DIR) / r.output);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole source files.
    EXPECT_TRUE(committed == tool_test::slurp(dir / r.output))
        << r.output << " is out of date with its picture: run the regen-assets target";
  }
}

TEST(Assets, BlankIsAllZero) {
  EXPECT_TRUE(std::all_of(std::begin(gImage_2), std::end(gImage_2), [](std::uint8_t b) { return b == 0; }));
}

TEST(Assets, BaseMapIsWhiteInTheClockWindowAndRedAroundIt) {
  int red_inside = 0, red_outside = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 800; ++x) {
      // The window is 240 x 104 pixels, room for five glyphs of 48 x 104 side by side.
      const bool inside = x >= 240 && x <= 479 && y >= 180 && y <= 283;
      (inside ? red_inside : red_outside) += frame_bit(gImage_basemap, x, y);
    }
  }
  EXPECT_EQ(red_inside, 0);
  EXPECT_GT(red_outside, 2000);
}

// Ink (0 bits) only within the given columns and rows, 1 bits everywhere
// else, and a fair amount of ink.
void expect_glyph_within(const std::uint8_t* glyph, int x0, int x1, int y0, int y1) {
  int ink_inside = 0, ink_outside = 0;
  for (int y = 0; y < 104; ++y) {
    for (int x = 0; x < 48; ++x) {
      const bool ink = !glyph_bit(glyph, x, y);
      const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
      (inside ? ink_inside : ink_outside) += ink;
    }
  }
  EXPECT_EQ(ink_outside, 0);
  // For a digit's box of 42 x 66 = 2772 pixels the ink must lie between 462 and 2079; for the
  // colon's 16 x 52 = 832, between 138 and 624. This catches a blank or a solid glyph, which the
  // margins alone would let through or blame on the wrong thing.
  EXPECT_GT(ink_inside, (x1 - x0 + 1) * (y1 - y0 + 1) / 6);
  EXPECT_LT(ink_inside, (x1 - x0 + 1) * (y1 - y0 + 1) * 3 / 4);
}

TEST(Assets, DigitsKeepTheirMarginsAndDiffer) {
  for (int d = 0; d < 10; ++d) {
    SCOPED_TRACE(d);
    expect_glyph_within(Num + 624 * d, 3, 44, 16, 81);
    // Each pair of digits is compared once, over the 624 bytes of glyph d.
    for (int e = 0; e < d; ++e) EXPECT_FALSE(std::equal(Num + 624 * d, Num + 624 * (d + 1), Num + 624 * e));
  }
}

TEST(Assets, ColonKeepsItsMargins) { expect_glyph_within(gImage_numdot, 16, 31, 22, 73); }

TEST(Assets, TwoLayerPictureHasRedOverBlack) {
  int black = 0, red = 0, both = 0;
  for (std::size_t i = 0; i < 48000; ++i) {
    // The order of the bits does not matter here, as pixels are only counted; the two planes just
    // have to be read at the same position.
    for (int b = 0; b < 8; ++b) {
      const bool k = (gImage_BW1[i] >> b) & 1, r = (gImage_RW1[i] >> b) & 1;
      black += k;
      red += r;
      both += k && r;
    }
  }
  EXPECT_GT(black, 20000);
  EXPECT_GT(red, 20000);
  EXPECT_GT(both, 5000);
}

TEST(Assets, BlackAndWhitePictureMixesBoth) {
  int black = 0;
  // A 1 bit is counted as black. The bounds are a fifth and four fifths of 384000 pixels: 76800
  // and 307200.
  for (const std::uint8_t b : gImage_1) black += __builtin_popcount(b);
  EXPECT_GT(black, 800 * 480 / 5);
  EXPECT_LT(black, 800 * 480 * 4 / 5);
}

}  // namespace

// Pictures pasted into frames: transparency laid over what is there, the
// box a picture is fitted into, and the frame's edges.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "epd75/picture.h"

namespace {

using epd75::Color;
using epd75::Dither;
using epd75::Fit;
using epd75::Frame;
using epd75::Picture;

// A picture from rows of characters: '.' white, '#' black, 'r' panel red;
// `alpha`, when given, one value a pixel in the same order.
Picture art(const std::vector<std::string>& rows, const std::vector<std::uint8_t>& alpha = {}) {
  Picture p{static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), {}};
  std::size_t i = 0;
  for (const std::string& row : rows) {
    for (char c : row) {
      const std::uint8_t v = c == '.' ? 255 : c == 'r' ? 0xD0 : 0, g = c == '.' ? 255 : 0;
      p.rgba.insert(p.rgba.end(), {v, g, g, alpha.empty() ? std::uint8_t{255} : alpha[i++]});
    }
  }
  return p;
}

// The frame's pixels from (x, y), `width` across, as art.
std::string row_of(const Frame& f, int x, int y, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) {
    const Color c = f.pixel(x + i, y);
    out += c == Color::white ? '.' : c == Color::black ? '#' : 'r';
  }
  return out;
}

int changed(const Frame& a, const Frame& b) {
  int n = 0;
  for (int y = 0; y < epd75::kHeight; ++y)
    for (int x = 0; x < epd75::kWidth; ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

TEST(Paste, TransparencyBelowHalfKeepsTheFramesPixel) {
  // Black at alpha 0, 127, 128 and 255 over red: the first two leave the
  // red, the half-transparent one is black blended over red (a dark red,
  // nearest black), the opaque one black.
  Frame frame(Color::red);
  frame.paste(art({"####"}, {0, 127, 128, 255}), 100, 10, {.dither = Dither::none});
  EXPECT_EQ(row_of(frame, 98, 10, 8), "rrrr##rr");
  EXPECT_EQ(changed(frame, Frame(Color::red)), 2);
  // Dithered too, a transparent pixel stays as it was and takes no error.
  Frame dithered(Color::black);
  dithered.paste(art({"..", ".."}, {0, 255, 255, 0}), 0, 0, {});
  EXPECT_EQ(row_of(dithered, 0, 0, 3), "#.#");
  EXPECT_EQ(row_of(dithered, 0, 1, 3), ".##");
}

TEST(Paste, ClippedAtTheFramesEdges) {
  struct Case {
    int x, y;
    std::vector<std::string> picture;
    int at_x, at_y;  // where the first pixel that shows lands
    std::string shows;
  };
  const std::vector<Case> cases{
      {-2, 5, {"#.r#"}, 0, 5, "r#"},
      {798, 5, {"#.r#"}, 798, 5, "#."},
      {-3, -1, {"#.r#", "r#.#"}, 0, 0, "#"},
      {-3, -1, {"#.r#", "r#.."}, 0, 0, "."},
      {10, 479, {"r.r#", "####"}, 10, 479, "r.r#"},
      {800, 5, {"#.r#"}, 0, 0, ""},
      {-4, 5, {"#.r#"}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const Frame grey(Color::black);
    Frame frame = grey;
    frame.paste(art(c.picture), c.x, c.y, {.dither = Dither::none});
    EXPECT_EQ(row_of(frame, c.at_x, c.at_y, static_cast<int>(c.shows.size())), c.shows);
    const int black_shown = static_cast<int>(std::count(c.shows.begin(), c.shows.end(), '#'));
    EXPECT_EQ(changed(frame, grey), static_cast<int>(c.shows.size()) - black_shown);
  }
}

TEST(Paste, FitsIntoItsBoxAndLeavesTheRestOfIt) {
  // 2 x 1 into a 40 x 40 box at (100, 100), contained: 40 x 20 in its
  // middle, rows 110 to 129; the box's other rows keep the frame.
  const Frame before(Color::red);
  Frame frame = before;
  frame.paste(art({"#."}), 100, 100, {.width = 40, .height = 40, .dither = Dither::none});
  EXPECT_EQ(row_of(frame, 99, 110, 3), "r##");
  EXPECT_EQ(row_of(frame, 137, 129, 4), "...r");
  EXPECT_EQ(frame.pixel(105, 109), Color::red);
  EXPECT_EQ(frame.pixel(105, 130), Color::red);
  EXPECT_EQ(changed(frame, before), 40 * 20);
  // One side given: the other follows the picture's proportions (40 x 20).
  Frame proportional = before;
  proportional.paste(art({"#."}), 100, 110, {.width = 40, .dither = Dither::none});
  EXPECT_EQ(proportional, frame);
  // Cover fills the box, cropping the picture: all 40 x 40.
  Frame covered = before;
  covered.paste(art({"#."}), 100, 100, {.width = 40, .height = 40, .fit = Fit::cover, .dither = Dither::none});
  EXPECT_EQ(changed(covered, before), 40 * 40);
}

TEST(Paste, TurnsBeforeFittingAndRefusesWhatIsOutOfRange) {
  Frame frame;
  frame.paste(art({"#r"}), 0, 0, {.rotation = 90, .dither = Dither::none});  // 1 x 2: black on top
  EXPECT_EQ(frame.pixel(0, 0), Color::black);
  EXPECT_EQ(frame.pixel(0, 1), Color::red);
  EXPECT_EQ(frame.pixel(1, 0), Color::white);
  EXPECT_THROW(frame.paste(art({"#"}), 0, 0, {.rotation = 45}), epd75::Error);
  EXPECT_THROW(frame.paste(art({"#"}), 0, 0, {.width = -1}), epd75::Error);
  for (const auto& [x, y] : {std::pair{40000, 0},
                             {0, -32768},
                             {std::numeric_limits<int>::min(), 0},
                             {0, std::numeric_limits<int>::min()},
                             {std::numeric_limits<int>::max(), 0}})
    EXPECT_THROW(frame.paste(art({"#"}), x, y, {}), epd75::Error) << x << ", " << y;
  const Frame before = frame;
  frame.paste(art({"#"}), -32767, 32767, {});  // the farthest a position may be: all off the drawing
  EXPECT_EQ(frame, before);
  EXPECT_THROW(frame.paste(Picture{2, 2, std::vector<std::uint8_t>(3)}, 0, 0, {}), epd75::Error);
}

}  // namespace

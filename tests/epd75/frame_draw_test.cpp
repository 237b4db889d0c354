// Frame drawing through the paint library: exact pixels in all three colours,
// rotation and mirroring, and the checks on coordinates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame.h"

using epd75::Color;
using epd75::Frame;

namespace {

// The top-left corner of a frame as ASCII art: '.' white, '#' black, 'r' red.
std::vector<std::string> corner(const Frame& frame, int columns, int rows, int x0 = 0, int y0 = 0) {
  std::vector<std::string> art;
  for (int y = y0; y < y0 + rows; ++y) {
    std::string row;
    for (int x = x0; x < x0 + columns; ++x) {
      const Color c = frame.pixel(x, y);
      row += c == Color::white ? '.' : c == Color::black ? '#' : 'r';
    }
    art.push_back(row);
  }
  return art;
}

TEST(FrameDraw, ShapesInThreeColoursCoverTheirPixels) {
  Frame frame;
  frame.draw_line(0, 1, 9, 1, Color::black);
  frame.draw_rectangle(2, 0, 5, 3, Color::red, true);
  frame.draw_point(8, 3, Color::black);
  frame.draw_rectangle(7, 0, 9, 4, Color::black);
  frame.draw_point(8, 1, Color::white);  // white paints over black
  const std::vector<std::string> expected = {
      "..rrrr.###",  //
      "##rrrr##.#",  //
      "..rrrr.#.#",  //
      "..rrrr.###",  //
      ".......###",  //
      "..........",
  };
  // The line runs under the red rectangle; red wins where both were drawn last.
  EXPECT_EQ(corner(frame, 10, 6), expected);
}

TEST(FrameDraw, RedOverBlackThenBlackOverRedLeavesBothPlanesConsistent) {
  Frame frame;
  frame.draw_rectangle(0, 0, 7, 0, Color::black, true);
  frame.draw_rectangle(2, 0, 5, 0, Color::red, true);
  frame.draw_point(3, 0, Color::black);
  EXPECT_EQ(corner(frame, 8, 1), std::vector<std::string>{"##r#rr##"});
  EXPECT_EQ(frame.black_plane()[0], 0b11010011);
  EXPECT_EQ(frame.red_plane()[0], 0b00101100);
}

TEST(FrameDraw, TextWithAndWithoutBackground) {
  Frame frame(Color::red);
  frame.draw_text(0, 0, "I", Font8, Color::black);
  // Transparent: only the glyph's ink changes, the rest stays red.
  const auto transparent = corner(frame, Font8.width, Font8.height);
  int ink = 0;
  for (const std::string& row : transparent) {
    for (const char c : row) {
      EXPECT_NE(c, '.');
      ink += c == '#';
    }
  }
  EXPECT_GT(ink, 3);
  frame.draw_text(0, 0, "I", Font8, Color::black, Color::white);
  int white = 0;
  for (const std::string& row : corner(frame, Font8.width, Font8.height)) {
    for (const char c : row) {
      EXPECT_NE(c, 'r');
      white += c == '.';
    }
  }
  EXPECT_EQ(white + ink, Font8.width * Font8.height);
  frame.draw_number(100, 0, -42, Font12, Color::red);
  EXPECT_EQ(frame.pixel(99, 0), Color::red);  // the untouched red background
}

struct TurnCase {
  int rotation;
  epd75::Mirror mirror;
  int panel_x, panel_y;    // where drawing pixel (0, 0) lands
  int panel_x5, panel_y5;  // and drawing pixel (5, 0)
  int width, height;
};

TEST(FrameDraw, RotationAndMirroringMoveTheDrawingOrigin) {
  using epd75::Mirror;
  const std::vector<TurnCase> cases = {
      {0, Mirror::none, 0, 0, 5, 0, 800, 480},           {90, Mirror::none, 799, 0, 799, 5, 480, 800},
      {180, Mirror::none, 799, 479, 794, 479, 800, 480}, {270, Mirror::none, 0, 479, 0, 474, 480, 800},
      {0, Mirror::horizontal, 799, 0, 794, 0, 800, 480}, {0, Mirror::vertical, 0, 479, 5, 479, 800, 480},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rotation) + " mirror " + std::to_string(static_cast<int>(c.mirror)));
    Frame frame;
    frame.set_rotation(c.rotation);
    frame.set_mirror(c.mirror);
    EXPECT_EQ(frame.width(), c.width);
    EXPECT_EQ(frame.height(), c.height);
    frame.draw_point(0, 0, Color::red);
    frame.draw_point(5, 0, Color::black);
    EXPECT_EQ(frame.pixel(c.panel_x, c.panel_y), Color::red);
    EXPECT_EQ(frame.pixel(c.panel_x5, c.panel_y5), Color::black);
    Frame two_pixels;
    two_pixels.set_pixel(c.panel_x, c.panel_y, Color::red);
    two_pixels.set_pixel(c.panel_x5, c.panel_y5, Color::black);
    EXPECT_TRUE(frame == two_pixels);  // nothing else drawn; equality ignores the drawing settings
  }
}

TEST(FrameDraw, BadRotationAndCoordinatesAreErrorsThatDrawNothing) {
  Frame frame;
  EXPECT_THROW(frame.set_rotation(45), epd75::Error);
  EXPECT_EQ(frame.rotation(), 0);
  EXPECT_THROW(frame.draw_line(-1, 0, 10, 0, Color::black), epd75::Error);
  EXPECT_THROW(frame.draw_circle(10, 10, 40000, Color::black), epd75::Error);
  EXPECT_TRUE(frame == Frame());
  // Beyond the frame but in range: clipped, no error.
  EXPECT_THROW(frame.draw_circle(800, 10, 60, Color::black, true), epd75::Error);  // the centre must be on it
  EXPECT_TRUE(frame == Frame());
  EXPECT_NO_THROW(frame.draw_circle(790, 10, 60, Color::black, true));
  EXPECT_EQ(frame.pixel(799, 10), Color::black);
  EXPECT_EQ(frame.pixel(790, 0), Color::black);
}

}  // namespace

// Frame drawing through the paint library: exact pixels in all three colours,
// rotation and mirroring, and the checks on coordinates.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "epd75/frame.h"
#include "gui/epd_gui.h"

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
  // This point lies inside the outline drawn next and survives because the outline is not filled:
  // row 3 reads "###" at the right where row 2 reads "#.#".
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
  // The first byte holds x 0 to 7, with x 0 in the top bit. Black has x 0, 1, 3, 6 and 7, red has
  // 2, 4 and 5. No bit is set in both planes, so drawing one colour has to clear the other's bit.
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
  // A guard against an empty glyph, with which the checks on the background would pass without any
  // text drawn.
  EXPECT_GT(ink, 3);
  frame.draw_text(0, 0, "I", Font8, Color::black, Color::white);
  int white = 0;
  for (const std::string& row : corner(frame, Font8.width, Font8.height)) {
    for (const char c : row) {
      EXPECT_NE(c, 'r');
      white += c == '.';
    }
  }
  // With a background the whole character cell is painted, so each of its pixels is either white
  // or ink. The ink counted in the transparent drawing fills the rest exactly, which shows that
  // both ways draw the same number of glyph pixels.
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
  // One pixel is not enough to tell the cases apart: a rotation of 90 and a horizontal mirror both
  // put (0, 0) at (799, 0). Pixel (5, 0) then lands at (799, 5) for the rotation, down the panel,
  // and at (794, 0) for the mirror, to the left. Width and height change places at 90 and 270.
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
    // set_pixel and pixel take panel coordinates whatever the rotation, so this frame is built
    // without the mapping under test.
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
  // The coordinates are checked before the first pixel is drawn, so the frame still equals a new
  // one after the errors.
  EXPECT_TRUE(frame == Frame());
  // Beyond the frame but in range: clipped, no error.
  EXPECT_THROW(frame.draw_circle(800, 10, 60, Color::black, true), epd75::Error);  // the centre must be on it
  EXPECT_TRUE(frame == Frame());
  // The circle spans x 730 to 850 and is cut at 799. The two pixels checked lie 9 and 10 from the
  // centre, well inside the radius of 60.
  EXPECT_NO_THROW(frame.draw_circle(790, 10, 60, Color::black, true));
  EXPECT_EQ(frame.pixel(799, 10), Color::black);
  EXPECT_EQ(frame.pixel(790, 0), Color::black);
}

}  // namespace

namespace {

// The reference: the same shape on a canvas big enough that nothing falls
// off it, then the frame's part of it. Paint coordinates are one more than
// the pixel named, as the frame passes them.
constexpr int kBigWidth = 1200;
// The shape that reaches farthest, the diagonal to (1000, 700), still fits. A new case has to stay
// inside this canvas too, and the width has to stay a multiple of 8, because a row is taken as
// kBigWidth / 8 = 150 bytes.
constexpr int kBigHeight = 900;

using PaintCall = std::function<void(std::uint16_t ink)>;

Frame reference(const PaintCall& paint) {
  std::vector<std::uint8_t> big(static_cast<std::size_t>(kBigWidth / 8) * kBigHeight);
  // The Gui_ calls name no canvas and draw on the one set here, so this has to come before
  // paint().
  Image_Init(big.data(), kBigWidth, kBigHeight, 0, 0);
  // The canvas starts as zeros and this ink sets bits, so a set bit is read below as black. Pixel
  // x = 10, for example, is bit 0x20 of byte 1 in its row.
  paint(255);
  Frame frame;
  for (int y = 0; y < epd75::kHeight; ++y)
    for (int x = 0; x < epd75::kWidth; ++x)
      if (big[static_cast<std::size_t>(y) * (kBigWidth / 8) + x / 8] & (0x80 >> (x % 8)))
        frame.set_pixel(x, y, Color::black);
  return frame;
}

std::uint16_t p(int v) { return static_cast<std::uint16_t>(v + 1); }

// `draw` and `paint` describe the same shape, once through Frame and once through the paint
// library, and have to be changed together.
struct EdgeCase {
  const char* name;
  std::function<void(Frame&)> draw;
  PaintCall paint;
};

TEST(FrameDraw, ShapesAtAndPastTheEdgesAreClippedNotDropped) {
  // Frame counts the last row of a filled rectangle in, while the paint call needs one row more:
  // 479 in draw_rectangle goes with p(480). Outlines pass the row itself, p(479). The thick
  // rectangle starts at row 481, below the frame, and reaches it by its thickness alone.
  const std::vector<EdgeCase> cases = {
      {"filled rectangle to the last row", [](Frame& f) { f.draw_rectangle(10, 470, 20, 479, Color::black, true); },
       [](std::uint16_t c) { Gui_Draw_Rectangle(p(10), p(470), p(20), p(480), c, 1, 1); }},
      {"filled rectangle to the last column", [](Frame& f) { f.draw_rectangle(790, 5, 799, 9, Color::black, true); },
       [](std::uint16_t c) { Gui_Draw_Rectangle(p(790), p(5), p(799), p(10), c, 1, 1); }},
      {"filled rectangle past the corner", [](Frame& f) { f.draw_rectangle(780, 460, 900, 600, Color::black, true); },
       [](std::uint16_t c) { Gui_Draw_Rectangle(p(780), p(460), p(900), p(601), c, 1, 1); }},
      {"thick filled rectangle past the bottom",
       [](Frame& f) { f.draw_rectangle(10, 481, 30, 500, Color::black, true, 3); },
       [](std::uint16_t c) { Gui_Draw_Rectangle(p(10), p(481), p(30), p(501), c, 1, 3); }},
      {"outline to the last row and column", [](Frame& f) { f.draw_rectangle(700, 400, 799, 479, Color::black); },
       [](std::uint16_t c) { Gui_Draw_Rectangle(p(700), p(400), p(799), p(479), c, 0, 1); }},
      {"outline past the frame", [](Frame& f) { f.draw_rectangle(700, 400, 850, 520, Color::black, false, 2); },
       [](std::uint16_t c) { Gui_Draw_Rectangle(p(700), p(400), p(850), p(520), c, 0, 2); }},
      {"line along the last row", [](Frame& f) { f.draw_line(0, 479, 799, 479, Color::black); },
       [](std::uint16_t c) { Gui_Draw_Line(p(0), p(479), p(799), p(479), c, 1, 0); }},
      {"diagonal line past the corner", [](Frame& f) { f.draw_line(700, 380, 1000, 700, Color::black); },
       [](std::uint16_t c) { Gui_Draw_Line(p(700), p(380), p(1000), p(700), c, 1, 0); }},
      {"thick line along the last column", [](Frame& f) { f.draw_line(799, 0, 799, 479, Color::black, 4); },
       [](std::uint16_t c) { Gui_Draw_Line(p(799), p(0), p(799), p(479), c, 4, 0); }},
      {"point on the last pixel", [](Frame& f) { f.draw_point(799, 479, Color::black, 3); },
       [](std::uint16_t c) { Gui_Draw_Point(p(799), p(479), c, 3, 1); }},
      {"point reaching past the corner", [](Frame& f) { f.draw_point(797, 478, Color::black, 5); },
       [](std::uint16_t c) { Gui_Draw_Point(p(797), p(478), c, 5, 1); }},
      {"filled circle over the corner", [](Frame& f) { f.draw_circle(799, 479, 30, Color::black, true); },
       [](std::uint16_t c) { Gui_Draw_Circle(p(799), p(479), 30, c, 1, 1); }},
      {"circle past the bottom", [](Frame& f) { f.draw_circle(400, 470, 40, Color::black); },
       [](std::uint16_t c) { Gui_Draw_Circle(p(400), p(470), 40, c, 0, 1); }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    c.draw(frame);
    const Frame expected = reference(c.paint);
    // Without this check, a shape dropped by both sides would count as a match of two empty
    // frames.
    EXPECT_FALSE(expected == Frame());  // each case has pixels on the frame
    EXPECT_TRUE(frame == expected);
  }
}

TEST(FrameDraw, AFilledRectangleOverTheWholeDrawingFillsTheFrameInEveryRotation) {
  for (const int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    Frame frame;
    frame.set_rotation(rotation);
    frame.draw_rectangle(0, 0, frame.width() - 1, frame.height() - 1, Color::red, true);
    EXPECT_TRUE(frame == Frame(Color::red));
    // Starting on the drawing's last pixel, this is clipped to that pixel alone. Its place on the
    // panel is the corner opposite the drawing's origin: (799, 479) at 0, (0, 479) at 90, (0, 0)
    // at 180 and (799, 0) at 270.
    frame.draw_rectangle(frame.width() - 1, frame.height() - 1, 5000, 5000, Color::black, true);
    EXPECT_EQ(frame.pixel(rotation == 90 || rotation == 180 ? 0 : 799, rotation >= 180 ? 0 : 479), Color::black);
  }
}

}  // namespace

namespace {

// A drawing with every kind of frame operation, in the rotation and mirror
// mode and with the shapes that `seed` picks, so that no two seeds agree.
void draw_scene(Frame& frame, int seed) {
  // Seeds 0 to 3 take the four rotations with mirror mode 0, seeds 4 to 7 the same rotations with
  // mode 1.
  frame.set_rotation(90 * (seed % 4));
  frame.set_mirror(static_cast<epd75::Mirror>(seed / 4 % 4));
  const std::array<const FontInfo*, 5> fonts = {&Font8, &Font12, &Font16, &Font20, &Font24};
  const int w = frame.width(), h = frame.height();
  for (int i = 0; i < 60; ++i) {
    const int k = seed * 101 + i * 37;
    const Color color = k % 3 == 0 ? Color::red : k % 3 == 1 ? Color::black : Color::white;
    // The remainders keep the starting point on the drawing, as the centre of a circle has to be.
    // With seed 0 and i = 1, k is 37, which gives black at (481, 259). The far corners of the
    // rectangles may still run past the edge.
    const int x = k * 13 % w, y = k * 7 % h;
    frame.draw_line(x, y, (x + k * 5) % w, (y + k * 3) % h, color, 1 + i % 4);
    frame.draw_rectangle(x, y, x + 10 + k % 90, y + 5 + k % 40, color, i % 2 == 0, 1 + i % 3);
    frame.draw_circle(x, y, 5 + k % 60, color, i % 3 == 0, 1 + i % 3);
    // x and y change places here, so each is reduced again: in an upright drawing y can be larger
    // than the width.
    frame.draw_point(y % w, x % h, color, 1 + i % 5);
    frame.draw_text(x, y, "Parallel frames " + std::to_string(k), *fonts[static_cast<std::size_t>(i % 5)], color,
                    i % 2 == 0 ? std::optional<Color>{} : Color::white);
    frame.draw_number(y % w, x % h, -k, *fonts[static_cast<std::size_t>(k % 5)], color);
  }
}

// Frames drawn on threads at once, each on its own frame, come out as the
// same drawings done one after another; with one paint state shared, the
// threads' shapes landed on each other's frames.
TEST(FrameDraw, FramesDrawnOnThreadsAtOnceComeOutAsDrawnOneAfterAnother) {
  constexpr int kThreads = 8;
  std::vector<Frame> serial(kThreads);
  for (int i = 0; i < kThreads; ++i) draw_scene(serial[static_cast<std::size_t>(i)], i);
  // If the scenes were alike, shapes landing on another thread's frame could go unnoticed.
  for (int i = 1; i < kThreads; ++i) EXPECT_FALSE(serial[static_cast<std::size_t>(i)] == serial[0]) << i;

  for (int round = 0; round < 3; ++round) {
    std::vector<Frame> parallel(kThreads);
    // A latch serves once, so each round has its own. The last thread to arrive lets them all go,
    // which makes the drawings overlap.
    std::latch start(kThreads);
    {
      // The jthreads join when this vector is destroyed at the closing brace, so the drawings are
      // finished before the frames are compared.
      std::vector<std::jthread> threads;
      threads.reserve(kThreads);
      for (int i = 0; i < kThreads; ++i) {
        // `i` is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          draw_scene(parallel[static_cast<std::size_t>(i)], i);
        });
      }
    }
    for (int i = 0; i < kThreads; ++i)
      EXPECT_TRUE(parallel[static_cast<std::size_t>(i)] == serial[static_cast<std::size_t>(i)])
          << "round " << round << ", frame " << i;
  }
}

}  // namespace

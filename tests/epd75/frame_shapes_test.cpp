// The frame's own shapes: small fixtures of their pixels, every rotation and
// mirroring the same drawing turned, clipping at the edges, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "epd75/frame.h"

using epd75::Color;
using epd75::Frame;
using epd75::Mirror;
using epd75::Point;

namespace {

// The drawing's top-left corner as ASCII art: '.' white, '#' black, 'r' red.
std::vector<std::string> art(const std::function<void(Frame&)>& draw, int columns, int rows) {
  Frame frame;
  draw(frame);
  std::vector<std::string> out;
  for (int y = 0; y < rows; ++y) {
    std::string row;
    for (int x = 0; x < columns; ++x) {
      const Color c = frame.pixel(x, y);
      row += c == Color::white ? '.' : c == Color::black ? '#' : 'r';
    }
    out.push_back(row);
  }
  return out;
}

struct Fixture {
  const char* name;
  std::function<void(Frame&)> draw;
  std::vector<std::string> expected;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class FrameShapes : public testing::TestWithParam<Fixture> {};

TEST_P(FrameShapes, CoverTheirPixels) {
  const Fixture& f = GetParam();
  const int columns = static_cast<int>(f.expected.front().size()), rows = static_cast<int>(f.expected.size());
  EXPECT_EQ(art(f.draw, columns, rows), f.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FrameShapes,
    testing::Values(
        Fixture{"FilledEllipse",
                [](Frame& f) { f.draw_ellipse(4, 3, 4, 2, Color::black, true); },
                {"..........",  //
                 "..#####...",  //
                 "#########.",  //
                 "#########.",  //
                 "#########.",  //
                 "..#####...",  //
                 ".........."}},
        Fixture{"EllipseOutline",
                [](Frame& f) { f.draw_ellipse(5, 4, 5, 3, Color::black); },
                {"............",  //
                 "...#####....",  //
                 ".##.....##..",  //
                 "#.........#.",  //
                 "#.........#.",  //
                 "#.........#.",  //
                 ".##.....##..",  //
                 "...#####....",  //
                 "............"}},
        // Width 2: the ring from the ellipse of radii 5, 3 to the one of 2, 0.
        Fixture{"ThickEllipse",
                [](Frame& f) { f.draw_ellipse(5, 4, 4, 2, Color::red, false, 2); },
                {"............",  //
                 "...rrrrr....",  //
                 ".rrrrrrrrr..",  //
                 "rrrrrrrrrrr.",  //
                 "rrr.....rrr.",  //
                 "rrrrrrrrrrr.",  //
                 ".rrrrrrrrr..",  //
                 "...rrrrr....",  //
                 "............"}},
        // Even-odd: where the outline crosses itself, and a hole inside.
        Fixture{"CrossedPolygon",
                [](Frame& f) {
                  const std::vector<Point> p = {{0, 0}, {8, 0}, {0, 6}, {8, 6}};
                  f.draw_polygon(p, Color::black, true);
                },
                {"#########.",  //
                 ".#######..",  //
                 "...####...",  //
                 "....#.....",  //
                 "...####...",  //
                 ".#######..",  //
                 "#########.",  //
                 ".........."}},
        Fixture{"PolygonWithAHole",
                [](Frame& f) {
                  const std::vector<Point> p = {{1, 1}, {9, 1}, {9, 7}, {1, 7}, {1, 3}, {7, 3}, {7, 5}, {3, 5}, {3, 1}};
                  f.draw_polygon(p, Color::black, true);
                },
                {"...........",  //
                 ".#########.",  //
                 "...#######.",  //
                 ".#########.",  //
                 ".###...###.",  //
                 ".#########.",  //
                 ".#########.",  //
                 ".#########.",  //
                 "..........."}},
        Fixture{"PieSlice",
                [](Frame& f) { f.draw_pie_slice(4, 4, 4, 4, 0, 90, Color::black, true); },
                {"..........",  //
                 "..........",  //
                 "..........",  //
                 "..........",  //
                 "....#####.",  //
                 "....#####.",  //
                 "....#####.",  //
                 "....####..",  //
                 "....###...",  //
                 ".........."}},
        Fixture{"Arc",
                [](Frame& f) { f.draw_arc(4, 4, 4, 4, 180, 270, Color::red); },
                {"..rrr.....",  //
                 ".rr.......",  //
                 "rr........",  //
                 "r.........",  //
                 "r.........",  //
                 ".........."}},
        Fixture{"Chord",
                [](Frame& f) { f.draw_chord(4, 4, 4, 4, 0, 180, Color::black); },
                {"..........",  //
                 "..........",  //
                 "..........",  //
                 "..........",  //
                 "#########.",  //
                 "#.......#.",  //
                 "##.....##.",  //
                 ".##...##..",  //
                 "..#####...",  //
                 ".........."}},
        // Past half a turn, the fill is the part that holds the centre.
        Fixture{"WideFilledChord",
                [](Frame& f) { f.draw_chord(4, 4, 4, 4, 0, 270, Color::black, true); },
                {"..###.....",  //
                 ".#####....",  //
                 "#######...",  //
                 "########..",  //
                 "#########.",  //
                 "#########.",  //
                 "#########.",  //
                 ".#######..",  //
                 "..#####...",  //
                 ".........."}},
        Fixture{"RoundedRectangle",
                [](Frame& f) { f.draw_rounded_rectangle(0, 0, 9, 6, 3, Color::black); },
                {"..######...",  //
                 ".#......#..",  //
                 "#........#.",  //
                 "#........#.",  //
                 "#........#.",  //
                 ".#......#..",  //
                 "..######...",  //
                 "..........."}},
        // Width 2: strokes of 3 pixels, the joint filled.
        Fixture{"ThickPolyline",
                [](Frame& f) {
                  const std::vector<Point> p = {{1, 1}, {6, 1}, {6, 5}};
                  f.draw_polyline(p, Color::black, 2);
                },
                {"########..",  //
                 "########..",  //
                 "########..",  //
                 ".....###..",  //
                 ".....###..",  //
                 ".....###..",  //
                 ".....###..",  //
                 ".........."}},
        // Corners at 45 degrees on the circle of radius 4, rounded: 5 +- 2.83.
        Fixture{"RegularPolygon",
                [](Frame& f) { f.draw_regular_polygon(5, 5, 4, 4, Color::black); },
                {"...........",  //
                 "...........",  //
                 "..#######..",  //
                 "..#.....#..",  //
                 "..#.....#..",  //
                 "..#.....#..",  //
                 "..#.....#..",  //
                 "..#.....#..",  //
                 "..#######..",  //
                 "..........."}}),
    [](const testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

// Shapes drawn at an offset (dx, dy), some reaching past the drawing's
// top and left edges, inside the 480 x 480 corner every rotation shows.
const std::vector<std::pair<const char*, std::function<void(Frame&, int, int)>>> kShapes = {
    {"polygon",
     [](Frame& f, int dx, int dy) {
       const std::vector<Point> p = {{dx - 40, dy + 10}, {dx + 300, dy + 40}, {dx + 120, dy + 400}, {dx + 20, dy + 90}};
       f.draw_polygon(p, Color::black, true, 2);
     }},
    {"polyline",
     [](Frame& f, int dx, int dy) {
       const std::vector<Point> p = {
           {dx + 10, dy - 30}, {dx + 300, dy + 41}, {dx + 120, dy + 400}, {dx - 30, dy + 203}};
       f.draw_polyline(p, Color::red, 3);
     }},
    {"ellipse", [](Frame& f, int dx, int dy) { f.draw_ellipse(dx + 30, dy + 120, 80, 41, Color::black, false, 3); }},
    {"disc", [](Frame& f, int dx, int dy) { f.draw_ellipse(dx + 100, dy + 20, 81, 40, Color::red, true); }},
    {"arc", [](Frame& f, int dx, int dy) { f.draw_arc(dx + 200, dy + 200, 150, 90, 30, 250, Color::black, 2); }},
    {"wide arc", [](Frame& f, int dx, int dy) { f.draw_arc(dx + 200, dy + 200, 150, 90, 300, 20, Color::red); }},
    {"chord",
     [](Frame& f, int dx, int dy) {
       f.draw_chord(dx + 200, dy + 200, 150, 90, 30, 150, Color::black, true);
       f.draw_chord(dx + 200, dy + 200, 150, 90, 200, 300, Color::red, false, 2);
     }},
    {"pie slice",
     [](Frame& f, int dx, int dy) {
       f.draw_pie_slice(dx + 200, dy + 200, 150, 90, 30, 150, Color::black, true, 2);
       f.draw_pie_slice(dx + 200, dy + 200, 150, 90, 100, 400, Color::red);
     }},
    {"rounded rectangle",
     [](Frame& f, int dx, int dy) {
       f.draw_rounded_rectangle(dx - 20, dy + 30, dx + 300, dy + 200, 40, Color::black, false, 3);
       f.draw_rounded_rectangle(dx + 40, dy + 250, dx + 300, dy + 400, 60, Color::red, true);
     }},
    {"regular polygon",
     [](Frame& f, int dx, int dy) { f.draw_regular_polygon(dx + 200, dy + 200, 100, 7, Color::black, 10, false, 2); }},
};

// The drawing's pixels as drawn at rotation 0, set pixel by pixel through
// draw_rectangle (which places them as the paint library does) on a frame
// turned and mirrored as given.
Frame turned_copy(const Frame& drawn, int rotation, Mirror mirror) {
  Frame copy;
  copy.set_rotation(rotation);
  copy.set_mirror(mirror);
  for (int y = 0; y < epd75::kHeight; ++y)
    for (int x = 0; x < epd75::kHeight; ++x)  // the corner every rotation shows
      if (drawn.pixel(x, y) != Color::white) copy.draw_rectangle(x, y, x, y, drawn.pixel(x, y), true);
  return copy;
}

// A shape cut by the 480 x 480 corner: on a frame turned or mirrored, the
// same as the drawing at rotation 0 turned, pixel for pixel.
TEST(FrameShapeOrientation, EveryRotationAndMirrorDrawsTheSamePixelsTurned) {
  for (const auto& [name, draw] : kShapes) {
    Frame straight;
    draw(straight, 0, 0);
    for (int r = 0; r < epd75::kHeight; ++r)  // what lies beyond the corner is not compared
      for (int c = epd75::kHeight; c < epd75::kWidth; ++c) straight.set_pixel(c, r, Color::white);
    for (const int rotation : {0, 90, 180, 270}) {
      for (const Mirror mirror : {Mirror::none, Mirror::horizontal, Mirror::vertical, Mirror::both}) {
        Frame frame;
        frame.set_rotation(rotation);
        frame.set_mirror(mirror);
        draw(frame, 0, 0);
        // Clear what lies outside the corner in drawing coordinates.
        if (rotation % 180 == 0)
          frame.draw_rectangle(epd75::kHeight, 0, epd75::kWidth - 1, epd75::kHeight - 1, Color::white, true);
        else
          frame.draw_rectangle(0, epd75::kHeight, epd75::kHeight - 1, epd75::kWidth - 1, Color::white, true);
        EXPECT_TRUE(frame == turned_copy(straight, rotation, mirror))
            << name << " at " << rotation << " degrees, mirror " << static_cast<int>(mirror);
      }
    }
  }
}

// A shape reaching past an edge keeps, on the drawing, what it draws there
// when drawn whole further in.
TEST(FrameShapeClipping, ShapesPastTheEdgesKeepTheirPixelsOnTheDrawing) {
  constexpr int kShift = 300;
  for (const auto& [name, draw] : kShapes) {
    for (const auto& [dx, dy] : {std::pair{-kShift, 0}, std::pair{0, -kShift}}) {
      Frame cut, whole;
      draw(cut, dx, dy);
      draw(whole, dx + kShift, dy + kShift);
      int differ = 0;
      for (int y = 0; y < epd75::kHeight; ++y)
        for (int x = 0; x < epd75::kWidth; ++x)
          if (x + kShift < epd75::kWidth && y + kShift < epd75::kHeight &&
              cut.pixel(x, y) != whole.pixel(x + kShift, y + kShift))
            ++differ;
      EXPECT_EQ(differ, 0) << name << " shifted by " << dx << ", " << dy;
    }
  }
}

// From one point to the next, a polyline's lines are draw_line's, of every
// width, where the paint library drops nothing at the edges.
TEST(FrameShapes, PolylineSegmentsAreDrawLinesLines) {
  const std::vector<std::pair<Point, Point>> lines = {{{10, 10}, {300, 41}},   {{300, 41}, {120, 400}},
                                                      {{500, 20}, {500, 300}}, {{700, 400}, {40, 399}},
                                                      {{60, 60}, {160, 160}},  {{600, 100}, {580, 460}}};
  for (const auto& [a, b] : lines) {
    for (int width = 1; width <= 4; ++width) {
      Frame line, polyline;
      line.draw_line(a.x, a.y, b.x, b.y, Color::black, width);
      const std::vector<Point> points = {a, b};
      polyline.draw_polyline(points, Color::black, width);
      EXPECT_TRUE(line == polyline) << a.x << "," << a.y << " to " << b.x << "," << b.y << " width " << width;
    }
  }
}

// An edge a hair off a quarter turn runs nearly along a row or column:
// its crossing lies far off, and the slice is drawn all the same.
TEST(FrameShapes, AnAngleAHairOffAQuarterTurnDrawsAsTheQuarter) {
  Frame hair, quarter;
  hair.draw_pie_slice(100, 100, 60, 40, 0, 89.9999999, Color::black, true);
  quarter.draw_pie_slice(100, 100, 60, 40, 0, 90, Color::black, true);
  int differ = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      if (hair.pixel(x, y) != quarter.pixel(x, y)) {
        EXPECT_EQ(x, 100) << y;  // at most the centre's column, on the edge
        ++differ;
      }
  EXPECT_LE(differ, 41);
  EXPECT_EQ(quarter.pixel(130, 120), Color::black);
  EXPECT_EQ(quarter.pixel(70, 120), Color::white);
}

// A large shape's rows are found from its middle outwards, each from the
// row before: moved by whole pixels, its centre far below the drawing, it
// draws the same pixels moved, however many rows lie between its middle
// and the drawing. Eighth and quarter turns of a circle put its edges'
// crossings on whole columns.
TEST(FrameShapes, ALargeShapeMovedDrawsTheSamePixelsMoved) {
  constexpr int kRight = 37, kDown = 53;
  // Centred 7,600 rows below the drawing's top: its edges cross the drawing.
  const std::vector<std::pair<const char*, std::function<void(Frame&, int, int)>>> shapes = {
      {"filled chord", [](Frame& f, int x, int y) { f.draw_chord(x, y, 8000, 8000, 268, 93, Color::black, true); }},
      {"chord", [](Frame& f, int x, int y) { f.draw_chord(x, y, 8000, 8000, 268, 93.5, Color::red, false, 3); }},
      {"filled pie slice",
       [](Frame& f, int x, int y) { f.draw_pie_slice(x, y, 9000, 7590, 268.5, 272, Color::black, true); }},
      {"quarter pie slice",
       [](Frame& f, int x, int y) { f.draw_pie_slice(x, y, 8000, 8000, 225, 270, Color::red, true, 2); }},
      {"wide pie slice",
       [](Frame& f, int x, int y) { f.draw_pie_slice(x, y, 9000, 7590, 272, 268.5 + 360, Color::red, true, 2); }},
      {"arc", [](Frame& f, int x, int y) { f.draw_arc(x, y, 9000, 7400, 265.25, 271.75, Color::black, 4); }},
  };
  for (const auto& [name, draw] : shapes) {
    for (const int rotation : {0, 90}) {
      Frame here, moved;
      here.set_rotation(rotation);
      moved.set_rotation(rotation);
      draw(here, 300, 7600);
      draw(moved, 300 + kRight, 7600 + kDown);
      // The move on the panel, whose pixels pixel() reads: turned a quarter,
      // the drawing's rows are the panel's columns from its right edge.
      const int right = rotation == 0 ? kRight : -kDown, down = rotation == 0 ? kDown : kRight;
      int differ = 0, drawn = 0;
      for (int y = 0; y < epd75::kHeight; ++y)
        for (int x = 0; x < epd75::kWidth; ++x) {
          if (x + right < 0 || x + right >= epd75::kWidth || y + down >= epd75::kHeight) continue;
          drawn += here.pixel(x, y) != Color::white ? 1 : 0;
          differ += here.pixel(x, y) != moved.pixel(x + right, y + down) ? 1 : 0;
        }
      EXPECT_EQ(differ, 0) << name << " at " << rotation << " degrees";
      EXPECT_GT(drawn, 1000) << name << " at " << rotation << " degrees";
    }
  }
}

TEST(FrameShapes, BadInputIsRefused) {
  Frame frame;
  const std::vector<Point> far = {{0, 0}, {40000, 0}};
  EXPECT_THROW(frame.draw_polyline(far, Color::black), epd75::Error);
  EXPECT_THROW(frame.draw_ellipse(0, 0, -1, 4, Color::black), epd75::Error);
  EXPECT_THROW(frame.draw_ellipse(0, 0, 32767, 4, Color::black, false, 2), epd75::Error);
  EXPECT_THROW(frame.draw_regular_polygon(10, 10, 5, 2, Color::black), epd75::Error);
  EXPECT_THROW(frame.draw_arc(10, 10, 5, 5, 0, std::nan(""), Color::black), epd75::Error);
  EXPECT_TRUE(frame == Frame());
  // The largest radii are drawn, clipped.
  frame.draw_ellipse(0, 0, 32767, 32767, Color::black, true);
  EXPECT_EQ(frame.pixel(799, 479), Color::black);
}

}  // namespace

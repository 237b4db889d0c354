/*
 * Pins the exact pixels that the point, line, rectangle and circle calls paint, including sizes of
 * zero, clipping at the edges, rejected coordinates and extreme radii. The draw calls take no
 * canvas argument and paint into the Canvas constructed last, so each canvas has to be drawn on
 * before the next one is constructed, though earlier ones can still be read. Coordinates are
 * one-based: a point of size 1 at (10, 20) sets pixel (9, 19), which is why expected pixels sit
 * one below the arguments. Expectations come from pixel lists, from rect_pixels, or from a second
 * canvas drawn another way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gui/epd_gui.h"
#include "tests/gui/canvas_util.h"

namespace {

using Pixels = std::vector<std::pair<int, int>>;

// Counts the '#' cells of an expected picture, so that a canvas's total count can show that
// nothing was painted outside the part compared.
int ink(const std::vector<std::string>& picture) {
  int n = 0;
  for (const std::string& row : picture) n += static_cast<int>(std::count(row.begin(), row.end(), '#'));
  return n;
}

// ---------------------------------------------------------------- points

TEST(DrawPoint, SquaresBySizeAndStyle) {
  struct Case {
    std::uint32_t size;
    std::uint32_t style;
    int x0, y0, x1, y1;  // covered pixels for a point at (10, 20)
  };
  // Style 1 of size s covers x - s to x + s - 2 on each axis, so size 3 at x = 10 gives 7 to 11.
  // Other styles grow only right and down, x - 1 to x + s - 2, here 9 to 11. At size 1 both ranges
  // shrink to the one pixel x - 1.
  const Case cases[] = {
      {1, 1, 9, 19, 9, 19},  {1, 0, 9, 19, 9, 19},  {1, 2, 9, 19, 9, 19},  {2, 1, 8, 18, 10, 20},
      {2, 0, 9, 19, 10, 20}, {2, 7, 9, 19, 10, 20}, {3, 1, 7, 17, 11, 21}, {3, 0, 9, 19, 11, 21},
  };
  for (const Case& c : cases) {
    Canvas canvas(32, 32);
    Gui_Draw_Point(10, 20, 255, c.size, c.style);
    EXPECT_EQ(canvas.set_pixels(), rect_pixels(c.x0, c.y0, c.x1, c.y1)) << "size " << c.size << " style " << c.style;
  }
}

// The upper limits are inclusive because of the one-based coordinates: 40 on a canvas 40 wide is
// column 39, the last one, while 41 is out.
TEST(DrawPoint, PlacementAtTheEdges) {
  Canvas canvas(40, 30);
  Gui_Draw_Point(0, 5, 255, 1, 1);   // pixel at column -1: dropped
  Gui_Draw_Point(5, 0, 255, 1, 0);   // row -1: dropped
  Gui_Draw_Point(41, 5, 255, 1, 1);  // beyond the width: skipped
  Gui_Draw_Point(5, 31, 255, 1, 1);
  EXPECT_EQ(canvas.count(), 0);
  Gui_Draw_Point(40, 30, 255, 1, 1);  // at the width and height: last pixel
  EXPECT_EQ(canvas.set_pixels(), Pixels({{39, 29}}));
}

TEST(DrawPoint, ClippedAcrossTheEdgeAndWrappedBelowZero) {
  Canvas canvas(8, 6);
  Gui_Draw_Point(1, 1, 255, 3, 1);  // covers -2..2: only 0..2 remain
  EXPECT_EQ(canvas.set_pixels(), rect_pixels(0, 0, 2, 2));
}

// A width of 0 has to stop lines, rectangles and circles as well as points; they share one canvas,
// so the single count at the end covers all of them.
TEST(DrawPoint, SizeZeroDrawsNothingWithAnyStyle) {
  Canvas canvas(16, 16);
  for (std::uint32_t style : {0u, 1u, 2u}) Gui_Draw_Point(8, 8, 255, 0, style);
  Gui_Draw_Line(2, 2, 12, 9, 255, 0, 0);
  Gui_Draw_Rectangle(2, 2, 12, 9, 255, 1, 0);
  Gui_Draw_Circle(8, 8, 5, 255, 1, 0);
  EXPECT_EQ(canvas.count(), 0);
}

TEST(DrawPoint, HugeSizesCountAs16384) {
  for (std::uint32_t style : {0u, 1u}) {
    Canvas limit(40, 30);
    Gui_Draw_Point(20, 15, 255, 16384, style);
    // The bytes at the limit are the reference; limit stays alive for the whole pass over the
    // sizes, while drawing moves on to the inner canvases.
    const std::vector<std::uint8_t>& expected = limit.bytes();
    for (std::uint32_t size : {16385u, 20000u, 0xFFFFFFFFu}) {
      Canvas canvas(40, 30);
      Gui_Draw_Point(20, 15, 255, size, style);
      EXPECT_EQ(canvas.bytes(), expected) << "size " << size << " style " << style;
    }
  }
  // Style 1 of size 16384 spans every column and row of a small canvas;
  // the other styles cover from (x - 1, y - 1) to the far edges.
  Canvas all(40, 30);
  Gui_Draw_Point(20, 15, 255, 16384, 1);
  EXPECT_EQ(all.count(), 40 * 30);
  Canvas corner(40, 30);
  Gui_Draw_Point(20, 15, 255, 16384, 0);
  EXPECT_EQ(corner.set_pixels(), rect_pixels(19, 14, 39, 29));
}

// ---------------------------------------------------------------- lines

TEST(DrawLine, SolidLinePixels) {
  Canvas canvas(32, 32);
  Gui_Draw_Line(10, 10, 15, 12, 255, 1, 0);
  EXPECT_EQ(canvas.set_pixels(), Pixels({{9, 9}, {10, 9}, {11, 10}, {12, 10}, {13, 11}, {14, 11}}));
}

// With a slope of one half the middle step is a tie, and the walk settles it by moving in y at
// once, from whichever end it starts. The two directions therefore share their end pixels but
// differ in column 1, so swapping a line's ends is not a neutral change.
TEST(DrawLine, VisitedPointsDependOnDirection) {
  Canvas forward(8, 8);
  Gui_Draw_Line(1, 1, 3, 2, 255, 1, 0);  // (1,1) (2,2) (3,2)
  EXPECT_EQ(forward.set_pixels(), Pixels({{0, 0}, {1, 1}, {2, 1}}));
  Canvas backward(8, 8);
  Gui_Draw_Line(3, 2, 1, 1, 255, 1, 0);  // (3,2) (2,1) (1,1)
  EXPECT_EQ(backward.set_pixels(), Pixels({{0, 0}, {1, 0}, {2, 1}}));
}

TEST(DrawLine, DottedLineDrawsEveryThirdStep) {
  // A horizontal line of n positions from column 11: steps 3, 6, ... drawn.
  struct Case {
    int positions;
    std::vector<int> columns;  // pixel columns set on row 19
  };
  // Steps count from 1 at the start point, so step 3 is coordinate 13, which is pixel column 12,
  // and step 6 is column 15. Lines of one or two positions end before the first dot and stay
  // blank.
  const Case cases[] = {{1, {}}, {2, {}}, {3, {12}}, {4, {12}}, {5, {12}}, {6, {12, 15}}, {10, {12, 15, 18}}};
  for (const Case& c : cases) {
    Canvas canvas(32, 32);
    Gui_Draw_Line(11, 20, static_cast<std::uint16_t>(11 + c.positions - 1), 20, 255, 1, 1);
    Pixels expected;
    for (int col : c.columns) expected.emplace_back(col, 19);
    EXPECT_EQ(canvas.set_pixels(), expected) << c.positions << " positions";
  }
  Canvas canvas(32, 32);
  Gui_Draw_Line(10, 20, 19, 20, 255, 1, 1);
  EXPECT_EQ(canvas.set_pixels(), Pixels({{11, 19}, {14, 19}, {17, 19}}));
}

TEST(DrawLine, SinglePositionAndOtherStyles) {
  Canvas solid(16, 16);
  Gui_Draw_Line(5, 6, 5, 6, 255, 1, 0);
  EXPECT_EQ(solid.set_pixels(), Pixels({{4, 5}}));
  // One dotted position never reaches the third step, and styles other than 0 and 1 draw nothing
  // at any width.
  Canvas none(16, 16);
  Gui_Draw_Line(5, 6, 5, 6, 255, 1, 1);
  Gui_Draw_Line(1, 1, 14, 9, 255, 1, 2);
  Gui_Draw_Line(1, 1, 14, 9, 255, 3, 99);
  EXPECT_EQ(none.count(), 0);
}

// A line of width 2 paints style 1 points, each covering x - 2 to x. Steps at x = 10, 11 and 12
// join into columns 8 to 12, and y = 10 gives rows 8 to 10.
TEST(DrawLine, WidthTwoPaintsThreeByThreeAtEveryStep) {
  Canvas canvas(32, 32);
  Gui_Draw_Line(10, 10, 12, 10, 255, 2, 0);
  EXPECT_EQ(canvas.set_pixels(), rect_pixels(8, 8, 12, 10));
}

TEST(DrawLine, SteepAndReversedLinesReachTheirEnd) {
  Canvas canvas(32, 32);
  Gui_Draw_Line(20, 3, 18, 12, 255, 1, 0);
  const Pixels set = canvas.set_pixels();
  EXPECT_EQ(set.size(), 10u);  // one pixel per row 2..11
  // set_pixels lists the pixels row by row from the top, so front is the start of this downward
  // line and back is its end, although x decreases along it.
  EXPECT_EQ(set.front(), std::pair(19, 2));
  EXPECT_EQ(set.back(), std::pair(17, 11));
}

// ---------------------------------------------------------------- rectangles

TEST(DrawRectangle, DemoShapesPixelCounts) {
  Canvas filled(400, 240);
  Gui_Draw_Rectangle(5, 10, 85, 110, 255, 1, 1);
  // The last row is left out of a filled rectangle: columns 4 to 84 are 81 and rows 9 to 108 are
  // 100, hence 8100.
  EXPECT_EQ(filled.count(), 8100);
  EXPECT_EQ(filled.set_pixels(), rect_pixels(4, 9, 84, 108));

  Canvas outline(400, 240);
  Gui_Draw_Rectangle(105, 10, 185, 110, 255, 0, 1);
  // The outline does include its end row, so it is 81 by 101 pixels: two rows of 81 and two sides
  // of 99 without the corners make 360.
  EXPECT_EQ(outline.count(), 360);
  Pixels border;
  for (const auto& p : rect_pixels(104, 9, 184, 109))
    if (p.first == 104 || p.first == 184 || p.second == 9 || p.second == 109) border.push_back(p);
  EXPECT_EQ(outline.set_pixels(), border);
}

TEST(DrawRectangle, OutlineIsTheSameForAnyCornerOrder) {
  Canvas reference(32, 32);
  Gui_Draw_Rectangle(4, 5, 20, 15, 255, 0, 1);
  const std::uint16_t corners[][4] = {{20, 15, 4, 5}, {4, 15, 20, 5}, {20, 5, 4, 15}};
  for (const auto& c : corners) {
    Canvas canvas(32, 32);
    Gui_Draw_Rectangle(c[0], c[1], c[2], c[3], 255, 0, 1);
    EXPECT_EQ(canvas.bytes(), reference.bytes());
  }
  Canvas other(32, 32);
  Gui_Draw_Rectangle(4, 5, 20, 15, 255, 7, 1);  // any fill but 1 is an outline
  EXPECT_EQ(other.bytes(), reference.bytes());
}

// Reversed x corners still fill the same columns, but the rows run from the first y up to, not
// including, the second. Reversed or equal y values therefore give no rows at all, unlike the
// outline, which accepts its corners in any order.
TEST(DrawRectangle, FilledWithReversedCorners) {
  Canvas reversed_x(32, 32);
  Gui_Draw_Rectangle(20, 5, 4, 15, 255, 1, 1);
  EXPECT_EQ(reversed_x.set_pixels(), rect_pixels(3, 4, 19, 13));
  Canvas reversed_y(32, 32);
  Gui_Draw_Rectangle(4, 15, 20, 5, 255, 1, 1);
  Gui_Draw_Rectangle(4, 9, 20, 9, 255, 1, 1);
  EXPECT_EQ(reversed_y.count(), 0);
}

// A rectangle with a corner past the width or height is dropped whole rather than clipped. Each of
// the first four calls puts one different corner coordinate a single step too far.
TEST(DrawRectangle, CornersAtTheEdgeAreAcceptedBeyondRejected) {
  Canvas canvas(20, 10);
  Gui_Draw_Rectangle(1, 1, 21, 5, 255, 1, 1);
  Gui_Draw_Rectangle(1, 1, 5, 11, 255, 1, 1);
  Gui_Draw_Rectangle(21, 1, 5, 5, 255, 0, 1);
  Gui_Draw_Rectangle(1, 11, 5, 5, 255, 0, 1);
  EXPECT_EQ(canvas.count(), 0);
  Gui_Draw_Rectangle(16, 6, 20, 10, 255, 0, 1);
  Pixels border;
  for (const auto& p : rect_pixels(15, 5, 19, 9))
    if (p.first == 15 || p.first == 19 || p.second == 5 || p.second == 9) border.push_back(p);
  EXPECT_EQ(canvas.set_pixels(), border);
}

// ---------------------------------------------------------------- circles

TEST(DrawCircle, SmallRadii) {
  struct Case {
    std::uint16_t radius;
    std::uint32_t fill;
    std::vector<std::string> picture;  // 7 x 7 around the centre pixel (8, 8)
  };
  // The walk runs only while y > x, so radius 0 draws nothing, even filled. For radius 3 it visits
  // x = 0 and x = 1 with y = 3 and stops at x = 2, y = 2, which leaves the diagonal pixels (±2,
  // ±2) empty.
  const Case cases[] = {
      {0, 0, {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
      {0, 1, {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
      {1, 0, {".......", ".......", "...#...", "..#.#..", "...#...", ".......", "......."}},
      {1, 1, {".......", ".......", "...#...", "..###..", "...#...", ".......", "......."}},
      {2, 0, {".......", "..###..", ".#...#.", ".#...#.", ".#...#.", "..###..", "......."}},
      {3, 0, {"..###..", ".......", "#.....#", "#.....#", "#.....#", ".......", "..###.."}},
      {3, 1, {"..###..", "..###..", "#######", "#######", "#######", "..###..", "..###.."}},
  };
  for (const Case& c : cases) {
    Canvas canvas(17, 17);
    testing::internal::CaptureStdout();
    Gui_Draw_Circle(9, 9, c.radius, 255, c.fill, 1);  // centre pixel (8, 8)
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(canvas.picture(5, 5, 7, 7), c.picture) << "radius " << c.radius << " fill " << c.fill;
    EXPECT_EQ(canvas.count(), ink(c.picture)) << "nothing outside the 7 x 7 region";
  }
}

// The shape is a plus: a 3 by 7 and a 7 by 3 bar sharing a 3 by 3 middle, 21 + 21 - 9 = 33.
TEST(DrawCircle, FilledRadiusThreeHas33Points) {
  Canvas canvas(17, 17);
  Gui_Draw_Circle(9, 9, 3, 255, 1, 1);
  EXPECT_EQ(canvas.count(), 33);
  for (int dx : {-2, 2})
    for (int dy : {-2, 2}) EXPECT_FALSE(canvas.pixel(8 + dx, 8 + dy));
}

TEST(DrawCircle, DemoShapesPixelCounts) {
  Canvas disc(400, 240);
  Gui_Draw_Circle(245, 60, 40, 255, 1, 1);
  EXPECT_EQ(disc.count(), 5145);
  Canvas ring(400, 240);
  Gui_Draw_Circle(345, 60, 40, 255, 0, 1);
  EXPECT_EQ(ring.count(), 228);
  // The centre (345, 60) is pixel (344, 59), and 40 either way gives columns 304 to 384 and rows
  // 19 to 99.
  for (const auto& [x, y] : ring.set_pixels()) {
    EXPECT_GE(x, 304);
    EXPECT_LE(x, 384);
    EXPECT_GE(y, 19);
    EXPECT_LE(y, 99);
  }
}

// The filled circle walk as written, one point of `width` at a time.
void filled_circle_by_points(std::uint16_t xc, std::uint16_t yc, std::uint16_t radius, std::uint16_t width = 1) {
  // Offsets left of or above 0 wrap as unsigned values, and the cast keeps their low 16 bits: 0 -
  // 1 becomes 65535, which lies beyond a small canvas and is skipped.
  auto point = [width](std::uint32_t px, std::uint32_t py) {
    Gui_Draw_Point(static_cast<std::uint16_t>(px), static_cast<std::uint16_t>(py), 255, width, 1);
  };
  std::uint32_t x = 0, y = radius;
  // The decision value has to be signed, since it starts at or below zero for every radius but 0.
  std::int32_t d = 1 - static_cast<std::int32_t>(radius);
  while (y > x) {
    // Starting at x is enough, because each offset pair is also drawn with its two parts swapped.
    for (std::uint32_t s = x; s <= y; ++s) {
      point(xc + x, yc + s);
      point(xc + s, yc + x);
      point(xc - x, yc + s);
      point(xc - s, yc + x);
      point(xc - x, yc - s);
      point(xc - s, yc - x);
      point(xc + x, yc - s);
      point(xc + s, yc - x);
    }
    // Both updates use the x and y of the current step, so they must come before --y and ++x. For
    // radius 3, d goes from -2 to 1 at x = 0, then to 2 at x = 1, where y drops to 2 and the loop
    // ends.
    if (d < 0) {
      d += 2 * static_cast<std::int32_t>(x) + 3;
    } else {
      d += 2 * (static_cast<std::int32_t>(x) - static_cast<std::int32_t>(y)) + 5;
      --y;
    }
    ++x;
  }
}

TEST(DrawCircle, FilledGivesThePixelsOfThePointWalk) {
  // Centres inside, on the edges and at 0 (the spans wrap below zero), on a
  // canvas at rotation 0 and one turned a quarter.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> centres = {{30, 20}, {0, 0}, {61, 3}, {62, 40}, {5, 40}};
  for (const std::uint16_t rotate : {0, 90}) {
    for (const auto& [xc, yc] : centres) {
      for (std::uint16_t radius = 0; radius <= 45; ++radius) {
        SCOPED_TRACE(testing::Message() << "rotate " << rotate << " centre " << xc << "," << yc << " r " << radius);
        // The memory sides are swapped for the quarter turn so that the logical canvas stays 62 by
        // 40 and the same centres fit both rotations.
        Canvas expected(rotate == 0 ? 62 : 40, rotate == 0 ? 40 : 62, rotate);
        filled_circle_by_points(xc, yc, radius);
        Canvas drawn(rotate == 0 ? 62 : 40, rotate == 0 ? 40 : 62, rotate);
        Gui_Draw_Circle(xc, yc, radius, 255, 1, 1);
        ASSERT_EQ(drawn.bytes(), expected.bytes());
      }
    }
  }
}

TEST(DrawCircle, FilledIsTheSameUnderAnyWidthOneWalk) {
  // At every width the disc is the one walk's points of that width, and it
  // holds the ring of the same width; near the edges the points are clipped.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> centres = {{32, 24}, {3, 4}, {60, 44}};
  for (const std::uint16_t width : {1, 2, 3, 4, 7}) {
    for (const auto& [xc, yc] : centres) {
      for (const std::uint16_t radius : {0, 1, 2, 5, 12, 20}) {
        SCOPED_TRACE(testing::Message() << "width " << width << " centre " << xc << "," << yc << " r " << radius);
        Canvas expected(64, 48);
        filled_circle_by_points(xc, yc, radius, width);
        Canvas disc(64, 48);
        Gui_Draw_Circle(xc, yc, radius, 255, 1, width);
        ASSERT_EQ(disc.bytes(), expected.bytes());
        Canvas ring(64, 48);
        Gui_Draw_Circle(xc, yc, radius, 255, 0, width);
        // The disc is read here after the ring's canvas has taken over drawing; only the ring's
        // own pixels are required to lie in it, not the reverse.
        for (const auto& [x, y] : ring.set_pixels()) ASSERT_TRUE(disc.pixel(x, y)) << x << "," << y;
      }
    }
  }
}

TEST(DrawCircle, CentreAtTheEdgeIsDrawnBeyondItReported) {
  Canvas canvas(20, 20);
  testing::internal::CaptureStdout();
  Gui_Draw_Circle(20, 10, 3, 255, 0, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Offsets (-3, -1..1) and (-1, +-3) land on columns 16 and 18; (0, +-3) on 19.
  EXPECT_EQ(canvas.count(), 3 + 2 + 2);

  // One call passes the width as an outline and the other the height as a disc, so the message has
  // to appear for either axis and either fill, once per call.
  Canvas other(20, 20);
  testing::internal::CaptureStdout();
  Gui_Draw_Circle(21, 10, 3, 255, 0, 1);
  Gui_Draw_Circle(10, 21, 3, 255, 1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERR:circle center point out of screen area!\r\nERR:circle center point out of screen area!\r\n");
  EXPECT_EQ(other.count(), 0);
}

// Unlike a rectangle, where any fill but 1 means an outline, a circle accepts only 0 and 1.
TEST(DrawCircle, OtherFillDrawsNothingAndPrintsNothing) {
  Canvas canvas(32, 32);
  testing::internal::CaptureStdout();
  Gui_Draw_Circle(16, 16, 8, 255, 2, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(canvas.count(), 0);
}

TEST(DrawCircle, LargestRadiusTerminatesAndCoversTheCanvas) {
  // The spans of a radius of 65,535 wrap around the coordinate range and
  // cross every column and row of the small canvas.
  Canvas canvas(64, 48);
  Gui_Draw_Circle(32, 24, 65535, 255, 1, 1);
  EXPECT_EQ(canvas.count(), 64 * 48);
  EXPECT_TRUE(canvas.guard_intact());
  Canvas ring(64, 48);
  Gui_Draw_Circle(32, 24, 65535, 255, 0, 1);
  EXPECT_TRUE(ring.guard_intact());
}

}  // namespace

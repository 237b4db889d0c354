// Stage F's composition routine and its red boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "app/demo.h"
#include "epd/7inch5_epd.h"
#include "sim/sim.h"

namespace {

TEST(RedBoxes, ClassifyTheSamplePointsAtTheirEdges) {
  // Opposite corners of the three boxes, edges included: x 5-85 and 105-185 over y 10-110, and x
  // 30-156 over y 160-180.
  const std::vector<std::pair<int, int>> red = {{5, 10}, {85, 110}, {105, 10}, {185, 110}, {30, 160}, {156, 180}};
  // Points just past an edge, in the gap between the boxes, or far from them all.
  const std::vector<std::pair<int, int>> other = {{4, 10},   {86, 110},  {104, 50},  {186, 110},
                                                  {29, 160}, {157, 180}, {100, 159}, {0, 0}};
  for (const auto& [x, y] : red) EXPECT_EQ(GetPixelColor_Display(x, y), 2) << x << "," << y;
  for (const auto& [x, y] : other) EXPECT_EQ(GetPixelColor_Display(x, y), 1) << x << "," << y;
}

class Composition : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes before the driver's init, so that the refresh and violation lists hold only this
    // test's events. The canvas is a global and would otherwise carry pixels over from the test
    // before.
    epd75::sim::reset();
    ::testing::internal::CaptureStdout();
    EPD_GPIO_Init();
    ::testing::internal::GetCapturedStdout();
    std::fill(std::begin(canvasBuffer), std::end(canvasBuffer), 0);
  }
  static void set(int cx, int cy) {
    // The leftmost pixel is the highest bit: cx 9 sets 0x40 in the row's second byte.
    canvasBuffer[cy * CANVAS_ROW_BYTES + cx / 8] |= static_cast<std::uint8_t>(0x80 >> (cx % 8));
  }
  static bool plane_bit(int which, int x, int y) {
    return (epd75::sim::plane(which)[static_cast<std::size_t>(y) * 100 + static_cast<std::size_t>(x / 8)] >>
            (7 - x % 8)) &
           1;
  }
};

TEST_F(Composition, OutsideTheWindowPlanesAreWhiteAndTheCanvasMapsByteForByte) {
  // As 29 is odd, 256 bytes in a row all differ, so a canvas copied with a shifted column or row
  // shows up.
  for (std::size_t i = 0; i < sizeof canvasBuffer; ++i) canvasBuffer[i] = static_cast<std::uint8_t>(i * 29 + 1);
  Canvas_Display_With_Red();
  const auto p1 = epd75::sim::plane(1);
  const auto p2 = epd75::sim::plane(2);
  for (std::size_t row = 0; row < 480; ++row) {
    for (std::size_t b = 0; b < 100; ++b) {
      // The 400 x 240 canvas sits at (200, 120): bytes 25-74 are x 200-599, and its rows are 50
      // bytes long.
      const bool inside = row >= 120 && row <= 359 && b >= 25 && b <= 74;
      if (inside) {
        // Plane 1 holds the canvas inverted: a drawn pixel is a 0 bit.
        ASSERT_EQ(p1[row * 100 + b], static_cast<std::uint8_t>(~canvasBuffer[(row - 120) * 50 + b - 25]));
        ASSERT_EQ(p2[row * 100 + b] & ~canvasBuffer[(row - 120) * 50 + b - 25], 0);  // red only where drawn
      } else {
        ASSERT_EQ(p1[row * 100 + b], 0xFF);
        ASSERT_EQ(p2[row * 100 + b], 0x00);
      }
    }
  }
  // The window's corners with literal indexes: (359 - 120) * 50 + 74 - 25 = 11999, the canvas's
  // last byte.
  EXPECT_EQ(p1[120 * 100 + 25], static_cast<std::uint8_t>(~canvasBuffer[0]));
  EXPECT_EQ(p1[359 * 100 + 74], static_cast<std::uint8_t>(~canvasBuffer[11999]));
  EXPECT_EQ(epd75::sim::refreshes().size(), 1u);
  EXPECT_TRUE(epd75::sim::violations().empty());
}

TEST_F(Composition, ASetPixelIsRedWhenItsSamplePointIsInABox) {
  set(4, 9);  // sampled at (5, 10): box 1
  set(3, 9);  // sampled at (4, 10): outside
  Canvas_Display_With_Red();
  EXPECT_TRUE(plane_bit(2, 200 + 4, 120 + 9));
  EXPECT_FALSE(plane_bit(2, 200 + 3, 120 + 9));
  EXPECT_FALSE(plane_bit(1, 200 + 3, 120 + 9));  // drawn: black in plane 1
  EXPECT_EQ(epd75::sim::pixel(204, 129), epd75::sim::Colour::red);
  EXPECT_EQ(epd75::sim::pixel(203, 129), epd75::sim::Colour::black);
  // A clear canvas bit inside a red box stays white.
  EXPECT_TRUE(plane_bit(1, 200 + 10, 120 + 20));
  // Canvas (10, 20) is sampled at (11, 21), well inside box 1, so only the clear bit keeps it from
  // being red.
  EXPECT_FALSE(plane_bit(2, 200 + 10, 120 + 20));
  EXPECT_EQ(epd75::sim::pixel(210, 140), epd75::sim::Colour::white);
}

}  // namespace

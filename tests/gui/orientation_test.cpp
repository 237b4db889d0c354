// Every operation drawn under each rotation and mirror mode gives the
// rotation-0 picture moved by the pixel mapping, edges and clipping included.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "gui/epd_gui.h"
#include "tests/gui/canvas_util.h"

namespace {

constexpr std::uint16_t kW = 40;  // logical canvas
constexpr std::uint16_t kH = 30;

void scene() {
  Gui_Draw_Rectangle(3, 4, 20, 12, 255, 1, 1);
  Gui_Draw_Rectangle(0, 0, kW, kH, 255, 0, 1);    // top and left edges fall on -1
  Gui_Draw_Rectangle(30, 18, 22, 26, 255, 1, 2);  // reversed, width 2
  Gui_Draw_Circle(35, 25, 9, 255, 1, 1);          // crosses the right and bottom edges
  Gui_Draw_Circle(5, 22, 7, 255, 0, 1);           // crosses the left edge
  Gui_Draw_Circle(14, 20, 5, 255, 1, 2);
  Gui_Draw_Line(0, 15, kW, 15, 255, 1, 0);
  Gui_Draw_Line(12, 30, 12, 0, 0, 1, 0);  // clearing, upwards
  Gui_Draw_Line(2, 28, 38, 3, 255, 1, 0);
  Gui_Draw_Line(2, 2, 30, 9, 255, 2, 1);
  Gui_Draw_Point(39, 1, 255, 3, 1);
  Gui_ClearWindows(16, 6, 19, 9, 0);
  Gui_Draw_Str(25, 2, "Ag", &Font12, 0, 255);
  Gui_Draw_Str(33, 14, "W", &Font12, 255, 0);     // inverted cell, clipped at the right edge
  Gui_Draw_Num(65530, 20, -42, &Font8, 0, 255);   // entry test rejects it
  Gui_Draw_Char(65533, 24, 'M', &Font8, 0, 255);  // rejected as well
}

std::pair<int, int> mapped(int x, int y, int rotate, int mirror, int mem_w, int mem_h) {
  int bx = x;
  int by = y;
  switch (rotate) {
    case 90:
      bx = mem_w - 1 - y;
      by = x;
      break;
    case 180:
      bx = mem_w - 1 - x;
      by = mem_h - 1 - y;
      break;
    case 270:
      bx = y;
      by = mem_h - 1 - x;
      break;
    default: break;
  }
  if (mirror & 1) bx = mem_w - 1 - bx;
  if (mirror & 2) by = mem_h - 1 - by;
  return {bx, by};
}

TEST(Orientation, EveryModeMapsTheRotationZeroPicture) {
  Canvas reference(kW, kH);
  scene();
  ASSERT_GT(reference.count(), 200);

  for (int rotate : {0, 90, 180, 270})
    for (int mirror = 0; mirror < 4; ++mirror) {
      if (rotate == 0 && mirror == 0) continue;
      const bool turned = rotate == 90 || rotate == 270;
      const int mem_w = turned ? kH : kW;
      const int mem_h = turned ? kW : kH;
      Canvas canvas(static_cast<std::uint16_t>(mem_w), static_cast<std::uint16_t>(mem_h),
                    static_cast<std::uint16_t>(rotate));
      Gui_SetMirror(static_cast<std::uint8_t>(mirror));
      scene();
      int differences = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const auto [bx, by] = mapped(x, y, rotate, mirror, mem_w, mem_h);
          if (canvas.pixel(bx, by) != reference.pixel(x, y)) ++differences;
        }
      EXPECT_EQ(differences, 0) << "rotate " << rotate << " mirror " << mirror;
      EXPECT_EQ(canvas.count(), reference.count()) << "rotate " << rotate << " mirror " << mirror;
    }
}

TEST(Orientation, LargestRadiusTerminatesWhenRotated) {
  Canvas canvas(48, 64, 90);
  Gui_Draw_Circle(32, 24, 65535, 255, 1, 1);
  EXPECT_EQ(canvas.count(), 48 * 64);
}

}  // namespace

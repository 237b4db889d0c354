/*
 * Tests how the paint library sets up a canvas, maps logical pixels to buffer bits, clears and
 * copies, and that a canvas object draws the same as the Gui_* functions. Those functions work on
 * one global record, Image, which Image_Init fills in; constructing the test Canvas calls it, so
 * later Gui_* calls draw into the newest one. Drawing uses logical coordinates, while the helpers
 * read back buffer coordinates, so rotation and mirroring show up as moved pixels. Mirror and
 * rotation changes must come after the construction that would reset them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gui/canvas.h"
#include "gui/epd_gui.h"
#include "tests/gui/canvas_util.h"

namespace {

TEST(ImageInit, WidthBytesIsWidthOverEightRoundedUp) {
  struct Case {
    std::uint16_t width;
    std::uint16_t expected;
  };
  // The last width checks for overflow: 65535 + 7 does not fit 16 bits and would wrap to 6, giving
  // 0 bytes instead of 8192.
  const Case cases[] = {{0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {16, 2}, {400, 50}, {401, 51}, {65535, 8192}};
  // One byte is enough although the widths claim far more, because Image_Init only records the
  // pointer and writes no pixels.
  std::uint8_t dummy = 0;
  for (const Case& c : cases) {
    Image_Init(&dummy, c.width, 3, 0, 0);
    EXPECT_EQ(Image.widthBytes, c.expected) << "width " << c.width;
    EXPECT_EQ(Image.heightBytes, 3);
    EXPECT_EQ(Image.memWidth, c.width);
  }
}

TEST(ImageInit, RotationSwapsLogicalBoundsAndResetsMirror) {
  struct Case {
    std::uint16_t rotate;
    std::uint16_t width;
    std::uint16_t height;
  };
  // Only 0 and 180 keep the bounds here; the unsupported 45 swaps them just as 90 and 270 do.
  const Case cases[] = {{0, 400, 240}, {180, 400, 240}, {90, 240, 400}, {270, 240, 400}, {45, 240, 400}};
  std::vector<std::uint8_t> buffer(12000);
  for (const Case& c : cases) {
    // Set before each Image_Init, so that the 0 expected below proves a reset and not a leftover.
    Gui_SetMirror(3);
    Image_Init(buffer.data(), 400, 240, c.rotate, 7);
    EXPECT_EQ(Image.width, c.width) << c.rotate;
    EXPECT_EQ(Image.height, c.height) << c.rotate;
    EXPECT_EQ(Image.rotate, c.rotate);
    EXPECT_EQ(Image.mirror, 0);
    EXPECT_EQ(Image.color, 7);
    EXPECT_EQ(Image.widthBytes, 50);
    EXPECT_EQ(Image.heightBytes, 240);
    EXPECT_EQ(Image.data, buffer.data());
  }
}

TEST(ImageInit, UnsupportedRotationDropsEveryPixel) {
  Canvas canvas(400, 240, 45);
  // The diagonal stays inside the swapped 240 x 400 bounds, so it is the rotation that drops these
  // pixels, not the bounds test.
  for (std::uint16_t i = 0; i < 240; ++i) Gui_SetPixel(i, i, 255);
  EXPECT_EQ(canvas.count(), 0);
}

// Logical pixel -> buffer pixel through rotation and mirroring, 400 x 240 buffer.
TEST(SetPixel, RotationAndMirrorMapping) {
  struct Case {
    std::uint16_t rotate;
    std::uint8_t mirror;
    std::uint16_t x, y;
    int bx, by;
  };
  // Mirroring applies after rotation, in buffer space. The last case tells the orders apart: (0,
  // 0) turns to (399, 0), then mirrors to (0, 0); mirroring first would end at (399, 239).
  const Case cases[] = {
      {0, 0, 399, 239, 399, 239}, {0, 0, 17, 5, 17, 5},     {90, 0, 0, 0, 399, 0},     {90, 0, 239, 399, 0, 239},
      {90, 0, 10, 20, 379, 10},   {180, 0, 0, 0, 399, 239}, {180, 0, 17, 5, 382, 234}, {270, 0, 0, 0, 0, 239},
      {270, 0, 10, 20, 20, 229},  {0, 1, 0, 0, 399, 0},     {0, 2, 3, 4, 3, 235},      {0, 3, 3, 4, 396, 235},
      {180, 3, 17, 5, 17, 5},     {90, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Canvas canvas(400, 240, c.rotate);
    Gui_SetMirror(c.mirror);
    Gui_SetPixel(c.x, c.y, 255);
    // Comparing the full list of set pixels also proves that nothing else was drawn.
    const std::vector<std::pair<int, int>> expected = {{c.bx, c.by}};
    EXPECT_EQ(canvas.set_pixels(), expected)
        << "rotate " << c.rotate << " mirror " << int(c.mirror) << " at (" << c.x << ", " << c.y << ")";
  }
}

TEST(SetPixel, LastPixelIsLowBitOfLastByte) {
  Canvas canvas(400, 240);
  Gui_SetPixel(399, 239, 255);
  // Row 239 starts at byte 239 x 50 = 11950; column 399 adds 49 and leaves bit 399 % 8 = 7, mask
  // 0x01.
  EXPECT_EQ(canvas.byte(11999), 0x01);
  EXPECT_EQ(canvas.count(), 1);
}

TEST(SetPixel, OutsideTheCanvasChangesNothing) {
  Canvas canvas(400, 240);
  const std::uint16_t points[][2] = {{400, 0}, {0, 240}, {65535, 0}, {0, 65535}, {65535, 65535}};
  for (const auto& p : points) Gui_SetPixel(p[0], p[1], 255);
  EXPECT_EQ(canvas.count(), 0);
  // Needed beside the count, which does not cover the guard: an unchecked (0, 240) would land in
  // byte 12000, the first guard byte.
  EXPECT_TRUE(canvas.guard_intact());
}

TEST(SetPixel, OnlyColour255SetsTheBit) {
  struct Case {
    std::uint16_t color;
    bool set;
  };
  // 511 has 255 in its low byte, so this shows that the whole 16-bit colour is compared.
  const Case cases[] = {{255, true}, {0, false}, {1, false}, {254, false}, {256, false}, {511, false}};
  for (const Case& c : cases) {
    Canvas canvas(16, 2, 0, 0xFF);
    Gui_SetPixel(3, 1, c.color);
    EXPECT_EQ(canvas.pixel(3, 1), c.set) << c.color;
    // All 32 pixels start set, so a cleared one leaves 31.
    EXPECT_EQ(canvas.count(), 31 + (c.set ? 1 : 0)) << "neighbours must keep their bits, colour " << c.color;
  }
}

TEST(SetPixel, SpareBitsAreNeverTouched) {
  Canvas canvas(13, 2);
  // Runs past column 12 on purpose: 13 to 15 would fall into the spare bits of the same byte.
  for (std::uint16_t x = 0; x < 20; ++x) Gui_SetPixel(x, 1, 255);
  EXPECT_EQ(canvas.byte(2), 0xFF);
  EXPECT_EQ(canvas.byte(3), 0xF8);  // columns 8 to 12; the three spare bits stay clear
}

TEST(SetRotate, AfterInitKeepsTheUnswappedBounds) {
  Canvas canvas(400, 240);
  // Changes the mapping but not the bounds, so x = 240 passes the logical test (below 400) and
  // only a check against the buffer height can drop it.
  Gui_SetRotate(90);
  EXPECT_EQ(Image.rotate, 90);
  EXPECT_EQ(Image.width, 400);
  EXPECT_EQ(Image.height, 240);
  Gui_SetPixel(10, 20, 255);  // -> (399 - 20, 10)
  Gui_SetPixel(239, 0, 255);  // -> (399, 239)
  Gui_SetPixel(240, 0, 255);  // buffer row 240: dropped
  Gui_SetPixel(399, 5, 255);  // dropped
  const std::vector<std::pair<int, int>> expected = {{379, 10}, {399, 239}};
  EXPECT_EQ(canvas.set_pixels(), expected);
}

TEST(SetRotate, InvalidValuesAreIgnored) {
  Canvas canvas(400, 240, 180);
  // Starts from values other than 0, so a setter that reset on bad input would be noticed.
  Gui_SetMirror(2);
  Gui_SetRotate(45);
  Gui_SetMirror(4);
  Gui_SetMirror(255);
  EXPECT_EQ(Image.rotate, 180);
  EXPECT_EQ(Image.mirror, 2);
  Gui_SetRotate(270);
  Gui_SetMirror(0);
  EXPECT_EQ(Image.rotate, 270);
  EXPECT_EQ(Image.mirror, 0);
}

TEST(SelectImage, ReplacesOnlyTheBuffer) {
  Canvas canvas(16, 4, 90);
  Gui_SetMirror(1);
  // The same 2 bytes x 4 rows as the canvas, since the record's sizes stay in force for the new
  // buffer.
  std::vector<std::uint8_t> other(8, 0);
  Gui_SelectImage(other.data());
  EXPECT_EQ(Image.data, other.data());
  EXPECT_EQ(Image.width, 4);
  EXPECT_EQ(Image.height, 16);
  EXPECT_EQ(Image.rotate, 90);
  EXPECT_EQ(Image.mirror, 1);
  Gui_SetPixel(0, 0, 255);  // rotation 90 -> (15, 0), mirror 1 -> (0, 0)
  EXPECT_EQ(other[0], 0x80);
  EXPECT_EQ(canvas.count(), 0);
}

TEST(Clear, WritesLowEightBitsIntoEveryByteIncludingSpareBits) {
  struct Case {
    std::uint16_t color;
    std::uint8_t byte;
  };
  const Case cases[] = {{0x0F, 0x0F}, {0x1A5, 0xA5}, {255, 0xFF}, {0, 0x00}};
  for (const Case& c : cases) {
    // The 0x33 fill differs from every expected byte, so a skipped byte shows.
    Canvas canvas(13, 3, 90, 0x33);
    Gui_Clear(c.color);
    for (std::size_t i = 0; i < canvas.size(); ++i) EXPECT_EQ(canvas.byte(i), c.byte) << "byte " << i;
    EXPECT_TRUE(canvas.guard_intact());
  }
}

TEST(ClearWindows, EndsAreExcluded) {
  Canvas canvas(10, 9);
  // Columns 3 to 5 and rows 5 to 6 are set: three by two pixels.
  Gui_ClearWindows(3, 5, 6, 7, 255);
  const std::vector<std::string> expected = {
      "..........", "..........", "..........", "..........", "..........",
      "...###....", "...###....", "..........", "..........",
  };
  EXPECT_EQ(canvas.picture(0, 0, 10, 9), expected);
}

TEST(ClearWindows, EmptyOrReversedWindowWritesNothing) {
  // Starts fully set and clears with 0, so any pixel written lowers the count from 90.
  Canvas canvas(10, 9, 0, 0xFF);
  Gui_ClearWindows(6, 5, 3, 7, 0);
  Gui_ClearWindows(3, 7, 6, 5, 0);
  Gui_ClearWindows(3, 5, 3, 7, 0);
  EXPECT_EQ(canvas.count(), 10 * 9);
}

TEST(ClearWindows, FollowsRotationAndClipsAtTheEdge) {
  Canvas canvas(8, 4, 180);
  // Under 180 degrees, logical (6, 2) goes to buffer (1, 1) and (7, 3) to (0, 0), hence the top
  // left corner.
  Gui_ClearWindows(6, 2, 20, 20, 255);  // logical columns 6..7, rows 2..3
  const std::vector<std::string> expected = {"##......", "##......", "........", "........"};
  EXPECT_EQ(canvas.picture(0, 0, 8, 4), expected);
}

TEST(DrawBitMap, CopiesExactlyTheBufferBytes) {
  Canvas canvas(13, 3, 90);
  // Four bytes more than the 2 x 3 the canvas holds, so a copy that ran too long would overwrite
  // the guard. The bytes go in as they are; rotation plays no part.
  const std::vector<std::uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Gui_DrawBitMap(source.data());
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(canvas.byte(i), source[i]);
  EXPECT_TRUE(canvas.guard_intact());
}

}  // namespace

namespace {

// The same drawing on the default canvas (through the Gui_* functions) and
// on a epd75::paint::Canvas object of its own, in a rotation and mirror mode.
void draw_both_ways(std::uint8_t* defaultBuffer, epd75::paint::Canvas& canvas) {
  // The canvas passed in must have this same size and rotation, and each call below needs its twin
  // with equal arguments, or the buffers differ for reasons unrelated to the code under test.
  Image_Init(defaultBuffer, 61, 37, 90, 0);
  Gui_SetMirror(3);
  canvas.set_mirror(3);
  Gui_Draw_Line(2, 3, 30, 50, 255, 3, 0);
  canvas.draw_line(2, 3, 30, 50, 255, 3, 0);
  Gui_Draw_Circle(18, 20, 11, 255, 0, 2);
  canvas.draw_circle(18, 20, 11, 255, 0, 2);
  Gui_Draw_Rectangle(4, 40, 30, 55, 255, 1, 1);
  canvas.draw_rectangle(4, 40, 30, 55, 255, 1, 1);
  Gui_Draw_Str(1, 1, "Canvas", &Font12, 0, 255);
  canvas.draw_string(1, 1, "Canvas", Font12, 0, 255);
  const GuiTime time{{}, 12, 34, 56};
  Gui_draw_time(2, 20, &time, &Font8, 255, 1);
  canvas.draw_time(2, 20, time, Font8, 255, 1);
}

TEST(CanvasObject, DrawsAsTheDefaultCanvasAndLeavesImageAlone) {
  // 61 pixels round up to 8 bytes a row, over 37 rows.
  std::vector<std::uint8_t> viaImage(8 * 37, 0x00);
  std::vector<std::uint8_t> viaObject(8 * 37, 0x00);
  epd75::paint::Canvas canvas(viaObject.data(), 61, 37, 90);
  draw_both_ways(viaImage.data(), canvas);
  EXPECT_EQ(viaObject, viaImage);
  // Two blank buffers would also be equal, so something must have been drawn.
  EXPECT_NE(viaObject, std::vector<std::uint8_t>(8 * 37, 0x00));
  EXPECT_EQ(Image.data, viaImage.data());  // the object drew on its own record
  EXPECT_EQ(canvas.record().data, viaObject.data());
  // The logical width: rotation 90 swaps 61 x 37 into 37 x 61.
  EXPECT_EQ(canvas.record().width, 37);
}

TEST(CanvasObject, RefusesACircleCentredOffTheCanvasWithoutAWord) {
  std::vector<std::uint8_t> buffer(3 * 20, 0x00);
  epd75::paint::Canvas canvas(buffer.data(), 20, 20);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(canvas.draw_circle(21, 10, 3, 255, 0, 1));
  // A centre at x = 20, one past the last column, is still accepted; the radius of 3 reaches back
  // to column 17, which leaves ink in the buffer.
  EXPECT_TRUE(canvas.draw_circle(20, 10, 3, 255, 0, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(buffer, std::vector<std::uint8_t>(3 * 20, 0x00));
}

}  // namespace

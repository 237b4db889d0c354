/*
 * Checks characters, strings, numbers and times drawn with the bitmap fonts, mostly by building
 * the same image from simpler calls and comparing the buffers. Single characters are compared with
 * pictures, strings with characters placed at known pens, numbers with strings, and times with
 * characters at fixed columns. As the calls paint on the Canvas built last, the expected image
 * must be complete before the second canvas is built. Unlike shapes, text positions start at 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/epd_gui.h"
#include "tests/gui/canvas_util.h"

namespace {

TEST(DrawChar, Font8CapitalA) {
  Canvas canvas(12, 10);
  Gui_Draw_Char(3, 1, 'A', &Font8, 0, 255);
  const std::vector<std::string> expected = {
      "............", "....##......", ".....#......", "....#.#.....", "....###.....",
      "...#...#....", "...##.##....", "............", "............", "............",
  };
  EXPECT_EQ(canvas.picture(0, 0, 12, 10), expected);
}

TEST(DrawChar, BackgroundSelectsTransparencyOrPaint) {
  // Glyph bits of Font8 'A' row 0 are .XX..; the canvas starts all set.
  struct Case {
    std::uint16_t background;
    std::uint16_t foreground;
    std::string row0;  // columns 0..5 of row 0 after drawing at (0, 0)
  };
  // Column 5 lies outside the five-column cell and must stay set in each case. For background 1
  // the glyph row .XX.. gives .##.. inside the cell, followed by that untouched #.
  const Case cases[] = {
      {0, 255, "######"},  // transparent: ink sets, the rest keeps its bits
      {0, 0, "#..###"},    // transparent, ink clears
      {255, 0, "#..###"},  // inverted cell: clear bits set, ink cleared
      {1, 255, ".##..#"},  // any other background clears the clear bits
      {254, 255, ".##..#"},
  };
  for (const Case& c : cases) {
    Canvas canvas(8, 8, 0, 0xFF);
    Gui_Draw_Char(0, 0, 'A', &Font8, c.background, c.foreground);
    EXPECT_EQ(canvas.picture(0, 0, 6, 1)[0], c.row0) << "background " << c.background << " fg " << c.foreground;
  }
}

TEST(DrawChar, EntryTestAtAndBeyondTheEdge) {
  // Pens count from 0, so x 40 is already past the last column, 39, and the cell has no visible
  // part. One step further must leave the canvas just as blank.
  Canvas canvas(40, 30);
  Gui_Draw_Char(40, 0, 'M', &Font12, 255, 0);
  Gui_Draw_Char(41, 0, 'M', &Font12, 255, 255);
  Gui_Draw_Char(0, 30, 'M', &Font12, 255, 0);
  Gui_Draw_Char(0, 31, 'M', &Font12, 255, 255);
  EXPECT_EQ(canvas.count(), 0);
  EXPECT_TRUE(canvas.guard_intact());
}

TEST(DrawChar, ClippedAtTheRightEdge) {
  Canvas full(400, 24);
  Gui_Draw_Char(0, 0, 'W', &Font20, 255, 0);  // the inverted cell shows every column
  Canvas clipped(400, 24);
  Gui_Draw_Char(390, 0, 'W', &Font20, 255, 0);
  // A 14-column cell at 390 would end at column 403, so only its first 10 columns fit. Checking x
  // shows that the cut part does not reappear at the left edge.
  for (const auto& [x, y] : clipped.set_pixels()) EXPECT_GE(x, 390);
  EXPECT_EQ(clipped.picture(390, 0, 10, 20), full.picture(0, 0, 10, 20));
}

TEST(DrawChar, CodesOutsideTheTableDrawNothing) {
  Canvas canvas(32, 32);
  // These codes lie just outside the printable range or far from it. Background 255 would make
  // even an empty cell visible, so a count of 0 shows that the cell is not painted either.
  for (int c : {0x00, 0x1F, 0x7F, 0x80, 0xFF}) Gui_Draw_Char(2, 2, static_cast<std::uint8_t>(c), &Font24, 255, 0);
  EXPECT_EQ(canvas.count(), 0);
}

TEST(DrawChar, FollowsRotation) {
  Canvas canvas(8, 12, 90);  // logical 12 x 8
  Gui_Draw_Char(0, 0, 'A', &Font8, 0, 255);
  // Logical (x, y) is buffer (7 - y, x): glyph row r becomes buffer column 7 - r.
  Canvas upright(12, 8);
  Gui_Draw_Char(0, 0, 'A', &Font8, 0, 255);
  const std::vector<std::pair<int, int>> up = upright.set_pixels();
  std::vector<std::pair<int, int>> turned;
  turned.reserve(up.size());
  for (const auto& [x, y] : up) turned.emplace_back(7 - y, x);
  // Turning changes the order of the pixels, while set_pixels lists them by row and then by
  // column. Sorting on (y, x) restores that order; without it, equal sets could compare as
  // different.
  std::sort(turned.begin(), turned.end(),
            [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
  EXPECT_EQ(canvas.set_pixels(), turned);
}

// Draws `text` cell by cell at the given pens, as the wrapping rules place them.
void draw_cells(const std::string& text, const std::vector<std::pair<int, int>>& pens, const FontInfo* font) {
  // Needs at least one pen for each character. Background 255 with foreground 0 paints the whole
  // cell, so a later cell fully replaces an earlier one at the same pen.
  for (std::size_t i = 0; i < text.size(); ++i)
    Gui_Draw_Char(static_cast<std::uint16_t>(pens[i].first), static_cast<std::uint16_t>(pens[i].second),
                  static_cast<std::uint8_t>(text[i]), font, 255, 0);
}

TEST(DrawStr, WrapsAtTheRightEdgeAndReturnsToTheStartRow) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += static_cast<char>('A' + i % 26);
  // 28 cells of 14 columns on rows 200 and 220; the 57th goes back to row 200
  // at column 14, and the text goes on along row 200.
  std::vector<std::pair<int, int>> pens;
  pens.reserve(60);
  // 28 cells take 392 of the 400 columns and a 29th would need 406. A third row would start at
  // 240, below the canvas, so the pen returns to row 200. There character 57, an 'E', replaces the
  // 'B' at column 14, which is why the pens must stay in text order.
  for (int i = 0; i < 28; ++i) pens.emplace_back(14 * i, 200);
  for (int i = 0; i < 28; ++i) pens.emplace_back(14 * i, 220);
  for (int i = 0; i < 4; ++i) pens.emplace_back(14 * (i + 1), 200);

  Canvas expected(400, 240);
  draw_cells(text, pens, &Font20);
  Canvas canvas(400, 240);
  Gui_Draw_Str(0, 200, text.c_str(), &Font20, 255, 0);
  EXPECT_EQ(canvas.bytes(), expected.bytes());
}

TEST(DrawStr, NewLineStartsAtTheStartColumn) {
  // 400 columns from x 300: seven Font20 cells fit (300 + 7 * 14 = 398).
  std::vector<std::pair<int, int>> pens;
  pens.reserve(10);
  for (int i = 0; i < 7; ++i) pens.emplace_back(300 + 14 * i, 10);
  for (int i = 0; i < 3; ++i) pens.emplace_back(300 + 14 * i, 30);
  const std::string text = "ABCDEFGHIJ";
  Canvas expected(400, 240);
  draw_cells(text, pens, &Font20);
  Canvas canvas(400, 240);
  Gui_Draw_Str(300, 10, text.c_str(), &Font20, 255, 0);
  EXPECT_EQ(canvas.bytes(), expected.bytes());
}

TEST(DrawStr, DemoWordOnOneLine) {
  Canvas canvas(400, 240);
  Gui_Draw_Str(30, 160, "KALDORIEN", &Font20, 0, 255);
  Canvas expected(400, 240);
  const std::string word = "KALDORIEN";
  for (std::size_t i = 0; i < word.size(); ++i)
    Gui_Draw_Char(static_cast<std::uint16_t>(30 + 14 * i), 160, static_cast<std::uint8_t>(word[i]), &Font20, 0, 255);
  EXPECT_EQ(canvas.bytes(), expected.bytes());
  // Two blank canvases would also be equal, so this makes sure something was drawn. Nine cells of
  // 14 columns from x 30 end at column 155.
  EXPECT_GT(canvas.count(), 0);
  for (const auto& [x, y] : canvas.set_pixels()) {
    EXPECT_GE(x, 30);
    EXPECT_LE(x, 155);
    EXPECT_GE(y, 160);
    EXPECT_LE(y, 179);
  }
}

TEST(DrawStr, EmptyStringDrawsNothing) {
  Canvas canvas(40, 30);
  Gui_Draw_Str(0, 0, "", &Font12, 255, 0);
  EXPECT_EQ(canvas.count(), 0);
}

TEST(DrawStr, UnprintableBytesAdvanceThePen) {
  Canvas expected(80, 20);
  Gui_Draw_Char(14, 0, 'B', &Font12, 0, 255);
  Canvas canvas(80, 20);
  // The literal is split because 'B' is a hex digit and would otherwise be read as part of the
  // \x7f escape. Each of the two bytes moves the pen by 7 columns, which puts 'B' at 14.
  Gui_Draw_Str(0, 0,
               "\x01\x7f"
               "B",
               &Font12, 0, 255);
  EXPECT_EQ(canvas.bytes(), expected.bytes());
}

TEST(DrawNum, DrawsTheDecimalString) {
  struct Case {
    std::int32_t n;
    const char* text;
  };
  // The edge values are 0, which must still give one digit, numbers with trailing zeros, and
  // INT32_MIN, whose positive counterpart does not fit in 32 bits.
  const Case cases[] = {{7, "7"},
                        {1234, "1234"},
                        {100, "100"},
                        {0, "0"},
                        {INT32_MAX, "2147483647"},
                        {-7, "-7"},
                        {-1200, "-1200"},
                        {INT32_MIN, "-2147483648"}};
  for (const Case& c : cases) {
    Canvas expected(200, 20);
    Gui_Draw_Str(3, 2, c.text, &Font12, 255, 0);
    Canvas canvas(200, 20);
    Gui_Draw_Num(3, 2, c.n, &Font12, 255, 0);
    EXPECT_EQ(canvas.bytes(), expected.bytes()) << c.n;
    EXPECT_GT(canvas.count(), 0);
  }
}

TEST(DrawNum, EntryTest) {
  Canvas canvas(40, 20);
  // One call passes the width by one and the other the height; each is enough to suppress the
  // number.
  Gui_Draw_Num(41, 0, 5, &Font8, 255, 0);
  Gui_Draw_Num(0, 21, 5, &Font8, 255, 0);
  EXPECT_EQ(canvas.count(), 0);
}

TEST(DrawTime, ColumnsForEveryFont) {
  struct Case {
    const FontInfo* font;
    int offsets[8];
  };
  const Case cases[] = {
      {&Font8, {0, 5, 8, 12, 17, 21, 25, 30}},     {&Font12, {0, 7, 11, 17, 24, 30, 35, 42}},
      {&Font16, {0, 11, 18, 27, 38, 47, 55, 66}},  {&Font20, {0, 14, 24, 35, 49, 60, 70, 84}},
      {&Font24, {0, 17, 29, 42, 59, 72, 85, 102}},
  };
  const char digits[] = "09:05:00";
  GuiTime t{};
  t.hour = 9;
  t.min = 5;
  t.sec = 0;
  for (const Case& c : cases) {
    Canvas expected(160, 30);
    // The cells overlap around the colons: in Font12 the digit at 7 is 7 columns wide, but the
    // colon starts at 11. Since each cell paints its background, the later one wins, so the
    // expected image must be drawn from left to right.
    for (int i = 0; i < 8; ++i)
      Gui_Draw_Char(static_cast<std::uint16_t>(4 + c.offsets[i]), 3, static_cast<std::uint8_t>(digits[i]), c.font, 255,
                    0);
    Canvas canvas(160, 30);
    Gui_draw_time(4, 3, &t, c.font, 255, 0);
    EXPECT_EQ(canvas.bytes(), expected.bytes()) << "font width " << c.font->width;
  }
}

TEST(DrawTime, FieldsOfHundredOrMoreKeepTheirLastTwoDigits) {
  // Only the remainder by 100 is shown: 123 gives 23, 200 gives 00 and 255 gives 55. The values
  // are not checked against the range of a clock.
  GuiTime big{};
  big.hour = 123;
  big.min = 200;
  big.sec = 255;
  GuiTime same{};
  same.hour = 23;
  same.min = 0;
  same.sec = 55;
  Canvas expected(120, 20);
  Gui_draw_time(0, 0, &same, &Font12, 255, 0);
  Canvas canvas(120, 20);
  Gui_draw_time(0, 0, &big, &Font12, 255, 0);
  EXPECT_EQ(canvas.bytes(), expected.bytes());
}

}  // namespace

/*
 * Checks the five bitmap fonts directly in their tables, without drawing anything. A glyph is
 * found by its character code, its rows are unpacked bit by bit, and the first and last rows with
 * ink are compared with the row numbers listed for each font. Other tests look at raw bytes: table
 * sizes, the blank space glyph, the unused bits at the end of each row and a few complete glyphs.
 * The tests only read constant data, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/fonts.h"

namespace {

struct Layout {
  const char* name;
  const FontInfo* font;
  std::uint16_t width, height;
  // Bytes for 95 glyphs, each height x bytes per row: Font16 needs 95 x 16 x 2 = 3040.
  std::size_t table_size;
  // Rows count from 0 at the top of the cell and both ends are included: 0 and 5 mean six rows of
  // ink.
  int caps_first, caps_last;
  int descender;
  int underscore_first, underscore_last;
};

const Layout kLayouts[] = {
    {"Font8", &Font8, 5, 8, 760, 0, 5, 7, 7, 7},          {"Font12", &Font12, 7, 12, 1140, 1, 8, 10, 11, 11},
    {"Font16", &Font16, 11, 16, 3040, 2, 10, 13, 15, 15}, {"Font20", &Font20, 14, 20, 3800, 2, 13, 17, 18, 19},
    {"Font24", &Font24, 17, 24, 6840, 3, 16, 21, 22, 23},
};

// The characters 0x20 (space) to 0x7E ('~'): 0x7E - 0x20 + 1 = 95.
constexpr int kGlyphs = 95;

// Each row starts on a new byte, so the width is rounded up: 17 pixels take 3 bytes.
int row_bytes(const FontInfo& f) { return f.width / 8 + (f.width % 8 != 0 ? 1 : 0); }

// Valid for ' ' to '~' only; nothing here checks the range, and another character would point
// outside the table.
const std::uint8_t* glyph(const FontInfo& f, char c) {
  return f.table + static_cast<std::size_t>(c - 0x20) * f.height * row_bytes(f);
}

// The leftmost pixel is the high bit. Column 10 of a Font16 row is in its second byte, under mask
// 0x80 >> 2 = 0x20.
bool ink(const FontInfo& f, const std::uint8_t* g, int row, int column) {
  return (g[row * row_bytes(f) + column / 8] & (0x80 >> (column % 8))) != 0;
}

bool row_has_ink(const FontInfo& f, const std::uint8_t* g, int row) {
  for (int k = 0; k < f.width; ++k)
    if (ink(f, g, row, k)) return true;
  return false;
}

// First and last row with ink; (-1, -1) for a blank glyph.
std::pair<int, int> ink_rows(const FontInfo& f, char c) {
  const std::uint8_t* g = glyph(f, c);
  int first = -1;
  int last = -1;
  for (int r = 0; r < f.height; ++r)
    if (row_has_ink(f, g, r)) {
      if (first < 0) first = r;
      // Overwritten by each later row with ink, so gaps inside a glyph do not end the search.
      last = r;
    }
  return {first, last};
}

TEST(Fonts, CellSizesAndTableSizes) {
  EXPECT_EQ(sizeof(Font8_Table), 760u);
  EXPECT_EQ(sizeof(Font12_Table), 1140u);
  EXPECT_EQ(sizeof(Font16_Table), 3040u);
  EXPECT_EQ(sizeof(Font20_Table), 3800u);
  EXPECT_EQ(sizeof(Font24_Table), 6840u);
  EXPECT_EQ(Font8.table, Font8_Table);
  EXPECT_EQ(Font12.table, Font12_Table);
  EXPECT_EQ(Font16.table, Font16_Table);
  EXPECT_EQ(Font20.table, Font20_Table);
  EXPECT_EQ(Font24.table, Font24_Table);
  for (const Layout& l : kLayouts) {
    EXPECT_EQ(l.font->width, l.width) << l.name;
    EXPECT_EQ(l.font->height, l.height) << l.name;
    // Ties the listed size to the font's own width; the sizeof checks above tie it to the real
    // array.
    EXPECT_EQ(static_cast<std::size_t>(kGlyphs) * l.height * row_bytes(*l.font), l.table_size) << l.name;
  }
  // The last glyph '~' ends exactly at the end of the table.
  EXPECT_EQ(glyph(Font8, '~') - Font8.table, 752);
}

TEST(Fonts, CapitalsOccupyExactlyTheirRows) {
  for (const Layout& l : kLayouts)
    for (char c = 'A'; c <= 'Z'; ++c) {
      // Q is exempt from the exact match, so no row limits are checked for it here.
      if (c == 'Q') continue;
      EXPECT_EQ(ink_rows(*l.font, c), std::pair(l.caps_first, l.caps_last)) << l.name << " '" << c << "'";
    }
}

TEST(Fonts, DescendersEndOnTheDescenderRow) {
  for (const Layout& l : kLayouts)
    for (char c : std::string("gjpqy"))
      EXPECT_EQ(ink_rows(*l.font, c).second, l.descender) << l.name << " '" << c << "'";
}

TEST(Fonts, UnderscoreOccupiesTheBottomRows) {
  for (const Layout& l : kLayouts)
    EXPECT_EQ(ink_rows(*l.font, '_'), std::pair(l.underscore_first, l.underscore_last)) << l.name;
}

TEST(Fonts, SpaceIsTheOnlyBlankGlyph) {
  for (const Layout& l : kLayouts) {
    const std::size_t glyph_bytes = static_cast<std::size_t>(l.height) * row_bytes(*l.font);
    // Space is glyph 0, so its bytes are the first ones of the table.
    for (std::size_t i = 0; i < glyph_bytes; ++i) EXPECT_EQ(l.font->table[i], 0) << l.name << " space byte " << i;
    // The loop ends with c at 0x7F, which still fits a signed char.
    for (char c = '!'; c <= '~'; ++c) EXPECT_NE(ink_rows(*l.font, c).first, -1) << l.name << " '" << c << "' is blank";
  }
}

TEST(Fonts, BitsBeyondTheWidthAreZero) {
  for (const Layout& l : kLayouts) {
    const int bytes = row_bytes(*l.font);
    const int spare = bytes * 8 - l.width;
    // Font24 has 3 x 8 - 17 = 7 spare bits, giving mask 0x7F; Font8 has 3, giving 0x07.
    const auto mask = static_cast<std::uint8_t>((1u << spare) - 1u);
    // Glyphs follow each other without gaps, so the whole table is walked as one column of rows;
    // dividing by the height recovers the glyph for the message.
    for (int row = 0; row < kGlyphs * l.height; ++row)
      EXPECT_EQ(l.font->table[row * bytes + bytes - 1] & mask, 0)
          << l.name << " glyph " << row / l.height << " row " << row % l.height;
  }
}

std::vector<std::uint8_t> glyph_bytes(const FontInfo& f, char c) {
  const std::uint8_t* g = glyph(f, c);
  return {g, g + f.height * row_bytes(f)};
}

std::vector<std::uint8_t> repeat(std::vector<std::uint8_t> row, int times) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), row.begin(), row.end());
  return out;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Fonts, SampleGlyphs) {
  // 'A' is glyph 0x41 - 0x20 = 33, and a Font8 glyph takes 8 bytes: 33 x 8 = 264.
  EXPECT_EQ(glyph(Font8, 'A') - Font8.table, 264);
  EXPECT_EQ(glyph(Font12, 'A') - Font12.table, 396);
  EXPECT_EQ(glyph(Font20, '0') - Font20.table, 640);
  EXPECT_EQ(glyph(Font24, 'A') - Font24.table, 33 * 72);

  EXPECT_EQ(glyph_bytes(Font8, 'A'), std::vector<std::uint8_t>({0x60, 0x20, 0x50, 0x70, 0x88, 0xD8, 0x00, 0x00}));
  EXPECT_EQ(glyph_bytes(Font12, 'A'),
            std::vector<std::uint8_t>({0x00, 0x30, 0x10, 0x28, 0x28, 0x28, 0x7C, 0x44, 0xEE, 0x00, 0x00, 0x00}));
  // The parts must add up to the full cell: 4 + 7 + 3 + 6 = 20 rows of two bytes.
  EXPECT_EQ(glyph_bytes(Font20, '0'), join({{0x00, 0x00, 0x0F, 0x80, 0x1F, 0xC0, 0x18, 0xC0},
                                            repeat({0x30, 0x60}, 7),
                                            {0x18, 0xC0, 0x1F, 0xC0, 0x0F, 0x80},
                                            repeat({0x00, 0x00}, 6)}));
  EXPECT_EQ(glyph_bytes(Font24, 'A'), join({repeat({0, 0, 0}, 3),
                                            {0x1F, 0x80, 0, 0x1F, 0xC0, 0, 0x01, 0xC0, 0, 0x03, 0x60, 0, 0x03, 0x60, 0,
                                             0x06, 0x30, 0, 0x06, 0x30, 0, 0x0C, 0x30, 0, 0x0F, 0xF8, 0, 0x1F, 0xF8, 0,
                                             0x18, 0x0C, 0, 0x30, 0x0C, 0, 0xFC, 0x7F, 0, 0xFC, 0x7F, 0},
                                            repeat({0, 0, 0}, 7)}));
}

}  // namespace

// The paint library's five monospaced bitmap fonts.
//
// Each glyph table holds 95 glyphs, one per character code from 0x20 (space)
// to 0x7E ('~') in code order. A glyph is `height` rows, top row first; a row
// is width / 8 bytes rounded up, the first byte holding columns 0 to 7 with
// the most significant bit leftmost. A set bit is ink. The bits of a row's
// last byte beyond `width` are always zero.
#pragma once

#include <cstdint>

// NOLINTBEGIN(readability-identifier-naming): the font tables keep the paint library's fixed names

struct FontInfo {
  const std::uint8_t* table;  // the glyph table
  std::uint16_t width;        // cell width in pixels, also the advance
  std::uint16_t height;       // cell height in rows, also the line advance
};

// First and last character code held by every table.
inline constexpr std::uint8_t kFontFirstChar = 0x20;
inline constexpr std::uint8_t kFontLastChar = 0x7E;
inline constexpr std::uint32_t kFontGlyphCount = kFontLastChar - kFontFirstChar + 1;

// Bytes per glyph row: the width divided by 8, rounded up.
constexpr std::uint32_t font_row_bytes(std::uint32_t width) { return width / 8 + (width % 8 != 0 ? 1 : 0); }
constexpr std::uint32_t font_table_bytes(std::uint32_t width, std::uint32_t height) {
  return kFontGlyphCount * height * font_row_bytes(width);
}

extern const std::uint8_t Font8_Table[font_table_bytes(5, 8)];
extern const std::uint8_t Font12_Table[font_table_bytes(7, 12)];
extern const std::uint8_t Font16_Table[font_table_bytes(11, 16)];
extern const std::uint8_t Font20_Table[font_table_bytes(14, 20)];
extern const std::uint8_t Font24_Table[font_table_bytes(17, 24)];

extern FontInfo Font8;
extern FontInfo Font12;
extern FontInfo Font16;
extern FontInfo Font20;
extern FontInfo Font24;

// NOLINTEND(readability-identifier-naming)

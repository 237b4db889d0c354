// Glyphs written a buffer row at a time: each glyph is turned once into the
// orientation of the canvas (rotation and mirroring) and kept, so that
// drawing it in any orientation is the same row-by-row copy.
#pragma once

#include <cstdint>

#include "gui/fonts.h"

namespace paint {

// Glyph cells up to this many pixels wide and high take the fast path.
constexpr std::uint32_t kMaxBlitSide = 32;

// Draws glyph `code` of `font` with its cell's top-left corner at (x, y): the
// same pixels as the per-pixel glyph walk. Returns false, drawing nothing,
// where this path does not apply (an unmapped rotation or mirror mode, a cell
// larger than kMaxBlitSide, or one that wraps past coordinate 65,535).
bool blit_glyph(const FontInfo& font, std::uint8_t code, std::uint16_t x, std::uint16_t y, std::uint16_t background,
                std::uint16_t foreground);

}  // namespace paint

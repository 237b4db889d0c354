// Glyphs written a buffer row at a time: each glyph is turned once into the
// orientation of the canvas (rotation and mirroring) and kept, so that
// drawing it in any orientation is the same row-by-row copy.
#pragma once

#include <cstdint>

#include "gui/fonts.h"
#include "gui/paint_canvas.h"

namespace epd75::paint {

// Glyph cells up to this many pixels wide and high take the fast path.
constexpr std::uint32_t kMaxBlitSide = 32;

struct TurnedFont;

// The glyphs of one font on one canvas, for the characters of one text
// call: the canvas's mapping is read and the turned font looked up once.
// The turned fonts are kept per thread, so that threads drawing at once on
// their own canvases never share one; an object of this class belongs to
// the thread that made it and lives no longer than the call.
class GlyphWriter {
 public:
  GlyphWriter(const Canvas& canvas, const FontInfo& font);

  // Draws glyph `code` of the font with its cell's top-left corner at
  // (x, y): the same pixels as the per-pixel glyph walk. Returns false,
  // drawing nothing, where this path does not apply (an unmapped rotation or
  // mirror mode, a cell larger than kMaxBlitSide, or one that wraps past
  // coordinate 65,535).
  bool write(std::uint8_t code, std::uint16_t x, std::uint16_t y, std::uint16_t background, std::uint16_t foreground);

 private:
  View view_;
  const FontInfo& font_;
  TurnedFont* turned_;  // null where the fast path does not apply
};

}  // namespace epd75::paint

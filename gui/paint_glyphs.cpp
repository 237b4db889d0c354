// Glyphs turned into the buffer's orientation once, then copied row by row.
#include "gui/paint_glyphs.h"

#include <array>
#include <memory>
#include <utility>

namespace epd75::paint {

// One font in one orientation. Glyph g's buffer row i (top to bottom) is
// rows[g * kMaxBlitSide + i], its leftmost buffer column in the top bit.
// A glyph is turned the first time it is drawn, so that no glyph the caller
// never draws is read from the table. Its rows with ink are inked[g].first
// to inked[g].second; a glyph without ink has first > second.
struct TurnedFont {
  const std::uint8_t* table = nullptr;
  std::uint16_t width = 0;  // the font's cell
  std::uint16_t height = 0;
  std::uint8_t orientation = 0;  // turned, flipColumns, flipRows as bits 0 to 2
  std::uint32_t columns = 0;     // the cell as it lies in the buffer
  std::uint32_t rows = 0;
  std::array<bool, kFontGlyphCount> ready{};
  std::array<std::uint32_t, kFontGlyphCount * kMaxBlitSide> bits{};
  std::array<std::pair<std::uint32_t, std::uint32_t>, kFontGlyphCount> inked{};
};

namespace {

// A few fonts and orientations at a time; the oldest gives way.
struct TurnedFonts {
  std::array<TurnedFont, 4> slots;
  std::uint32_t next = 0;
};

// This thread's turned fonts, made when it first draws a glyph (on the
// heap, so that threads that never draw one do not carry them).
TurnedFonts& thread_fonts() {
  thread_local const std::unique_ptr<TurnedFonts> fonts = std::make_unique<TurnedFonts>();
  // The analyzer takes the pointer's destruction at the thread's end for one before this use.
  return *fonts;  // NOLINT(clang-analyzer-cplusplus.NewDelete)
}

std::uint8_t orientation_of(const View& view) {
  return static_cast<std::uint8_t>((view.turned ? 1u : 0u) | (view.flipColumns ? 2u : 0u) | (view.flipRows ? 4u : 0u));
}

TurnedFont& turned_font(const FontInfo& font, const View& view) {
  const std::uint8_t orientation = orientation_of(view);
  TurnedFonts& cache = thread_fonts();
  for (TurnedFont& f : cache.slots)
    if (f.table == font.table && f.width == font.width && f.height == font.height && f.orientation == orientation)
      return f;
  TurnedFont& f = cache.slots[cache.next];
  cache.next = (cache.next + 1) % cache.slots.size();
  f.table = font.table;
  f.width = font.width;
  f.height = font.height;
  f.orientation = orientation;
  f.columns = view.turned ? font.height : font.width;
  f.rows = view.turned ? font.width : font.height;
  f.ready.fill(false);
  return f;
}

void turn_glyph(TurnedFont& f, const View& view, std::uint32_t g) {
  const std::uint32_t rowBytes = font_row_bytes(f.width);
  const std::uint8_t* glyph = f.table + g * f.height * rowBytes;
  auto ink = [&](std::uint32_t k, std::uint32_t r) {
    return (glyph[r * rowBytes + k / 8u] & (0x80u >> (k % 8u))) != 0;
  };
  f.inked[g] = {f.rows, 0};
  for (std::uint32_t i = 0; i < f.rows; ++i) {
    std::uint32_t bits = 0;
    for (std::uint32_t j = 0; j < f.columns; ++j) {
      // (u, v) offsets in the cell from the buffer column and row, then the glyph pixel.
      const std::uint32_t u = view.flipColumns ? f.columns - 1 - j : j;
      const std::uint32_t v = view.flipRows ? f.rows - 1 - i : i;
      if (view.turned ? ink(v, u) : ink(u, v)) bits |= 0x80000000u >> j;
    }
    f.bits[g * kMaxBlitSide + i] = bits;
    if (bits != 0) f.inked[g] = {std::min(f.inked[g].first, i), i};
  }
  f.ready[g] = true;
}

}  // namespace

GlyphWriter::GlyphWriter(const Canvas& canvas, const FontInfo& font)
    : view_(View::of(canvas)),
      font_(font),
      turned_(view_.valid && font.width <= kMaxBlitSide && font.height <= kMaxBlitSide ? &turned_font(font, view_)
                                                                                       : nullptr) {}

bool GlyphWriter::write(std::uint8_t code, std::uint16_t x, std::uint16_t y, std::uint16_t background,
                        std::uint16_t foreground) {
  if (turned_ == nullptr) return false;
  const FontInfo& font = font_;
  const View& view = view_;
  if (x + font.width > kCoordRange || y + font.height > kCoordRange) return false;
  if (font.width == 0 || font.height == 0) return true;

  // The part of the cell inside the limits, in logical coordinates.
  const std::uint32_t x1 = std::min<std::uint32_t>(x + font.width, view.xLimit);
  const std::uint32_t y1 = std::min<std::uint32_t>(y + font.height, view.yLimit);
  if (x >= x1 || y >= y1) return true;

  TurnedFont& f = *turned_;
  const std::uint32_t g = code - kFontFirstChar;
  if (!f.ready[g]) turn_glyph(f, view, g);
  const std::uint32_t* rows = &f.bits[g * kMaxBlitSide];

  // The cell's top-left corner in the buffer (it may lie outside it), and
  // the buffer rectangle of the visible part.
  const std::int64_t cellLeft = std::min(view.column(x, y), view.column(x + font.width - 1, y + font.height - 1));
  const std::int64_t cellTop = std::min(view.row(x, y), view.row(x + font.width - 1, y + font.height - 1));
  const std::int64_t ca = view.column(x, y);
  const std::int64_t cb = view.column(x1 - 1, y1 - 1);
  const std::int64_t ra = view.row(x, y);
  const std::int64_t rb = view.row(x1 - 1, y1 - 1);
  const auto left = static_cast<std::uint32_t>(std::min(ca, cb));
  const auto right = static_cast<std::uint32_t>(std::max(ca, cb));
  auto top = static_cast<std::uint32_t>(std::min(ra, rb));
  auto bottom = static_cast<std::uint32_t>(std::max(ra, rb));
  if (background == 0) {
    // A transparent background leaves the rows without ink as they are.
    const std::int64_t inkTop = std::max<std::int64_t>(top, cellTop + f.inked[g].first);
    const std::int64_t inkBottom = std::min<std::int64_t>(bottom, cellTop + f.inked[g].second);
    if (inkTop > inkBottom) return true;
    top = static_cast<std::uint32_t>(inkTop);
    bottom = static_cast<std::uint32_t>(inkBottom);
  }

  const std::uint32_t skip = left - static_cast<std::uint32_t>(cellLeft);  // cell columns left of the buffer
  const std::uint32_t count = right - left + 1;
  const std::uint32_t shift = left % 8u;
  const std::uint64_t span = (~std::uint64_t{0} << (64u - count)) >> shift;  // the columns written
  // A row's ink as it lies in the bytes from left's: the cell columns
  // written (skip to skip + count - 1 from the top bit) moved to the
  // written columns' place, left % 8 bits below the top.
  const std::uint32_t keep = static_cast<std::uint32_t>(span << shift >> (32u + skip));
  const std::uint32_t* ink = rows + (top - cellTop);
  auto ink_of = [&](std::uint32_t i) { return std::uint64_t{ink[i] & keep} << (32u + skip - shift); };

  const Buffer buffer = view.buffer;  // a copy: any byte store could change view.buffer, as far as the compiler knows
  const std::size_t stride = buffer.stride;
  std::uint8_t* const first = buffer.data + top * stride + left / 8u;
  const std::uint32_t count_rows = bottom - top + 1;
  // The new bits of a row from its old ones and its ink, each with the
  // first byte's bits on top: a transparent background keeps the bits
  // around the ink, a painting one writes every column.
  auto rows_with = [&](auto rule) {
    static_assert(kMaxBlitSide + 7 <= 64, "a glyph row and its offset in the first byte fit one word");
    std::uint8_t* out = first;
    if ((count_rows - 1) * stride + (out - buffer.data) + 8 <= buffer.bytes) {
      // Each row one 64-bit word.
      for (std::uint32_t i = 0; i < count_rows; ++i, out += stride) {
        std::uint64_t bits;
        std::memcpy(&bits, out, 8);
        if constexpr (std::endian::native == std::endian::little) {
          bits = __builtin_bswap64(rule(__builtin_bswap64(bits), ink_of(i)));
        } else {
          bits = rule(bits, ink_of(i));
        }
        std::memcpy(out, &bits, 8);
      }
      return;
    }
    // Near the buffer's end, the bytes the columns lie in one by one.
    const std::uint32_t bytes = (shift + count + 7u) / 8u;
    for (std::uint32_t i = 0; i < count_rows; ++i, out += stride) {
      std::uint64_t old = 0;
      for (std::uint32_t j = 0; j < bytes; ++j) old |= std::uint64_t{out[j]} << (56u - 8u * j);
      const std::uint64_t bits = rule(old, ink_of(i));
      for (std::uint32_t j = 0; j < bytes; ++j) out[j] = static_cast<std::uint8_t>(bits >> (56u - 8u * j));
    }
  };
  const bool inks = foreground == kInk;
  if (background == 0 && inks) {
    rows_with([](std::uint64_t old, std::uint64_t ink) { return old | ink; });
  } else if (background == 0) {
    rows_with([](std::uint64_t old, std::uint64_t ink) { return old & ~ink; });
  } else {
    const std::uint64_t inked = inks ? span : 0;                // where ink sets
    const std::uint64_t paint = background == kInk ? span : 0;  // where the rest sets
    rows_with([&](std::uint64_t old, std::uint64_t ink) { return (old & ~span) | (ink & inked) | (~ink & paint); });
  }
  return true;
}

}  // namespace epd75::paint

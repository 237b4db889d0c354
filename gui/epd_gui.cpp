// Paint library: canvas registration, the pixel mapping, shapes and text.
#include "epd_gui.h"

#include <algorithm>
#include <array>
#include <cstdio>

GuiImage Image{};

namespace {

// Point sizes and line widths are walked with signed 16-bit counters; the
// largest side 2 * size - 1 must stay within them.
constexpr std::uint32_t kMaxPointSize = 16384;
static_assert(2 * kMaxPointSize - 1 <= 32767);

constexpr std::uint16_t kInk = 255;  // the only colour that sets a bit
constexpr std::uint32_t kCoordRange = 65536;

constexpr std::uint16_t wrap(std::uint32_t v) { return static_cast<std::uint16_t>(v); }

// The byte change of one pixel write: 255 sets the bit, any other colour clears it.
[[gnu::always_inline]] inline void write_bit(std::uint8_t* byte, std::uint8_t mask, std::uint16_t color) {
  if (color == kInk)
    *byte |= mask;
  else
    *byte &= static_cast<std::uint8_t>(~mask);
}

// One pixel through rotation, mirroring and both bounds checks.
[[gnu::always_inline]] inline void set_pixel(std::uint16_t x, std::uint16_t y, std::uint16_t color) {
  const GuiImage& img = Image;
  if (x >= img.width || y >= img.height) return;

  std::uint16_t bx = x;
  std::uint16_t by = y;
  if (img.rotate != 0 || img.mirror != 0) {
    switch (img.rotate) {
      case 0: break;
      case 90:
        bx = wrap(img.memWidth - 1u - y);
        by = x;
        break;
      case 180:
        bx = wrap(img.memWidth - 1u - x);
        by = wrap(img.memHeight - 1u - y);
        break;
      case 270:
        bx = y;
        by = wrap(img.memHeight - 1u - x);
        break;
      default: return;
    }
    switch (img.mirror) {
      case 0: break;
      case 1: bx = wrap(img.memWidth - 1u - bx); break;
      case 2: by = wrap(img.memHeight - 1u - by); break;
      case 3:
        bx = wrap(img.memWidth - 1u - bx);
        by = wrap(img.memHeight - 1u - by);
        break;
      default: return;
    }
  }
  if (bx >= img.memWidth || by >= img.memHeight) return;

  const std::uint32_t index = bx / 8u + static_cast<std::uint32_t>(by) * img.widthBytes;
  write_bit(img.data + index, static_cast<std::uint8_t>(0x80u >> (bx % 8u)), color);
}

// Calls f(a, b) for each run [a, b] of the t from first to last (inclusive,
// increasing) for which the wrapped coordinate base + t (dir +1) or
// base - t (dir -1) is below limit. There are at most two such runs.
template <typename F>
inline void for_each_run_inside(std::uint16_t base, int dir, std::uint32_t first, std::uint32_t last,
                                std::uint32_t limit, F&& f) {
  if (first > last || limit == 0) return;
  if (limit >= kCoordRange) {
    f(first, last);
    return;
  }
  // The accepted t form one circular run [lo, lo + limit - 1] modulo 65,536.
  const std::uint32_t lo =
      dir > 0 ? (kCoordRange - base) % kCoordRange : (base + kCoordRange - (limit - 1)) % kCoordRange;
  const std::uint32_t hi = lo + limit - 1;
  auto clip = [&](std::uint32_t a, std::uint32_t b) {
    a = std::max(a, first);
    b = std::min(b, last);
    if (a <= b) f(a, b);
  };
  if (hi >= kCoordRange) clip(0, hi - kCoordRange);
  clip(lo, std::min(hi, kCoordRange - 1));
}

// Calls f(t) for each such t. Skipping the others changes nothing: every
// test they would meet rejects them. This keeps huge points and circles cheap.
template <typename F>
inline void for_each_inside(std::uint16_t base, int dir, std::uint32_t first, std::uint32_t last, std::uint32_t limit,
                            F&& f) {
  for_each_run_inside(base, dir, first, last, limit, [&](std::uint32_t a, std::uint32_t b) {
    for (std::uint32_t t = a; t <= b; ++t) f(t);
  });
}

constexpr std::uint16_t step(std::uint16_t c, int dir, std::uint32_t t) {
  return dir > 0 ? wrap(c + t) : wrap(c + kCoordRange - t);
}

// Writes the buffer pixels lo..hi (lo <= hi < memWidth) of one row.
[[gnu::always_inline]] inline void write_row_bits(std::uint8_t* row, std::uint32_t lo, std::uint32_t hi,
                                                  std::uint16_t color) {
  const std::uint32_t first = lo / 8u;
  const std::uint32_t last = hi / 8u;
  const auto head = static_cast<std::uint8_t>(0xFFu >> (lo % 8u));
  const auto tail = static_cast<std::uint8_t>(0xFFu << (7u - hi % 8u));
  if (first == last) {
    write_bit(row + first, static_cast<std::uint8_t>(head & tail), color);
    return;
  }
  write_bit(row + first, head, color);
  // Whole bytes between; runs are short, so a plain loop beats a block fill.
  const std::uint8_t whole = color == kInk ? 0xFF : 0x00;
  for (std::uint32_t i = first + 1; i < last; ++i) row[i] = whole;
  write_bit(row + last, tail, color);
}

// n pixel writes along a row: pixel t is (x + t, y) for dir +1 or
// (x - t, y) for dir -1, the column wrapped. Same result as n calls of
// set_pixel; at rotation 0 without mirroring the run is clipped once and
// written a byte at a time.
void put_row_run(std::uint16_t x, std::uint16_t y, int dir, std::uint32_t n, std::uint16_t color) {
  const GuiImage& img = Image;
  if (n == 0 || y >= img.height) return;
  if (img.rotate != 0 || img.mirror != 0) {
    // Pixel by pixel, skipping those the logical bounds test rejects.
    for_each_inside(x, dir, 0, n - 1, img.width, [&](std::uint32_t t) { set_pixel(step(x, dir, t), y, color); });
    return;
  }
  const std::uint32_t xLimit = std::min(img.width, img.memWidth);
  if (y >= img.memHeight) return;
  std::uint8_t* const row = img.data + static_cast<std::uint32_t>(y) * img.widthBytes;
  const bool wraps = dir > 0 ? x + (n - 1) >= kCoordRange : x < n - 1;
  if (!wraps) {
    const std::uint32_t lo = dir > 0 ? x : x - (n - 1);
    if (lo < xLimit) write_row_bits(row, lo, std::min(lo + (n - 1), xLimit - 1), color);
    return;
  }
  for_each_run_inside(x, dir, 0, n - 1, xLimit, [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t pa = step(x, dir, a);
    const std::uint32_t pb = step(x, dir, b);
    write_row_bits(row, std::min(pa, pb), std::max(pa, pb), color);
  });
}

// The same along a column: pixel t is (x, y + t) or (x, y - t).
void put_column_run(std::uint16_t x, std::uint16_t y, int dir, std::uint32_t n, std::uint16_t color) {
  const GuiImage& img = Image;
  if (n == 0 || x >= img.width) return;
  if (img.rotate != 0 || img.mirror != 0) {
    for_each_inside(y, dir, 0, n - 1, img.height, [&](std::uint32_t t) { set_pixel(x, step(y, dir, t), color); });
    return;
  }
  const std::uint32_t yLimit = std::min(img.height, img.memHeight);
  if (x >= img.memWidth) return;
  const std::uint32_t stride = img.widthBytes;
  const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8u));
  std::uint8_t* const column = img.data + x / 8u;
  auto write_column = [&](std::uint32_t from, std::uint32_t count) {
    std::uint8_t* p = column + from * stride;
    if (color == kInk)
      for (; count > 0; --count, p += stride) *p |= mask;
    else
      for (; count > 0; --count, p += stride) *p &= static_cast<std::uint8_t>(~mask);
  };
  const bool wraps = dir > 0 ? y + (n - 1) >= kCoordRange : y < n - 1;
  if (!wraps) {
    const std::uint32_t lo = dir > 0 ? y : y - (n - 1);
    if (lo < yLimit) write_column(lo, std::min(lo + (n - 1), yLimit - 1) - lo + 1);
    return;
  }
  for_each_run_inside(y, dir, 0, n - 1, yLimit, [&](std::uint32_t a, std::uint32_t b) {
    write_column(std::min(step(y, dir, a), step(y, dir, b)), b - a + 1);
  });
}

// Glyph rows of up to 56 columns are gathered into one 64-bit word, the
// leftmost column in the top bit.
constexpr std::uint32_t kMaxBlitWidth = 56;

// A whole glyph at rotation 0 without mirroring: the same pixels as the
// walk over its rows and columns with set_pixel, written a byte at a time.
// The columns that land inside the canvas form at most two runs, found once.
void blit_glyph(const std::uint8_t* glyph, std::uint32_t rowBytes, std::uint16_t x, std::uint16_t y,
                std::uint32_t width, std::uint32_t height, std::uint16_t background, std::uint16_t foreground) {
  const GuiImage& img = Image;
  const std::uint32_t xLimit = std::min(img.width, img.memWidth);
  const std::uint32_t yLimit = std::min(img.height, img.memHeight);
  struct Run {
    std::uint32_t first;  // first glyph column of the run
    std::uint32_t px;     // buffer column it lands on
    std::uint64_t span;   // the run's columns, shifted to the top bit
    std::uint32_t bytes;  // buffer bytes touched
  };
  std::array<Run, 2> runs{};
  std::uint32_t count = 0;
  const std::uint64_t cell = ~std::uint64_t{0} << (64u - width);  // the columns that are read
  for_each_run_inside(x, 1, 0, width - 1, xLimit, [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t px = wrap(x + a);
    runs[count++] = {a, px, (cell << a) & (~std::uint64_t{0} << (63u - (b - a))), (px % 8u + (b - a) + 8u) / 8u};
  });
  const std::uint64_t paint = background == kInk ? ~std::uint64_t{0} : 0;  // set where the glyph is clear
  const std::uint64_t inked = foreground == kInk ? ~std::uint64_t{0} : 0;  // set where it has ink

  for (std::uint32_t r = 0; r < height; ++r, glyph += rowBytes) {
    const std::uint32_t py = wrap(y + r);
    if (py >= yLimit) continue;
    std::uint64_t bits = 0;
    for (std::uint32_t i = 0; i < rowBytes; ++i) bits |= static_cast<std::uint64_t>(glyph[i]) << (56u - 8u * i);
    if (bits == 0 && background == 0) continue;
    std::uint8_t* const row = img.data + py * img.widthBytes;
    for (std::uint32_t k = 0; k < count; ++k) {
      const Run& run = runs[k];
      const std::uint64_t ink = (bits << run.first) & run.span;
      const std::uint64_t written = (background == 0 ? ink : run.span) >> (run.px % 8u);
      const std::uint64_t set = ((ink & inked) | (run.span & ~ink & paint)) >> (run.px % 8u);
      std::uint8_t* out = row + run.px / 8u;
      for (std::uint32_t j = 0; j < run.bytes; ++j) {
        const std::uint32_t down = 56u - 8u * j;
        const auto w = static_cast<std::uint8_t>(written >> down);
        const auto v = static_cast<std::uint8_t>(set >> down);
        out[j] = static_cast<std::uint8_t>((out[j] & ~w) | v);
      }
    }
  }
}

[[gnu::always_inline]] inline void draw_point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size,
                                              std::uint32_t style) {
  if (x > Image.width || y > Image.height) return;
  if (size == 0) return;
  size = std::min(size, kMaxPointSize);
  if (size == 1) {  // the common case: one pixel
    set_pixel(wrap(x - 1u), wrap(y - 1u), color);
    return;
  }
  // Style 1 centres a square of side 2 * size - 1; any other style grows
  // a size x size square right and down from (x - 1, y - 1).
  const auto side = static_cast<std::int16_t>(style == 1 ? 2 * size - 1 : size);
  const std::uint32_t back = style == 1 ? size : 1;
  const std::uint16_t x0 = wrap(x + kCoordRange - back);
  const std::uint16_t y0 = wrap(y + kCoordRange - back);
  const auto last = static_cast<std::uint32_t>(side - 1);
  for_each_inside(x0, 1, 0, last, Image.width, [&](std::uint32_t i) {
    const std::uint16_t px = wrap(x0 + i);
    for_each_inside(y0, 1, 0, last, Image.height, [&](std::uint32_t j) { set_pixel(px, wrap(y0 + j), color); });
  });
}

inline void draw_line(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                      std::uint16_t color, std::uint32_t width, std::uint32_t style) {
  const std::int32_t dx = xEnd > xStart ? xEnd - xStart : xStart - xEnd;
  const std::int32_t dy = yEnd > yStart ? yEnd - yStart : yStart - yEnd;
  const int sx = xStart > xEnd ? -1 : 1;
  const int sy = yStart > yEnd ? -1 : 1;
  // A solid line of width 1 along a row or a column visits every position
  // from start to end, each a single pixel one up and left of it.
  if (width == 1 && style == 0 && (dx == 0 || dy == 0)) {
    const std::uint16_t px = wrap(xStart + kCoordRange - 1);
    const std::uint16_t py = wrap(yStart + kCoordRange - 1);
    if (dy == 0)
      put_row_run(px, py, sx, static_cast<std::uint32_t>(dx) + 1, color);
    else
      put_column_run(px, py, sy, static_cast<std::uint32_t>(dy) + 1, color);
    return;
  }
  std::int32_t err = dx - dy;
  std::uint16_t x = xStart;
  std::uint16_t y = yStart;
  std::uint32_t step = 0;
  for (;;) {
    ++step;
    if (style == 0 || (style == 1 && step % 3 == 0)) draw_point(x, y, color, width, 1);
    if (x == xEnd && y == yEnd) break;
    const std::int32_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x = wrap(x + kCoordRange + sx);
    }
    if (e2 <= dx) {
      err += dx;
      y = wrap(y + kCoordRange + sy);
    }
  }
}

}  // namespace

void Image_Init(std::uint8_t* image, std::uint16_t width, std::uint16_t height, std::uint16_t rotate,
                std::uint16_t color) {
  Image.data = image;
  Image.memWidth = width;
  Image.memHeight = height;
  Image.color = color;
  Image.widthBytes = wrap(width / 8u + (width % 8u != 0 ? 1u : 0u));
  Image.heightBytes = height;
  Image.rotate = rotate;
  Image.mirror = 0;
  if (rotate == 0 || rotate == 180) {
    Image.width = width;
    Image.height = height;
  } else {
    Image.width = height;
    Image.height = width;
  }
}

void Gui_SelectImage(std::uint8_t* image) { Image.data = image; }

void Gui_SetRotate(std::uint16_t rotate) {
  if (rotate == 0 || rotate == 90 || rotate == 180 || rotate == 270) Image.rotate = rotate;
}

void Gui_SetMirror(std::uint8_t mirror) {
  if (mirror <= 3) Image.mirror = mirror;
}

void Gui_SetPixel(std::uint16_t x, std::uint16_t y, std::uint16_t color) { set_pixel(x, y, color); }

void Gui_Clear(std::uint16_t color) {
  const auto value = static_cast<std::uint8_t>(color & 0xFFu);
  const std::uint32_t bytes = static_cast<std::uint32_t>(Image.widthBytes) * Image.heightBytes;
  std::fill_n(Image.data, bytes, value);
}

void Gui_ClearWindows(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                      std::uint16_t color) {
  // Rows and columns at or beyond the logical bounds would all be dropped.
  const std::uint16_t yStop = std::min(yEnd, Image.height);
  const std::uint16_t xStop = std::min(xEnd, Image.width);
  for (std::uint16_t y = yStart; y < yStop; ++y)
    for (std::uint16_t x = xStart; x < xStop; ++x) set_pixel(x, y, color);
}

void Gui_DrawBitMap(const std::uint8_t* image) {
  const std::uint32_t bytes = static_cast<std::uint32_t>(Image.widthBytes) * Image.heightBytes;
  std::copy_n(image, bytes, Image.data);
}

void Gui_Draw_Point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size, std::uint32_t style) {
  draw_point(x, y, color, size, style);
}

void Gui_Draw_Line(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                   std::uint16_t color, std::uint32_t width, std::uint32_t style) {
  draw_line(xStart, yStart, xEnd, yEnd, color, width, style);
}

void Gui_Draw_Rectangle(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                        std::uint16_t color, std::uint32_t fill, std::uint32_t width) {
  if (xStart > Image.width || xEnd > Image.width || yStart > Image.height || yEnd > Image.height) return;
  if (fill == 1) {
    for (std::uint16_t y = yStart; y < yEnd; ++y) draw_line(xStart, y, xEnd, y, color, width, 0);
    return;
  }
  draw_line(xStart, yStart, xEnd, yStart, color, width, 0);
  draw_line(xStart, yStart, xStart, yEnd, color, width, 0);
  draw_line(xEnd, yStart, xEnd, yEnd, color, width, 0);
  draw_line(xStart, yEnd, xEnd, yEnd, color, width, 0);
}

void Gui_Draw_Circle(std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius, std::uint16_t color,
                     std::uint32_t fill, std::uint32_t width) {
  if (xCenter > Image.width || yCenter > Image.height) {
    std::puts("ERR:circle center point out of screen area!\r");
    return;
  }
  auto plus = [](std::uint16_t c, std::uint32_t v) { return wrap(c + v); };
  auto minus = [](std::uint16_t c, std::uint32_t v) { return wrap(c + kCoordRange - v); };
  auto point = [&](std::uint16_t px, std::uint16_t py) {
    if (width == 1)  // the single pixel one up and left; its tests cover the point's own
      set_pixel(wrap(px + kCoordRange - 1), wrap(py + kCoordRange - 1), color);
    else
      draw_point(px, py, color, width, 1);
  };

  // Points whose coordinate exceeds the canvas size are rejected by the
  // point's entry test, so each span visits only the values that pass it.
  const std::uint32_t xLimit = Image.width + 1u;
  const std::uint32_t yLimit = Image.height + 1u;
  // With width 1 a point is the single pixel one up and left of it, and the
  // pixel tests reject everything the point's own test would.
  auto column = [&](std::uint16_t px, int dir, std::uint32_t from, std::uint32_t to) {
    if (px > Image.width) return;
    if (width == 1) {
      put_column_run(wrap(px + kCoordRange - 1), wrap(step(yCenter, dir, from) + kCoordRange - 1), dir, to - from + 1,
                     color);
      return;
    }
    for_each_inside(yCenter, dir, from, to, yLimit,
                    [&](std::uint32_t s) { point(px, dir > 0 ? plus(yCenter, s) : minus(yCenter, s)); });
  };
  auto row = [&](std::uint16_t py, int dir, std::uint32_t from, std::uint32_t to) {
    if (py > Image.height) return;
    if (width == 1) {
      put_row_run(wrap(step(xCenter, dir, from) + kCoordRange - 1), wrap(py + kCoordRange - 1), dir, to - from + 1,
                  color);
      return;
    }
    for_each_inside(xCenter, dir, from, to, xLimit,
                    [&](std::uint32_t s) { point(dir > 0 ? plus(xCenter, s) : minus(xCenter, s), py); });
  };

  // With width 1 a filled circle is written row by row, each row as one run
  // centred on the centre column: the same pixels as the eight spans of every
  // pass, all of one colour. Row s away from the centre row holds the column
  // spans of the passes k with k <= s <= Y_k: as Y never grows, columns
  // x centre - m to x centre + m for some m. The row of pass k (s = k) adds its
  // row spans, k to Y_k away, which join the column part (m = k there) into
  // one run of half-width Y_k. A row that Y drops from in pass k (s = Y_k,
  // never a pass's own row) has m = k; the last row Y stopped at, if no
  // pass's own, m = passes - 1.
  auto centred_row = [&](std::uint16_t py, std::uint32_t m) {
    put_row_run(wrap(xCenter + kCoordRange - m - 1), wrap(py + kCoordRange - 1), 1,
                std::min<std::uint32_t>(2 * m + 1, kCoordRange), color);
  };
  auto centred_rows = [&](std::uint32_t s, std::uint32_t m) {
    centred_row(plus(yCenter, s), m);
    if (s != 0) centred_row(minus(yCenter, s), m);
  };
  const bool by_rows = fill == 1 && width == 1;

  // The span counter is 32-bit so that a radius of 65,535 ends its spans.
  std::uint32_t x = 0;
  std::uint32_t y = radius;
  std::int32_t d = 1 - static_cast<std::int32_t>(radius);
  while (y > x) {
    if (fill == 0) {
      point(plus(xCenter, x), plus(yCenter, y));
      point(plus(xCenter, y), plus(yCenter, x));
      point(minus(xCenter, x), plus(yCenter, y));
      point(minus(xCenter, y), plus(yCenter, x));
      point(minus(xCenter, x), minus(yCenter, y));
      point(minus(xCenter, y), minus(yCenter, x));
      point(plus(xCenter, x), minus(yCenter, y));
      point(plus(xCenter, y), minus(yCenter, x));
    } else if (by_rows) {
      centred_rows(x, y);
      if (d >= 0) centred_rows(y, x);  // y drops after this pass
    } else if (fill == 1) {
      // The eight spans of the pass, each from x to y away from the centre;
      // they all write one colour, so drawing them span by span gives the
      // same pixels as interleaving them point by point.
      column(plus(xCenter, x), 1, x, y);
      row(plus(yCenter, x), 1, x, y);
      column(minus(xCenter, x), 1, x, y);
      row(plus(yCenter, x), -1, x, y);
      column(minus(xCenter, x), -1, x, y);
      row(minus(yCenter, x), -1, x, y);
      column(plus(xCenter, x), -1, x, y);
      row(minus(yCenter, x), 1, x, y);
    }
    const auto sx = static_cast<std::int32_t>(x);
    const auto sy = static_cast<std::int32_t>(y);
    if (d < 0) {
      d += 2 * sx + 3;
    } else {
      d += 2 * (sx - sy) + 5;
      --y;
    }
    ++x;
  }
  if (by_rows && x > 0 && y == x) centred_rows(y, x - 1);
}

void Gui_Draw_Char(std::uint16_t x, std::uint16_t y, std::uint8_t c, const FontInfo* font, std::uint16_t background,
                   std::uint16_t foreground) {
  if (x > Image.width || y > Image.height) return;
  // The tables hold glyphs for 0x20..0x7E only.
  if (c < kFontFirstChar || c > kFontLastChar) return;

  const std::uint16_t width = font->width;
  const std::uint16_t height = font->height;
  const auto rowBytes = wrap(width / 8u + (width % 8u != 0 ? 1u : 0u));
  const auto glyphBytes = wrap(static_cast<std::uint32_t>(height) * rowBytes);
  const std::uint8_t* p = font->table + static_cast<std::uint32_t>(c - kFontFirstChar) * glyphBytes;

  if (Image.rotate == 0 && Image.mirror == 0 && width <= kMaxBlitWidth) {
    if (width != 0) blit_glyph(p, rowBytes, x, y, width, height, background, foreground);
    return;
  }
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint16_t py = wrap(y + r);
    for (std::uint32_t k = 0; k < width; ++k) {
      const bool ink = (*p & (0x80u >> (k % 8u))) != 0;
      const std::uint16_t px = wrap(x + k);
      if (ink)
        set_pixel(px, py, foreground);
      else if (background != 0)
        set_pixel(px, py, background);
      if (k % 8u == 7) ++p;
    }
    if (width % 8u != 0) ++p;
  }
}

void Gui_Draw_Str(std::uint16_t x, std::uint16_t y, const char* s, const FontInfo* font, std::uint16_t background,
                  std::uint16_t foreground) {
  std::uint16_t px = x;
  std::uint16_t py = y;
  for (; *s != '\0'; ++s) {
    if (static_cast<std::uint32_t>(px) + font->width > Image.width) {
      px = x;
      py = wrap(py + font->height);
    }
    if (static_cast<std::uint32_t>(py) + font->height > Image.height) {
      py = y;
      px = wrap(px + font->width);
    }
    Gui_Draw_Char(px, py, static_cast<std::uint8_t>(*s), font, background, foreground);
    px = wrap(px + font->width);
  }
}

void Gui_Draw_Num(std::uint16_t x, std::uint16_t y, std::int32_t n, const FontInfo* font, std::uint16_t background,
                  std::uint16_t foreground) {
  if (x > Image.width || y > Image.height) return;

  constexpr std::size_t kBufferSize = 255;
  std::array<char, kBufferSize> digits{};  // least significant first
  std::array<char, kBufferSize> text{};    // reading order, zero-terminated

  // The magnitude as unsigned, so that the most negative value has one too.
  std::uint32_t magnitude = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);

  std::size_t pos = 0;
  if (n < 0) text[pos++] = '-';
  while (count > 0) text[pos++] = digits[--count];

  Gui_Draw_Str(x, y, text.data(), font, background, foreground);
}

void Gui_draw_time(std::uint16_t x, std::uint16_t y, const GuiTime* t, const FontInfo* font, std::uint16_t background,
                   std::uint16_t foreground) {
  constexpr std::array<std::uint8_t, 10> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const std::uint32_t w = font->width;
  // Fields of 100 or more keep their last two digits.
  const std::uint32_t hour = t->hour % 100u;
  const std::uint32_t min = t->min % 100u;
  const std::uint32_t sec = t->sec % 100u;
  struct Cell {
    std::uint32_t column;
    std::uint8_t c;
  };
  const std::array<Cell, 8> cells = {{
      {0, kDigits[hour / 10]},
      {w, kDigits[hour % 10]},
      {w + w / 4 + w / 2, ':'},
      {2 * w + w / 2, kDigits[min / 10]},
      {3 * w + w / 2, kDigits[min % 10]},
      {4 * w + w / 2 - w / 4, ':'},
      {5 * w, kDigits[sec / 10]},
      {6 * w, kDigits[sec % 10]},
  }};
  for (const Cell& cell : cells) Gui_Draw_Char(wrap(x + cell.column), y, cell.c, font, background, foreground);
}

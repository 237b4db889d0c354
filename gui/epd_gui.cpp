// Paint library: canvas registration and the operations, each with a fast
// path that writes a buffer row (or a pointer and mask) at a time. Every
// fast path gives the pixels of the per-pixel walk in paint_plain.cpp, which
// the operations take instead while Gui_SetPlainPaths(true) is in force.
#include "epd_gui.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "epd_gui_plain.h"
#include "paint_canvas.h"
#include "paint_glyphs.h"
#include "paint_plain.h"

GuiImage Image{};

namespace paint {
namespace {

// ---------------------------------------------------------------- points

// A point's pixels as one rectangle. With style 1 it is the square of side
// 2 * size - 1 from (x - size, y - size); otherwise size x size from (x - 1, y - 1).
void fast_point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size, std::uint32_t style) {
  if (x > Image.width || y > Image.height) return;
  if (size == 0) return;
  size = std::min(size, kMaxPointSize);
  if (size == 1) {
    set_pixel(wrap(x - 1u), wrap(y - 1u), color);
    return;
  }
  const std::uint32_t side = style == 1 ? 2 * size - 1 : size;
  const std::uint32_t back = style == 1 ? size : 1;
  fill_rect(wrap(x + kCoordRange - back), wrap(y + kCoordRange - back), side, side, color);
}

// ---------------------------------------------------------------- lines

// Bresenham's walk over a line's positions, one error term for all directions.
struct LineWalk {
  std::int32_t x, y, xEnd, yEnd, dx, dy, sx, sy, err;
  std::uint32_t step = 1;  // the current position's number, the start being 1

  LineWalk(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd_, std::uint16_t yEnd_)
      : x(xStart),
        y(yStart),
        xEnd(xEnd_),
        yEnd(yEnd_),
        dx(xEnd_ > xStart ? xEnd_ - xStart : xStart - xEnd_),
        dy(yEnd_ > yStart ? yEnd_ - yStart : yStart - yEnd_),
        sx(xStart > xEnd_ ? -1 : 1),
        sy(yStart > yEnd_ ? -1 : 1),
        err(dx - dy) {}

  bool at_end() const { return x == xEnd && y == yEnd; }
  // Moves one position on; returns which axes moved (bit 0 x, bit 1 y).
  unsigned advance() {
    const std::int32_t e2 = 2 * err;
    unsigned moved = 0;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
      moved |= 1;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
      moved |= 2;
    }
    ++step;
    return moved;
  }
};

// A line of width 1: each position is the one pixel up and left of it,
// written through a bit index into the buffer that each step of the walk
// moves by a fixed amount (the mapping is affine inside the view's limits).
template <bool kSets>
void thin_line(const View& view, LineWalk walk, bool dotted) {
  const GuiImage& img = Image;
  const std::int64_t stride = std::int64_t{img.widthBytes} * 8;
  auto bit_of = [&](std::int64_t px, std::int64_t py) { return view.row(px, py) * stride + view.column(px, py); };
  std::int32_t px = walk.x - 1;
  std::int32_t py = walk.y - 1;
  std::int64_t bit = bit_of(px, py);
  const std::int64_t stepX = bit_of(px + walk.sx, py) - bit;
  const std::int64_t stepY = bit_of(px, py + walk.sy) - bit;
  std::uint32_t third = 1;  // the step number modulo 3, for dotted lines
  for (;;) {
    const bool drawn = !dotted || third == 0;
    if (drawn && static_cast<std::uint32_t>(px) < view.xLimit && static_cast<std::uint32_t>(py) < view.yLimit) {
      std::uint8_t* byte = img.data + (bit >> 3);
      const auto mask = static_cast<std::uint8_t>(0x80u >> (bit & 7));
      if (kSets)
        *byte |= mask;
      else
        *byte &= static_cast<std::uint8_t>(~mask);
    }
    if (walk.at_end()) return;
    const unsigned moved = walk.advance();
    if ((moved & 1u) != 0) {
      px += walk.sx;
      bit += stepX;
    }
    if ((moved & 2u) != 0) {
      py += walk.sy;
      bit += stepY;
    }
    third = third == 2 ? 0 : third + 1;
  }
}

// The positions of a thick line that draw a point: every step of a solid
// line or every third of a dotted one, among those the point's entry test
// accepts. As x and y move one way only, the accepted ones are consecutive.
struct PointWalk {
  LineWalk walk;
  bool dotted;

  bool drawn() const { return (!dotted || walk.step % 3 == 0) && walk.x <= Image.width && walk.y <= Image.height; }
  // Moves to the next position that draws; false when none is left.
  bool next() {
    while (!walk.at_end()) {
      walk.advance();
      if (drawn()) return true;
    }
    return false;
  }
};

// A line of width w >= 2 as one span a pixel row. Each position's point is
// the square of columns x - w .. x + w - 2 and rows y - w .. y + w - 2. The
// walk moves y one way, so the points that cover a row are the consecutive
// ones whose y lies in a window of 2w - 1 rows; as x moves one way too, they
// cover the columns from the first one's square to the last one's, and with
// a side of at least 3 their squares leave no gap (dotted points lie at most
// 3 apart). Two walks mark the window's ends while the row moves on.
void thick_line(LineWalk walk, std::uint32_t w, bool dotted, std::uint16_t color) {
  PointWalk first{walk, dotted};
  if (!first.drawn() && !first.next()) return;
  const std::int64_t y0 = walk.y;
  const std::int64_t sy = walk.sy;
  auto t = [&](const PointWalk& p) { return sy * (p.walk.y - y0); };  // distance along the walk's rows
  // A point at t covers the rows t - below .. t + above, counted the walk's way.
  const std::int64_t below = sy > 0 ? w : w - 2;
  const std::int64_t above = sy > 0 ? w - 2 : w;

  PointWalk lead = first;   // the last point with t <= row + below
  PointWalk ahead = first;  // the one after it
  bool more = ahead.next();
  PointWalk trail = first;  // the first point with t >= row - above
  for (std::int64_t row = t(first) - below;; ++row) {
    while (more && t(ahead) <= row + below) {
      lead = ahead;
      more = ahead.next();
    }
    if (t(lead) < row - above) return;
    while (t(trail) < row - above) trail.next();
    const std::int64_t lo = std::min(trail.walk.x, lead.walk.x);
    const std::int64_t hi = std::max(trail.walk.x, lead.walk.x);
    const std::int64_t py = y0 + sy * row;
    fill_span_rect(lo - w, py, hi + w - 2, py, color);
  }
}

void fast_line(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd, std::uint16_t color,
               std::uint32_t width, std::uint32_t style) {
  if ((style != 0 && style != 1) || width == 0) return;  // the walk would draw nothing
  const View view = View::current();
  if (!view.valid) return;
  const LineWalk walk(xStart, yStart, xEnd, yEnd);
  const bool dotted = style == 1;
  if (width > 1)
    thick_line(walk, std::min(width, kMaxPointSize), dotted, color);
  else if (color == kInk)
    thin_line<true>(view, walk, dotted);
  else
    thin_line<false>(view, walk, dotted);
}

// ---------------------------------------------------------------- rectangles

// The rows a horizontal line of width w at y covers, and the columns a
// vertical one at x covers: a band from c - w to c + w - 2.
struct Band {
  std::int64_t lo, hi;
};
Band band(std::int64_t c, std::uint32_t w) { return {c - w, c + w - 2}; }

void fast_rectangle(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                    std::uint16_t color, std::uint32_t fill, std::uint32_t width) {
  if (xStart > Image.width || xEnd > Image.width || yStart > Image.height || yEnd > Image.height) return;
  if (width == 0) return;
  const std::uint32_t w = std::min(width, kMaxPointSize);
  // Every position of every side passes the point's entry test, so each
  // side's points make one rectangle.
  const Band columns{band(std::min(xStart, xEnd), w).lo, band(std::max(xStart, xEnd), w).hi};
  if (fill == 1) {
    // The rows' lines from y start up to, not including, y end.
    if (yStart < yEnd) fill_span_rect(columns.lo, band(yStart, w).lo, columns.hi, band(yEnd - 1, w).hi, color);
    return;
  }
  // The top and bottom sides span all columns; between them the left and
  // right sides are two bands of columns, or one where they meet.
  const Band top = band(std::min(yStart, yEnd), w);
  const Band bottom = band(std::max(yStart, yEnd), w);
  const Band left = band(std::min(xStart, xEnd), w);
  const Band right = band(std::max(xStart, xEnd), w);
  if (bottom.lo <= top.hi + 1) {
    fill_span_rect(columns.lo, top.lo, columns.hi, bottom.hi, color);
    return;
  }
  fill_span_rect(columns.lo, top.lo, columns.hi, top.hi, color);
  fill_span_rect(columns.lo, bottom.lo, columns.hi, bottom.hi, color);
  if (right.lo <= left.hi + 1) {
    fill_span_rect(columns.lo, top.hi + 1, columns.hi, bottom.lo - 1, color);
  } else {
    fill_span_rect(left.lo, top.hi + 1, left.hi, bottom.lo - 1, color);
    fill_span_rect(right.lo, top.hi + 1, right.hi, bottom.lo - 1, color);
  }
}

// ---------------------------------------------------------------- circles

void fast_circle(std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius, std::uint16_t color,
                 std::uint32_t fill, std::uint32_t width) {
  if ((fill != 0 && fill != 1) || width == 0) return;
  const std::uint32_t w = std::min(width, kMaxPointSize);
  auto plus = [](std::uint16_t c, std::uint32_t v) { return wrap(c + v); };
  auto minus = [](std::uint16_t c, std::uint32_t v) { return wrap(c + kCoordRange - v); };
  // Offsets from the centre, either way, as coordinates modulo 65,536.
  auto along = [&](std::uint16_t c, int dir, std::uint32_t v) { return dir > 0 ? plus(c, v) : minus(c, v); };

  // The points of a column (fixed x) or row (fixed y) span of a filled pass:
  // centres s = from .. to away from the centre, dir +1 or -1. The centres
  // the point's entry test accepts form at most two runs; each run's points
  // make one rectangle.
  auto column = [&](std::uint16_t px, int dir, std::uint32_t from, std::uint32_t to) {
    if (px > Image.width) return;
    const std::uint16_t start = dir > 0 ? plus(yCenter, from) : minus(yCenter, to);
    for_each_run_below(start, to - from + 1, Image.height + 1u, [&](std::uint32_t lo, std::uint32_t hi) {
      fill_span_rect(band(px, w).lo, band(lo, w).lo, band(px, w).hi, band(hi, w).hi, color);
    });
  };
  auto row = [&](std::uint16_t py, int dir, std::uint32_t from, std::uint32_t to) {
    if (py > Image.height) return;
    const std::uint16_t start = dir > 0 ? plus(xCenter, from) : minus(xCenter, to);
    for_each_run_below(start, to - from + 1, Image.width + 1u, [&](std::uint32_t lo, std::uint32_t hi) {
      fill_span_rect(band(lo, w).lo, band(py, w).lo, band(hi, w).hi, band(py, w).hi, color);
    });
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
    fill_rect(minus(xCenter, m + 1), minus(py, 1), std::min<std::uint32_t>(2 * m + 1, kCoordRange), 1, color);
  };
  auto centred_rows = [&](std::uint32_t s, std::uint32_t m) {
    centred_row(plus(yCenter, s), m);
    if (s != 0) centred_row(minus(yCenter, s), m);
  };
  const bool byRows = fill == 1 && w == 1;

  // The span counter is 32-bit so that a radius of 65,535 ends its spans.
  std::uint32_t x = 0;
  std::uint32_t y = radius;
  std::int32_t d = 1 - static_cast<std::int32_t>(radius);
  while (y > x) {
    if (fill == 0) {
      for (const int sx : {1, -1})
        for (const int sy : {1, -1}) {
          fast_point(along(xCenter, sx, x), along(yCenter, sy, y), color, w, 1);
          fast_point(along(xCenter, sx, y), along(yCenter, sy, x), color, w, 1);
        }
    } else if (byRows) {
      centred_rows(x, y);
      if (d >= 0) centred_rows(y, x);  // y drops after this pass
    } else {
      for (const int dir : {1, -1}) {
        column(along(xCenter, dir, x), 1, x, y);
        column(along(xCenter, dir, x), -1, x, y);
        row(along(yCenter, dir, x), 1, x, y);
        row(along(yCenter, dir, x), -1, x, y);
      }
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
  if (byRows && x > 0 && y == x) centred_rows(y, x - 1);
}

}  // namespace
}  // namespace paint

using paint::plainPaths;
using paint::wrap;

void Gui_SetPlainPaths(bool plain) { plainPaths = plain; }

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

void Gui_SetPixel(std::uint16_t x, std::uint16_t y, std::uint16_t color) { paint::set_pixel(x, y, color); }

void Gui_Clear(std::uint16_t color) {
  const auto value = static_cast<std::uint8_t>(color & 0xFFu);
  const std::uint32_t bytes = static_cast<std::uint32_t>(Image.widthBytes) * Image.heightBytes;
  std::fill_n(Image.data, bytes, value);
}

void Gui_ClearWindows(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                      std::uint16_t color) {
  if (plainPaths)
    paint::plain_clear_windows(xStart, yStart, xEnd, yEnd, color);
  else if (xStart < xEnd && yStart < yEnd)
    paint::fill_rect(xStart, yStart, xEnd - xStart, yEnd - yStart, color);
}

void Gui_DrawBitMap(const std::uint8_t* image) {
  const std::uint32_t bytes = static_cast<std::uint32_t>(Image.widthBytes) * Image.heightBytes;
  std::copy_n(image, bytes, Image.data);
}

void Gui_Draw_Point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size, std::uint32_t style) {
  if (plainPaths)
    paint::plain_point(x, y, color, size, style);
  else
    paint::fast_point(x, y, color, size, style);
}

void Gui_Draw_Line(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                   std::uint16_t color, std::uint32_t width, std::uint32_t style) {
  if (plainPaths)
    paint::plain_line(xStart, yStart, xEnd, yEnd, color, width, style);
  else
    paint::fast_line(xStart, yStart, xEnd, yEnd, color, width, style);
}

void Gui_Draw_Rectangle(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                        std::uint16_t color, std::uint32_t fill, std::uint32_t width) {
  if (plainPaths)
    paint::plain_rectangle(xStart, yStart, xEnd, yEnd, color, fill, width);
  else
    paint::fast_rectangle(xStart, yStart, xEnd, yEnd, color, fill, width);
}

void Gui_Draw_Circle(std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius, std::uint16_t color,
                     std::uint32_t fill, std::uint32_t width) {
  if (xCenter > Image.width || yCenter > Image.height) {
    std::puts("ERR:circle center point out of screen area!\r");
    return;
  }
  if (plainPaths)
    paint::plain_circle(xCenter, yCenter, radius, color, fill, width);
  else
    paint::fast_circle(xCenter, yCenter, radius, color, fill, width);
}

void Gui_Draw_Char(std::uint16_t x, std::uint16_t y, std::uint8_t c, const FontInfo* font, std::uint16_t background,
                   std::uint16_t foreground) {
  if (x > Image.width || y > Image.height) return;
  // The tables hold glyphs for 0x20..0x7E only.
  if (c < kFontFirstChar || c > kFontLastChar) return;
  if (!plainPaths && paint::blit_glyph(*font, c, x, y, background, foreground)) return;

  const std::uint16_t width = font->width;
  const std::uint16_t height = font->height;
  const auto rowBytes = wrap(width / 8u + (width % 8u != 0 ? 1u : 0u));
  const auto glyphBytes = wrap(static_cast<std::uint32_t>(height) * rowBytes);
  const std::uint8_t* glyph = font->table + static_cast<std::uint32_t>(c - kFontFirstChar) * glyphBytes;
  paint::plain_glyph(glyph, x, y, width, height, background, foreground);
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

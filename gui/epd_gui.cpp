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

// One pixel through rotation, mirroring and both bounds checks.
inline void set_pixel(std::uint16_t x, std::uint16_t y, std::uint16_t color) {
  const GuiImage& img = Image;
  if (x >= img.width || y >= img.height) return;

  std::uint16_t bx = 0;
  std::uint16_t by = 0;
  switch (img.rotate) {
    case 0: bx = x; by = y; break;
    case 90: bx = wrap(img.memWidth - 1u - y); by = x; break;
    case 180: bx = wrap(img.memWidth - 1u - x); by = wrap(img.memHeight - 1u - y); break;
    case 270: bx = y; by = wrap(img.memHeight - 1u - x); break;
    default: return;
  }
  switch (img.mirror) {
    case 0: break;
    case 1: bx = wrap(img.memWidth - 1u - bx); break;
    case 2: by = wrap(img.memHeight - 1u - by); break;
    case 3: bx = wrap(img.memWidth - 1u - bx); by = wrap(img.memHeight - 1u - by); break;
    default: return;
  }
  if (bx >= img.memWidth || by >= img.memHeight) return;

  const std::uint32_t index = bx / 8u + static_cast<std::uint32_t>(by) * img.widthBytes;
  const auto mask = static_cast<std::uint8_t>(0x80u >> (bx % 8u));
  if (color == kInk)
    img.data[index] |= mask;
  else
    img.data[index] &= static_cast<std::uint8_t>(~mask);
}

// Calls f(t) for each t from first to last (inclusive, increasing) for which
// the wrapped coordinate base + t (dir +1) or base - t (dir -1) is below
// limit. Skipping the other values changes nothing: every test they would
// meet rejects them. This keeps huge points and circles cheap.
template <typename F>
inline void for_each_inside(std::uint16_t base, int dir, std::uint32_t first, std::uint32_t last,
                            std::uint32_t limit, F&& f) {
  if (first > last || limit == 0) return;
  if (limit >= kCoordRange) {
    for (std::uint32_t t = first; t <= last; ++t) f(t);
    return;
  }
  // The accepted t form one circular run [lo, lo + limit - 1] modulo 65,536.
  const std::uint32_t lo = dir > 0 ? (kCoordRange - base) % kCoordRange : (base + kCoordRange - (limit - 1)) % kCoordRange;
  const std::uint32_t hi = lo + limit - 1;
  auto run = [&](std::uint32_t a, std::uint32_t b) {
    a = std::max(a, first);
    b = std::min(b, last);
    for (std::uint32_t t = a; t <= b && a <= b; ++t) f(t);
  };
  if (hi >= kCoordRange) run(0, hi - kCoordRange);
  run(lo, std::min(hi, kCoordRange - 1));
}

inline void draw_point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size,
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
    for_each_inside(y0, 1, 0, last, Image.height,
                    [&](std::uint32_t j) { set_pixel(px, wrap(y0 + j), color); });
  });
}

inline void draw_line(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                      std::uint16_t color, std::uint32_t width, std::uint32_t style) {
  const std::int32_t dx = xEnd > xStart ? xEnd - xStart : xStart - xEnd;
  const std::int32_t dy = yEnd > yStart ? yEnd - yStart : yStart - yEnd;
  const int sx = xStart > xEnd ? -1 : 1;
  const int sy = yStart > yEnd ? -1 : 1;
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

void Gui_Draw_Point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size,
                    std::uint32_t style) {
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
  auto point = [&](std::uint16_t px, std::uint16_t py) { draw_point(px, py, color, width, 1); };

  // Points whose coordinate exceeds the canvas size are rejected by the
  // point's entry test, so each span visits only the values that pass it.
  const std::uint32_t xLimit = Image.width + 1u;
  const std::uint32_t yLimit = Image.height + 1u;
  auto column = [&](std::uint16_t px, int dir, std::uint32_t from, std::uint32_t to) {
    if (px > Image.width) return;
    for_each_inside(yCenter, dir, from, to, yLimit,
                    [&](std::uint32_t s) { point(px, dir > 0 ? plus(yCenter, s) : minus(yCenter, s)); });
  };
  auto row = [&](std::uint16_t py, int dir, std::uint32_t from, std::uint32_t to) {
    if (py > Image.height) return;
    for_each_inside(xCenter, dir, from, to, xLimit,
                    [&](std::uint32_t s) { point(dir > 0 ? plus(xCenter, s) : minus(xCenter, s), py); });
  };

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
}

void Gui_Draw_Char(std::uint16_t x, std::uint16_t y, std::uint8_t c, const FontInfo* font,
                   std::uint16_t background, std::uint16_t foreground) {
  if (x > Image.width || y > Image.height) return;
  // The tables hold glyphs for 0x20..0x7E only.
  if (c < kFontFirstChar || c > kFontLastChar) return;

  const std::uint16_t width = font->width;
  const std::uint16_t height = font->height;
  const auto rowBytes = wrap(width / 8u + (width % 8u != 0 ? 1u : 0u));
  const auto glyphBytes = wrap(static_cast<std::uint32_t>(height) * rowBytes);
  const std::uint8_t* p = font->table + static_cast<std::uint32_t>(c - kFontFirstChar) * glyphBytes;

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

void Gui_draw_time(std::uint16_t x, std::uint16_t y, const GuiTime* t, const FontInfo* font,
                   std::uint16_t background, std::uint16_t foreground) {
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

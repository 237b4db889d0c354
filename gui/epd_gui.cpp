// Paint library: the canvas and its operations, each with a fast path that
// writes a buffer row (or a pointer and mask) at a time, and the plain
// functions of epd_gui.h, each the same operation on the default canvas.
// Every fast path gives the pixels of the per-pixel walk in paint_plain.cpp,
// which the operations take instead while the canvas's plain paths are set.
#include "gui/epd_gui.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "gui/epd_gui_plain.h"
#include "gui/paint_canvas.h"
#include "gui/paint_circles.h"
#include "gui/paint_glyphs.h"
#include "gui/paint_lines.h"
#include "gui/paint_plain.h"

namespace epd75::paint {
namespace {

// ---------------------------------------------------------------- points

// A point's pixels as one rectangle. With style 1 it is the square of side
// 2 * size - 1 from (x - size, y - size); otherwise size x size from (x - 1, y - 1).
void fast_point(const Canvas& canvas, std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size,
                std::uint32_t style) {
  if (x > canvas.record().width || y > canvas.record().height) return;
  if (size == 0) return;
  size = std::min(size, kMaxPointSize);
  if (size == 1) {
    set_pixel(canvas, wrap(x - 1u), wrap(y - 1u), color);
    return;
  }
  const std::uint32_t side = style == 1 ? 2 * size - 1 : size;
  const std::uint32_t back = style == 1 ? size : 1;
  fill_rect(View::of(canvas), wrap(x + kCoordRange - back), wrap(y + kCoordRange - back), side, side, color);
}

// ---------------------------------------------------------------- rectangles

// The rows a horizontal line of width w at y covers, and the columns a
// vertical one at x covers: a band from c - w to c + w - 2.
struct Band {
  std::int64_t lo, hi;
};
Band band(std::int64_t c, std::uint32_t w) { return {c - w, c + w - 2}; }

void fast_rectangle(const Canvas& canvas, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd,
                    std::uint16_t yEnd, std::uint16_t color, std::uint32_t fill, std::uint32_t width) {
  const GuiImage& img = canvas.record();
  if (xStart > img.width || xEnd > img.width || yStart > img.height || yEnd > img.height) return;
  if (width == 0) return;
  const std::uint32_t w = std::min(width, kMaxPointSize);
  const View view = View::of(canvas);
  auto rect = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    fill_span_rect(view, x0, y0, x1, y1, color);
  };
  // Every position of every side passes the point's entry test, so each
  // side's points make one rectangle.
  const Band columns{band(std::min(xStart, xEnd), w).lo, band(std::max(xStart, xEnd), w).hi};
  if (fill == 1) {
    // The rows' lines from y start up to, not including, y end.
    if (yStart < yEnd) rect(columns.lo, band(yStart, w).lo, columns.hi, band(yEnd - 1, w).hi);
    return;
  }
  // The top and bottom sides span all columns; between them the left and
  // right sides are two bands of columns, or one where they meet.
  const Band top = band(std::min(yStart, yEnd), w);
  const Band bottom = band(std::max(yStart, yEnd), w);
  const Band left = band(std::min(xStart, xEnd), w);
  const Band right = band(std::max(xStart, xEnd), w);
  if (bottom.lo <= top.hi + 1) {
    rect(columns.lo, top.lo, columns.hi, bottom.hi);
    return;
  }
  rect(columns.lo, top.lo, columns.hi, top.hi);
  rect(columns.lo, bottom.lo, columns.hi, bottom.hi);
  if (right.lo <= left.hi + 1) {
    rect(columns.lo, top.hi + 1, columns.hi, bottom.lo - 1);
  } else {
    rect(left.lo, top.hi + 1, left.hi, bottom.lo - 1);
    rect(right.lo, top.hi + 1, right.hi, bottom.lo - 1);
  }
}

// ---------------------------------------------------------------- text

// One character: the entry and code tests, then the glyph's fast path or,
// where that does not apply or the plain paths are set, its walk.
void draw_glyph(const Canvas& canvas, GlyphWriter& glyphs, std::uint16_t x, std::uint16_t y, std::uint8_t c,
                const FontInfo& font, std::uint16_t background, std::uint16_t foreground) {
  if (x > canvas.record().width || y > canvas.record().height) return;
  // The tables hold glyphs for 0x20..0x7E only.
  if (c < kFontFirstChar || c > kFontLastChar) return;
  if (!canvas.plain_paths() && glyphs.write(c, x, y, background, foreground)) return;

  const std::uint16_t width = font.width;
  const std::uint16_t height = font.height;
  const auto rowBytes = wrap(width / 8u + (width % 8u != 0 ? 1u : 0u));
  const auto glyphBytes = wrap(static_cast<std::uint32_t>(height) * rowBytes);
  const std::uint8_t* glyph = font.table + static_cast<std::uint32_t>(c - kFontFirstChar) * glyphBytes;
  plain_glyph(canvas, glyph, x, y, width, height, background, foreground);
}

}  // namespace

void Canvas::init(std::uint8_t* buffer, std::uint16_t width, std::uint16_t height, std::uint16_t rotate,
                  std::uint16_t color) {
  image_.data = buffer;
  image_.memWidth = width;
  image_.memHeight = height;
  image_.color = color;
  image_.widthBytes = wrap(width / 8u + (width % 8u != 0 ? 1u : 0u));
  image_.heightBytes = height;
  image_.rotate = rotate;
  image_.mirror = 0;
  if (rotate == 0 || rotate == 180) {
    image_.width = width;
    image_.height = height;
  } else {
    image_.width = height;
    image_.height = width;
  }
}

void Canvas::set_rotation(std::uint16_t rotate) {
  if (rotate == 0 || rotate == 90 || rotate == 180 || rotate == 270) image_.rotate = rotate;
}

void Canvas::set_mirror(std::uint8_t mirror) {
  if (mirror <= 3) image_.mirror = mirror;
}

void Canvas::set_pixel(std::uint16_t x, std::uint16_t y, std::uint16_t color) {
  epd75::paint::set_pixel(*this, x, y, color);
}

void Canvas::clear(std::uint16_t color) {
  const auto value = static_cast<std::uint8_t>(color & 0xFFu);
  const std::uint32_t bytes = static_cast<std::uint32_t>(image_.widthBytes) * image_.heightBytes;
  std::fill_n(image_.data, bytes, value);
}

void Canvas::clear_window(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                          std::uint16_t color) {
  if (plain_)
    plain_clear_windows(*this, xStart, yStart, xEnd, yEnd, color);
  else if (xStart < xEnd && yStart < yEnd)
    fill_rect(View::of(*this), xStart, yStart, xEnd - xStart, yEnd - yStart, color);
}

void Canvas::draw_bitmap(const std::uint8_t* image) {
  const std::uint32_t bytes = static_cast<std::uint32_t>(image_.widthBytes) * image_.heightBytes;
  std::copy_n(image, bytes, image_.data);
}

void Canvas::draw_point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size,
                        std::uint32_t style) {
  if (plain_)
    plain_point(*this, x, y, color, size, style);
  else
    fast_point(*this, x, y, color, size, style);
}

void Canvas::draw_line(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                       std::uint16_t color, std::uint32_t width, std::uint32_t style) {
  if (plain_)
    plain_line(*this, xStart, yStart, xEnd, yEnd, color, width, style);
  else
    fast_line(*this, xStart, yStart, xEnd, yEnd, color, width, style);
}

void Canvas::draw_rectangle(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                            std::uint16_t color, std::uint32_t fill, std::uint32_t width) {
  if (plain_)
    plain_rectangle(*this, xStart, yStart, xEnd, yEnd, color, fill, width);
  else
    fast_rectangle(*this, xStart, yStart, xEnd, yEnd, color, fill, width);
}

bool Canvas::draw_circle(std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius, std::uint16_t color,
                         std::uint32_t fill, std::uint32_t width) {
  if (xCenter > image_.width || yCenter > image_.height) return false;
  if (plain_)
    plain_circle(*this, xCenter, yCenter, radius, color, fill, width);
  else
    fast_circle(*this, xCenter, yCenter, radius, color, fill, width);
  return true;
}

void Canvas::draw_char(std::uint16_t x, std::uint16_t y, std::uint8_t c, const FontInfo& font, std::uint16_t background,
                       std::uint16_t foreground) {
  GlyphWriter glyphs(*this, font);
  draw_glyph(*this, glyphs, x, y, c, font, background, foreground);
}

void Canvas::draw_string(std::uint16_t x, std::uint16_t y, const char* s, const FontInfo& font,
                         std::uint16_t background, std::uint16_t foreground) {
  if (*s == '\0') return;
  GlyphWriter glyphs(*this, font);
  std::uint16_t px = x;
  std::uint16_t py = y;
  for (; *s != '\0'; ++s) {
    if (static_cast<std::uint32_t>(px) + font.width > image_.width) {
      px = x;
      py = wrap(py + font.height);
    }
    if (static_cast<std::uint32_t>(py) + font.height > image_.height) {
      py = y;
      px = wrap(px + font.width);
    }
    draw_glyph(*this, glyphs, px, py, static_cast<std::uint8_t>(*s), font, background, foreground);
    px = wrap(px + font.width);
  }
}

void Canvas::draw_number(std::uint16_t x, std::uint16_t y, std::int32_t n, const FontInfo& font,
                         std::uint16_t background, std::uint16_t foreground) {
  if (x > image_.width || y > image_.height) return;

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

  draw_string(x, y, text.data(), font, background, foreground);
}

void Canvas::draw_time(std::uint16_t x, std::uint16_t y, const GuiTime& t, const FontInfo& font,
                       std::uint16_t background, std::uint16_t foreground) {
  constexpr std::array<std::uint8_t, 10> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const std::uint32_t w = font.width;
  // Fields of 100 or more keep their last two digits.
  const std::uint32_t hour = t.hour % 100u;
  const std::uint32_t min = t.min % 100u;
  const std::uint32_t sec = t.sec % 100u;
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
  GlyphWriter glyphs(*this, font);
  for (const Cell& cell : cells)
    draw_glyph(*this, glyphs, wrap(x + cell.column), y, cell.c, font, background, foreground);
}

}  // namespace epd75::paint

// ---------------------------------------------------------------- the plain functions

namespace {

// Constant-initialised, so that Image refers to its record before any code runs.
constinit epd75::paint::Canvas defaultCanvas;

}  // namespace

constinit GuiImage& Image = defaultCanvas.record();

void Gui_SetPlainPaths(bool plain) { defaultCanvas.set_plain_paths(plain); }

void Image_Init(std::uint8_t* image, std::uint16_t width, std::uint16_t height, std::uint16_t rotate,
                std::uint16_t color) {
  defaultCanvas.init(image, width, height, rotate, color);
}

void Gui_SelectImage(std::uint8_t* image) { defaultCanvas.select(image); }
void Gui_SetRotate(std::uint16_t rotate) { defaultCanvas.set_rotation(rotate); }
void Gui_SetMirror(std::uint8_t mirror) { defaultCanvas.set_mirror(mirror); }
void Gui_SetPixel(std::uint16_t x, std::uint16_t y, std::uint16_t color) { defaultCanvas.set_pixel(x, y, color); }
void Gui_Clear(std::uint16_t color) { defaultCanvas.clear(color); }

void Gui_ClearWindows(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                      std::uint16_t color) {
  defaultCanvas.clear_window(xStart, yStart, xEnd, yEnd, color);
}

void Gui_DrawBitMap(const std::uint8_t* image) { defaultCanvas.draw_bitmap(image); }

void Gui_Draw_Point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size, std::uint32_t style) {
  defaultCanvas.draw_point(x, y, color, size, style);
}

void Gui_Draw_Line(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                   std::uint16_t color, std::uint32_t width, std::uint32_t style) {
  defaultCanvas.draw_line(xStart, yStart, xEnd, yEnd, color, width, style);
}

void Gui_Draw_Rectangle(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                        std::uint16_t color, std::uint32_t fill, std::uint32_t width) {
  defaultCanvas.draw_rectangle(xStart, yStart, xEnd, yEnd, color, fill, width);
}

void Gui_Draw_Circle(std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius, std::uint16_t color,
                     std::uint32_t fill, std::uint32_t width) {
  if (!defaultCanvas.draw_circle(xCenter, yCenter, radius, color, fill, width))
    std::puts("ERR:circle center point out of screen area!\r");
}

void Gui_Draw_Char(std::uint16_t x, std::uint16_t y, std::uint8_t c, const FontInfo* font, std::uint16_t background,
                   std::uint16_t foreground) {
  defaultCanvas.draw_char(x, y, c, *font, background, foreground);
}

void Gui_Draw_Str(std::uint16_t x, std::uint16_t y, const char* s, const FontInfo* font, std::uint16_t background,
                  std::uint16_t foreground) {
  defaultCanvas.draw_string(x, y, s, *font, background, foreground);
}

void Gui_Draw_Num(std::uint16_t x, std::uint16_t y, std::int32_t n, const FontInfo* font, std::uint16_t background,
                  std::uint16_t foreground) {
  defaultCanvas.draw_number(x, y, n, *font, background, foreground);
}

void Gui_draw_time(std::uint16_t x, std::uint16_t y, const GuiTime* t, const FontInfo* font, std::uint16_t background,
                   std::uint16_t foreground) {
  defaultCanvas.draw_time(x, y, *t, *font, background, foreground);
}

// The per-pixel walks, written as the operations are described.
#include "gui/paint_plain.h"

#include <algorithm>

#include "gui/paint_canvas.h"

namespace epd75::paint {

// Draws windows, points, lines, rectangles, circles and glyphs one pixel at a time through
// set_pixel. Rectangles are built from lines, and lines and circles from points, so the point's
// one-pixel shift up and left and its bounds test carry into all three; windows and glyphs call
// set_pixel directly. Nothing is kept between calls except what is written to the canvas.
void plain_clear_windows(const Canvas& canvas, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd,
                         std::uint16_t yEnd, std::uint16_t color) {
  // Rows and columns at or beyond the logical bounds would all be dropped.
  const std::uint16_t yStop = std::min(yEnd, canvas.record().height);
  const std::uint16_t xStop = std::min(xEnd, canvas.record().width);
  // The end row and column are excluded, so a start at or past its stop draws nothing.
  for (std::uint16_t y = yStart; y < yStop; ++y)
    for (std::uint16_t x = xStart; x < xStop; ++x) set_pixel(canvas, x, y, color);
}

void plain_point(const Canvas& canvas, std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size,
                 std::uint32_t style) {
  // A coordinate equal to the width or height passes, because at size 1 the pixel drawn is (x - 1,
  // y - 1), still on the canvas. Anything further out drops the whole point, even if part of a
  // large one would reach inside.
  if (x > canvas.record().width || y > canvas.record().height) return;
  if (size == 0) return;
  // Without the cap, size 16385 would give a side of 32769, which turns negative in 16 bits and
  // draws nothing.
  size = std::min(size, kMaxPointSize);
  if (style == 1) {
    // Offsets run from -size to size - 2, a square centred on (x - 1, y - 1): size 2 covers x - 2
    // to x. At x = 0 the offset -1 wraps to 65535, which lies beyond the bounds.
    const auto side = static_cast<std::int16_t>(2 * size - 1);
    for (std::int16_t i = 0; i < side; ++i)
      for (std::int16_t j = 0; j < side; ++j) set_pixel(canvas, wrap(x + i - size), wrap(y + j - size), color);
    return;
  }
  // Here size is the full side, with offsets from -1 to size - 2.
  const auto side = static_cast<std::int16_t>(size);
  for (std::int16_t i = 0; i < side; ++i)
    for (std::int16_t j = 0; j < side; ++j) set_pixel(canvas, wrap(x + i - 1u), wrap(y + j - 1u), color);
}

void plain_line(const Canvas& canvas, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd,
                std::uint16_t yEnd, std::uint16_t color, std::uint32_t width, std::uint32_t style) {
  const std::int32_t dx = xEnd > xStart ? xEnd - xStart : xStart - xEnd;
  const std::int32_t dy = yEnd > yStart ? yEnd - yStart : yStart - yEnd;
  const int sx = xStart > xEnd ? -1 : 1;
  const int sy = yStart > yEnd ? -1 : 1;
  std::int32_t err = dx - dy;
  std::uint16_t x = xStart;
  std::uint16_t y = yStart;
  for (std::uint32_t step = 1;; ++step) {
    // Counting starts at 1, so a dotted line draws its 3rd, 6th and 9th positions and not its
    // start. Other styles walk without drawing.
    if (style == 0 || (style == 1 && step % 3 == 0)) plain_point(canvas, x, y, color, width, 1);
    if (x == xEnd && y == yEnd) break;
    // Both tests must use this value from before either update, so one step can move diagonally.
    // From (0,0) to (3,1), err starts at 2 and the walk visits (0,0), (1,0), (2,1), (3,1).
    const std::int32_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x = wrap(x + sx);
    }
    if (e2 <= dx) {
      err += dx;
      y = wrap(y + sy);
    }
  }
}

void plain_rectangle(const Canvas& canvas, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd,
                     std::uint16_t yEnd, std::uint16_t color, std::uint32_t fill, std::uint32_t width) {
  const GuiImage& img = canvas.record();
  if (xStart > img.width || xEnd > img.width || yStart > img.height || yEnd > img.height) return;
  if (fill == 1) {
    // Each line includes xEnd, but the row yEnd is left out, so equal or reversed rows fill
    // nothing.
    for (std::uint16_t y = yStart; y < yEnd; ++y) plain_line(canvas, xStart, y, xEnd, y, color, width, 0);
    return;
  }
  plain_line(canvas, xStart, yStart, xEnd, yStart, color, width, 0);
  plain_line(canvas, xStart, yStart, xStart, yEnd, color, width, 0);
  plain_line(canvas, xEnd, yStart, xEnd, yEnd, color, width, 0);
  plain_line(canvas, xStart, yEnd, xEnd, yEnd, color, width, 0);
}

void plain_circle(const Canvas& canvas, std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius,
                  std::uint16_t color, std::uint32_t fill, std::uint32_t width) {
  auto point = [&](std::uint32_t px, std::uint32_t py) { plain_point(canvas, wrap(px), wrap(py), color, width, 1); };
  const std::uint32_t xc = xCenter;
  const std::uint32_t yc = yCenter;
  // Offsets are subtracted modulo 65,536; the span counter is 32-bit so that
  // a radius of 65,535 ends its spans.
  auto minus = [](std::uint32_t c, std::uint32_t v) { return c + kCoordRange - v; };
  std::uint32_t x = 0;
  std::uint32_t y = radius;
  std::int32_t d = 1 - static_cast<std::int32_t>(radius);
  // The eight points the offsets (u, v) stand for in the circle's octants, in the walk's order.
  auto octants = [&](std::uint32_t u, std::uint32_t v) {
    point(xc + u, yc + v);
    point(xc + v, yc + u);
    point(minus(xc, u), yc + v);
    point(minus(xc, v), yc + u);
    point(minus(xc, u), minus(yc, v));
    point(minus(xc, v), minus(yc, u));
    point(xc + u, minus(yc, v));
    point(xc + v, minus(yc, u));
  };
  // Stops once the octants meet, so radius 0 draws nothing.
  while (y > x) {
    if (fill == 0) {
      octants(x, y);
    } else if (fill == 1) {
      // Joins the arc to the diagonal; the octants mirror each span to fill the disc.
      for (std::uint32_t s = x; s <= y; ++s) octants(x, s);
    }
    // A negative d keeps y; otherwise y steps inward. Radius 3 starts at d = -2 and visits (0,3),
    // then (1,3).
    if (d < 0) {
      d += 2 * static_cast<std::int32_t>(x) + 3;
    } else {
      d += 2 * (static_cast<std::int32_t>(x) - static_cast<std::int32_t>(y)) + 5;
      --y;
    }
    ++x;
  }
}

void plain_glyph(const Canvas& canvas, const std::uint8_t* glyph, std::uint16_t x, std::uint16_t y, std::uint32_t width,
                 std::uint32_t height, std::uint16_t background, std::uint16_t foreground) {
  const std::uint8_t* p = glyph;
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint16_t py = wrap(y + r);
    for (std::uint32_t k = 0; k < width; ++k) {
      const bool ink = (*p & (0x80u >> (k % 8u))) != 0;
      const std::uint16_t px = wrap(x + k);
      if (ink)
        set_pixel(canvas, px, py, foreground);
      else if (background != 0)
        set_pixel(canvas, px, py, background);
      if (k % 8u == 7) ++p;
    }
    // Rows start on a whole byte: width 11 uses two bytes a row, while width 16 has already moved
    // past its second.
    if (width % 8u != 0) ++p;
  }
}

}  // namespace epd75::paint

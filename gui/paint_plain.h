// The per-pixel walks: every shape and glyph composed exactly as described
// (a rectangle of lines, a line and a circle of points, a point and a glyph
// of single pixels through set_pixel). They are the reference the fast paths
// are tested against, and the path every operation of a canvas takes while
// its plain paths are set.
#pragma once

#include <cstdint>

#include "gui/canvas.h"

namespace epd75::paint {

// Point sizes and line widths above this count as this; the largest side
// 2 * size - 1 fits the signed 16-bit counters of the point walk.
constexpr std::uint32_t kMaxPointSize = 16384;
static_assert(2 * kMaxPointSize - 1 <= 32767);

void plain_clear_windows(const Canvas& canvas, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd,
                         std::uint16_t yEnd, std::uint16_t color);
void plain_point(const Canvas& canvas, std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size,
                 std::uint32_t style);
void plain_line(const Canvas& canvas, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd,
                std::uint16_t yEnd, std::uint16_t color, std::uint32_t width, std::uint32_t style);
void plain_rectangle(const Canvas& canvas, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd,
                     std::uint16_t yEnd, std::uint16_t color, std::uint32_t fill, std::uint32_t width);
// The circle after its centre test.
void plain_circle(const Canvas& canvas, std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius,
                  std::uint16_t color, std::uint32_t fill, std::uint32_t width);
// The glyph walk of a character whose entry and code tests passed.
void plain_glyph(const Canvas& canvas, const std::uint8_t* glyph, std::uint16_t x, std::uint16_t y, std::uint32_t width,
                 std::uint32_t height, std::uint16_t background, std::uint16_t foreground);

}  // namespace epd75::paint

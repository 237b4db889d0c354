// Resampling for the picture import: area averaging where a picture shrinks,
// bilinear interpolation where it grows, each axis on its own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "epd75/picture.h"

namespace epd75 {

using Rgb = std::array<std::uint8_t, 3>;

// 8-bit RGB, row by row, 3 bytes a pixel.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// A part of a picture in its pixel coordinates; the edges may fall inside
// pixels (a picture cropped to cover the panel).
struct Region {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The region resampled to width x height, each pixel's alpha composited over
// `background` first.
RgbImage resample(const Picture& picture, const Region& region, int width, int height, Rgb background);

}  // namespace epd75

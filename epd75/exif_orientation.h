// The orientation a camera records in a JPEG's Exif block, and the turn or
// mirror that shows the picture upright.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace epd75 {

// The Exif orientation (1 to 8) in the payload of an APP1 marker, or 1
// (as stored) when the marker is no Exif block, has no orientation, or is
// damaged: a bad offset or count never reads past the payload.
int exif_orientation(std::span<const std::uint8_t> app1);

// Where each stored pixel goes for orientation `o` of a width x height
// picture: pixel (x, y) lands at first + x * step_x + y * step_y of the
// upright picture, counted in pixels, which is `upright_width` wide.
struct OrientedPlacement {
  int upright_width = 0;
  int upright_height = 0;
  std::ptrdiff_t first = 0;
  std::ptrdiff_t step_x = 1;
  std::ptrdiff_t step_y = 0;
};
OrientedPlacement oriented_placement(int orientation, int width, int height);

}  // namespace epd75

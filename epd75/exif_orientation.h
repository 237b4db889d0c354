// The orientation a camera records in a JPEG's Exif block, and the eight
// ways of laying a picture on the grid (quarter turns and mirrors) that the
// import composes: the Exif orientation, the import's rotation and a frame's
// drawing rotation and mirror.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace epd75 {

// True when an APP1 marker's payload is an Exif block ("Exif\0\0").
bool is_exif(std::span<const std::uint8_t> app1);

// The Exif orientation (1 to 8) in the payload of an APP1 marker, or 1
// (as stored) when the marker is no Exif block, has no orientation, or is
// damaged: a bad offset or count never reads past the payload.
int exif_orientation(std::span<const std::uint8_t> app1);

// A pixel (x, y) of a w x h picture goes to (y, x) when `transpose` (the
// result is h x w), then is mirrored left to right (flip_x) and top to
// bottom (flip_y) within the result.
struct Orientation {
  bool transpose = false;
  bool flip_x = false;
  bool flip_y = false;

  // What shows a picture stored with Exif orientation 1 to 8 upright.
  static Orientation from_exif(int orientation);
  // A clockwise turn by 0, 90, 180 or 270 degrees.
  static Orientation clockwise(int degrees);
  // This one, then `next`.
  Orientation then(const Orientation& next) const;
  // The way back.
  Orientation inverse() const;

  struct Point {
    int x, y;
  };
  // Where pixel (x, y) of a width x height picture lands.
  Point map(int x, int y, int width, int height) const {
    Point p = transpose ? Point{y, x} : Point{x, y};
    const int w = transpose ? height : width, h = transpose ? width : height;
    if (flip_x) p.x = w - 1 - p.x;
    if (flip_y) p.y = h - 1 - p.y;
    return p;
  }
  bool operator==(const Orientation&) const = default;
};

}  // namespace epd75

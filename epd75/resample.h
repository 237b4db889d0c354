// Resampling for the picture import: area averaging where a picture shrinks,
// bilinear interpolation where it grows, each axis on its own. The picture
// comes in a row at a time, straight from its decoder, so that no more than
// a few of its rows are held at once.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "epd75/picture.h"

namespace epd75 {

using Rgb = std::array<std::uint8_t, 3>;

// An ink as the screen shows it (the virtual board's colours).
inline Rgb rgb_of(Color c) {
  switch (c) {
    case Color::white: return EPD_RGB_WHITE;
    case Color::black: return EPD_RGB_BLACK;
    case Color::red: return EPD_RGB_RED;
  }
  return EPD_RGB_WHITE;
}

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

// Resamples `region` of an in_width x in_height picture to out_width x
// out_height. Colours are averaged weighted by their alpha (premultiplied),
// so that transparent pixels lend no colour to their neighbours; an opaque
// picture skips the alpha. Memory: the output, and a row of floats for each
// output row that is still being summed (two or three when shrinking).
class Resampler {
 public:
  Resampler(int in_width, int in_height, const Region& region, int out_width, int out_height, bool opaque);

  // The next row of the picture, from row 0 on: in_width pixels of RGBA.
  void push(const std::uint8_t* rgba);
  // The result, once the rows the region reaches are in: RGBA, its alpha
  // not premultiplied.
  Picture take() { return std::move(out_); }

 private:
  template <int Channels>
  void across(const std::uint8_t* rgba);
  void finish_row(int i);

  struct Tap {
    int row;  // the output row a picture row feeds
    float weight;
  };
  int in_width_, channels_;
  int next_row_ = 0;
  std::vector<int> first_, count_;  // across: the first picture pixel of each output pixel, and how many
  std::vector<float> weights_;      // across: count_[x] weights each, output pixel after output pixel
  std::vector<int> weights_at_;
  std::vector<std::vector<Tap>> feeds_;  // down: what each picture row from row_lo_ on feeds
  std::vector<int> last_row_;            // down: the last picture row each output row takes
  int row_lo_ = 0;
  int open_rows_ = 1;        // output rows summed at once: the slots of `sums_`
  std::vector<float> line_;  // a picture row resampled across
  std::vector<float> sums_;  // open_rows_ rows of out_width * channels_
  Picture out_;
};

}  // namespace epd75

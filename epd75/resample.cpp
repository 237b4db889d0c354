#include "epd75/resample.h"

#include <algorithm>
#include <cmath>

namespace epd75 {
namespace {

// For each output pixel along one axis, the input pixels it takes and their
// weights (summing to 1).
struct Taps {
  std::vector<int> first;   // the first input pixel
  std::vector<int> offset;  // where its weights start in `weights`
  std::vector<int> count;   // how many
  std::vector<float> weights;
};

// The output pixel i covers [start + i / scale, start + (i + 1) / scale) of
// the input. Shrinking, each input pixel weighs by how much of it that span
// covers (area averaging). Growing, the two input pixels nearest the span's
// centre weigh by closeness (bilinear); the edge pixels repeat outward.
Taps taps_for(int out_size, double start, double end, int in_size) {
  Taps t;
  const double scale = out_size / (end - start);
  for (int i = 0; i < out_size; ++i) {
    t.offset.push_back(static_cast<int>(t.weights.size()));
    if (scale <= 1.0) {
      const double lo = std::clamp(start + i / scale, 0.0, static_cast<double>(in_size));
      const double hi = std::clamp(start + (i + 1) / scale, lo, static_cast<double>(in_size));
      const int j0 = std::min(static_cast<int>(std::floor(lo)), in_size - 1);
      const int j1 = std::max(j0 + 1, static_cast<int>(std::ceil(hi)));
      double total = 0;
      const std::size_t at = t.weights.size();
      for (int j = j0; j < j1; ++j) {
        const double w = std::max(0.0, std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j)));
        t.weights.push_back(static_cast<float>(w));
        total += w;
      }
      if (total <= 0) {  // a span thinner than rounding: the pixel it lies in
        t.weights[at] = 1;
        total = 1;
      }
      for (std::size_t k = at; k < t.weights.size(); ++k) t.weights[k] = static_cast<float>(t.weights[k] / total);
      t.first.push_back(j0);
      t.count.push_back(j1 - j0);
    } else {
      const double centre = std::clamp(start + (i + 0.5) / scale - 0.5, 0.0, in_size - 1.0);
      const int j0 = std::min(static_cast<int>(centre), in_size - 1);
      const float frac = static_cast<float>(centre - j0);
      t.first.push_back(j0);
      if (j0 + 1 < in_size && frac > 0) {
        t.weights.insert(t.weights.end(), {1 - frac, frac});
        t.count.push_back(2);
      } else {
        t.weights.push_back(1);
        t.count.push_back(1);
      }
    }
  }
  return t;
}

// One input row as opaque RGBA: as it is, or composited over the background.
const std::uint8_t* opaque_row(const Picture& p, int y, bool opaque, const Rgb& bg,
                               std::vector<std::uint8_t>& scratch) {
  const std::uint8_t* row = p.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) * 4;
  if (opaque) return row;
  scratch.resize(static_cast<std::size_t>(p.width) * 4);
  for (int x = 0; x < p.width; ++x) {
    const std::uint8_t* s = row + 4 * x;
    std::uint8_t* d = scratch.data() + 4 * x;
    const int a = s[3];
    for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + bg[c] * (255 - a) + 127) / 255);
    d[3] = 255;
  }
  return scratch.data();
}

}  // namespace

RgbImage resample(const Picture& picture, const Region& region, int width, int height, Rgb background) {
  const Taps across = taps_for(width, region.x0, region.x1, picture.width);
  const Taps down = taps_for(height, region.y0, region.y1, picture.height);
  const int row_lo = down.first.front();
  const int row_hi = down.first.back() + down.count.back();
  bool opaque = true;
  for (std::size_t i = 3; i < picture.rgba.size() && opaque; i += 4) opaque = picture.rgba[i] == 255;

  // Across first, for the input rows the downward taps reach.
  const std::size_t out_row = static_cast<std::size_t>(width) * 3;
  std::vector<float> mid(out_row * static_cast<std::size_t>(row_hi - row_lo));
  std::vector<std::uint8_t> scratch;
  for (int y = row_lo; y < row_hi; ++y) {
    const std::uint8_t* in = opaque_row(picture, y, opaque, background, scratch);
    float* out = mid.data() + out_row * static_cast<std::size_t>(y - row_lo);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = in + 4 * across.first[x];
      const float* w = across.weights.data() + across.offset[x];
      float r = 0, g = 0, b = 0;
      for (int k = 0; k < across.count[x]; ++k, p += 4) {
        r += w[k] * static_cast<float>(p[0]);
        g += w[k] * static_cast<float>(p[1]);
        b += w[k] * static_cast<float>(p[2]);
      }
      out[3 * x] = r;
      out[3 * x + 1] = g;
      out[3 * x + 2] = b;
    }
  }

  // Then down, a whole row at a time.
  RgbImage result{width, height, std::vector<std::uint8_t>(out_row * static_cast<std::size_t>(height))};
  std::vector<float> sum(out_row);
  for (int y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* weights = down.weights.data() + down.offset[y];
    for (int k = 0; k < down.count[y]; ++k) {
      const float w = weights[k];
      const float* in = mid.data() + out_row * static_cast<std::size_t>(down.first[y] + k - row_lo);
      for (std::size_t i = 0; i < out_row; ++i) sum[i] += w * in[i];
    }
    std::uint8_t* out = result.rgb.data() + out_row * static_cast<std::size_t>(y);
    for (std::size_t i = 0; i < out_row; ++i)
      out[i] = static_cast<std::uint8_t>(std::clamp(sum[i] + 0.5f, 0.0f, 255.0f));
  }
  return result;
}

}  // namespace epd75

/*
 * Resizes a region of an RGBA picture that arrives one row at a time, so the input is never held
 * whole. The constructor works out the weights for both axes and turns the vertical ones round,
 * listing for each input row the output rows it feeds. Each push resamples its row across into
 * line_, adds that to the running sums of those output rows, and has finish_row write out each one
 * whose last input row has come. Rows must be pushed once each, from the top, because their
 * position is only counted.
 */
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
  // Output pixels per input pixel; needs end > start.
  const double scale = out_size / (end - start);
  for (int i = 0; i < out_size; ++i) {
    t.offset.push_back(static_cast<int>(t.weights.size()));
    if (scale <= 1.0) {
      // Shrinking 10 pixels to 4, output pixel 1 covers [2.5, 5): input pixels 2, 3 and 4 are
      // covered by 0.5, 1 and 1, which become weights 0.2, 0.4 and 0.4. Parts of a span outside
      // the input are cut off, and the rest still sums to 1.
      const double lo = std::clamp(start + i / scale, 0.0, static_cast<double>(in_size));
      const double hi = std::clamp(start + (i + 1) / scale, lo, static_cast<double>(in_size));
      const int j0 = std::min(static_cast<int>(std::floor(lo)), in_size - 1);
      const int j1 = std::max(j0 + 1, std::min(static_cast<int>(std::ceil(hi)), in_size));
      double total = 0;
      const std::size_t at = t.weights.size();
      for (int j = j0; j < j1; ++j) {
        const double w = std::max(0.0, std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j)));
        t.weights.push_back(static_cast<float>(w));
        total += w;
      }
      // A span wholly outside the input is clamped to no length and also lands here, taking the
      // edge pixel.
      if (total <= 0) {  // a span thinner than rounding: the pixel it lies in
        t.weights[at] = 1;
        total = 1;
      }
      for (std::size_t k = at; k < t.weights.size(); ++k) t.weights[k] = static_cast<float>(t.weights[k] / total);
      t.first.push_back(j0);
      t.count.push_back(j1 - j0);
    } else {
      // The last 0.5 is there because input pixel j has its centre at j + 0.5. Growing 2 pixels to
      // 4, output pixel 1 gives 1.5 / 2 - 0.5 = 0.25: 0.75 of pixel 0 and 0.25 of pixel 1.
      const double centre = std::clamp(start + (i + 0.5) / scale - 0.5, 0.0, in_size - 1.0);
      const int j0 = std::min(static_cast<int>(centre), in_size - 1);
      const float frac = static_cast<float>(centre - j0);
      t.first.push_back(j0);
      // On the last input pixel a second tap would read past the row.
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

}  // namespace

Resampler::Resampler(int in_width, int in_height, const Region& region, int out_width, int out_height, bool opaque)
    : in_width_(in_width), channels_(opaque ? 3 : 4), out_{out_width, out_height, {}} {
  if (in_width <= 0 || in_height <= 0 || out_width <= 0 || out_height <= 0) throw Error("resampling an empty picture");
  const Taps across = taps_for(out_width, region.x0, region.x1, in_width);
  first_ = across.first;
  count_ = across.count;
  weights_ = across.weights;
  weights_at_ = across.offset;
  const Taps down = taps_for(out_height, region.y0, region.y1, in_height);
  // Spans move down with i, so the first and last output rows bound the input rows needed; push
  // skips the others.
  row_lo_ = down.first.front();
  const int row_hi = down.first.back() + down.count.back();
  feeds_.resize(static_cast<std::size_t>(row_hi - row_lo_));
  for (int i = 0; i < out_height; ++i) {
    const auto at = static_cast<std::size_t>(i);
    for (int k = 0; k < down.count[at]; ++k) {
      const int row = down.first[at] + k - row_lo_, weight = down.offset[at] + k;
      feeds_[static_cast<std::size_t>(row)].push_back({i, down.weights[static_cast<std::size_t>(weight)]});
    }
    last_row_.push_back(down.first[at] + down.count[at] - 1);
  }
  // Output rows i..j are summed at once when row j starts before row i ends.
  for (int i = 0, j = 0; i < out_height; ++i) {
    // With 3 input rows shrunk to 2, both output rows use input row 1, so two sums are open at
    // once. j never moves back, as neither first nor last rows decrease.
    while (j + 1 < out_height && down.first[static_cast<std::size_t>(j) + 1] <= last_row_[static_cast<std::size_t>(i)])
      ++j;
    open_rows_ = std::max(open_rows_, j - i + 1);
  }
  const std::size_t row_floats = static_cast<std::size_t>(out_width) * static_cast<std::size_t>(channels_);
  line_.assign(row_floats, 0);
  // Open output rows are consecutive, so row i can use slot i % open_rows_ without meeting another
  // open one.
  sums_.assign(row_floats * static_cast<std::size_t>(open_rows_), 0);
  // The 255 serves as the alpha of opaque pictures, for which finish_row writes three bytes a
  // pixel.
  out_.rgba.assign(static_cast<std::size_t>(out_width) * static_cast<std::size_t>(out_height) * 4, 255);
}

template <int Channels>
void Resampler::across(const std::uint8_t* rgba) {
  float* out = line_.data();
  for (std::size_t x = 0; x < first_.size(); ++x, out += Channels) {
    const std::uint8_t* p = rgba + 4 * static_cast<std::size_t>(first_[x]);
    const float* w = weights_.data() + weights_at_[x];
    float sum[Channels] = {};
    for (int k = 0; k < count_[x]; ++k, p += 4) {
      if constexpr (Channels == 3) {
        for (int c = 0; c < 3; ++c) sum[c] += w[k] * static_cast<float>(p[c]);
      } else {
        // Colours are weighted by alpha so that transparent pixels don't tint their neighbours:
        // opaque red and transparent green, half each, stay pure red at alpha 128 once finish_row
        // has divided.
        const float alpha = w[k] * static_cast<float>(p[3]);
        for (int c = 0; c < 3; ++c) sum[c] += alpha * static_cast<float>(p[c]);
        sum[3] += alpha;
      }
    }
    for (int c = 0; c < Channels; ++c) out[c] = sum[c];
  }
}

void Resampler::push(const std::uint8_t* rgba) {
  // Counted before the test below, so that skipped rows still advance the position.
  const int y = next_row_++;
  if (y < row_lo_ || y - row_lo_ >= static_cast<int>(feeds_.size())) return;
  if (channels_ == 3) {
    across<3>(rgba);
  } else {
    across<4>(rgba);
  }
  const std::size_t row_floats = line_.size();
  for (const Tap& tap : feeds_[static_cast<std::size_t>(y - row_lo_)]) {
    float* sum = sums_.data() + row_floats * static_cast<std::size_t>(tap.row % open_rows_);
    for (std::size_t i = 0; i < row_floats; ++i) sum[i] += tap.weight * line_[i];
    if (last_row_[static_cast<std::size_t>(tap.row)] == y) finish_row(tap.row);
  }
}

void Resampler::finish_row(int i) {
  const std::size_t row_floats = line_.size();
  float* sum = sums_.data() + row_floats * static_cast<std::size_t>(i % open_rows_);
  std::uint8_t* out = out_.rgba.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(out_.width) * 4;
  // Adding 0.5 rounds to the nearest value; the clamp keeps rounding errors in the sums from
  // leaving the byte's range.
  const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
  for (int x = 0; x < out_.width; ++x, out += 4) {
    const float* s = sum + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels_);
    if (channels_ == 3) {
      out[0] = byte(s[0]), out[1] = byte(s[1]), out[2] = byte(s[2]);
    } else {
      const float alpha = s[3];
      // Undoes the weighting by alpha done in across; a pixel with no alpha at all becomes 0 in
      // all four bytes.
      const float to_straight = alpha > 0 ? 1 / alpha : 0;
      out[0] = byte(s[0] * to_straight), out[1] = byte(s[1] * to_straight), out[2] = byte(s[2] * to_straight);
      out[3] = byte(alpha);
    }
  }
  // The slot passes to output row i + open_rows_, whose sum must start from zero.
  std::fill(sum, sum + row_floats, 0.0f);
}

}  // namespace epd75

// Floyd-Steinberg error diffusion over pixels of up to three 8-bit values,
// to a few levels, rows side by side in the lanes of a vector: epd-image's
// palette conversions and the picture import's Floyd-Steinberg.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// On x86-64 the diffusion is built twice, and the one for the processor
// chosen as the program loads: with SSE4.1 a vector of 32-bit numbers is
// multiplied in one instruction, without it in six. The same results either way.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define EPD75_DIFFUSION_CLONES __attribute__((target_clones("sse4.1", "default")))
#else
#define EPD75_DIFFUSION_CLONES
#endif

namespace epd75::diffusion {

// Every error in row y of a diffusion lies within 459 (y + 1) of 0: with
// values and levels in 0..255, a pixel's error is at most 255, plus the 7/16
// of its left neighbour's, plus the 9/16 (and under 3 of rounding) that the
// row above passes down. So a value stays within that and 255, and a score
// |L|^2 - |L0|^2 - 2 (L - L0).v within 3 * 255^2 + 6 * 255 |v|.
constexpr std::int64_t score_bound(std::int64_t rows) { return 3 * 255 * 255 + 6 * 255 * (459 * rows + 255); }

// Pictures up to this many rows are diffused in 32-bit numbers, taller ones
// in 64-bit numbers: the same results either way.
constexpr int kNarrowRows = 3000;
static_assert(score_bound(kNarrowRows) <= std::numeric_limits<std::int32_t>::max());

// With Skips, a pixel whose number has this bit set is skipped: it passes
// no error on, what reaches it is dropped, and its level is to be ignored.
// (Without, the bit is not read: it may hold a fourth byte, alpha.)
inline constexpr int kKeptBit = 24;

// Rows diffused together, a number of each side by side in the lanes of a
// vector (GCC and Clang vector extensions).
constexpr std::size_t kBandRows = 4;
template <class Value>
struct Band;
template <>
struct Band<std::int32_t> {
  using Lanes = std::int32_t __attribute__((vector_size(kBandRows * sizeof(std::int32_t))));
};
template <>
struct Band<std::int64_t> {
  using Lanes = std::int64_t __attribute__((vector_size(kBandRows * sizeof(std::int64_t))));
};

// A pixel's values 0..255 in one number, channel c in bits 8c to 8c + 7 (the
// bits past its last channel are not read, but kKeptBit with Skips).
inline std::uint32_t channel_bytes(std::uint32_t c0, std::uint32_t c1 = 0, std::uint32_t c2 = 0) {
  return c0 | c1 << 8 | c2 << 16;
}

// The same of four bytes in memory, byte c as channel c.
inline std::uint32_t channel_bytes(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// Floyd-Steinberg error diffusion (or the nearest level alone) over pixels of
// `Channels` values, with `Count` levels.
//
// A pixel waits on its left neighbour (7/16 of its error) and on three pixels
// of the row above, so a row can follow the one above two pixels behind. The
// rows are diffused kBandRows at a time, a row to a lane: at step t, lane k
// works on pixel t - 2k of its row. At pixel x a lane completes what it passes
// down for pixel x - 1, which the lane below takes at the next step, just when
// it reaches that pixel; the last lane's waits in a buffer for the next band's
// first lane. Each lane computes exactly what a walk along its row alone would.
template <class Value, std::size_t Channels, std::size_t Count, bool Skips = false>
class Diffusion {
  static_assert(Channels <= 3);

 public:
  using Levels = std::array<std::array<int, Channels>, Count>;

  Diffusion(const Levels& levels, int width, int height)
      : width_(static_cast<std::size_t>(width)),
        height_(static_cast<std::size_t>(height)),
        steps_(width_ + 2 * kBandRows - 1),
        pixels_(steps_ * kBandRows, 0),
        chosen_(steps_ * kBandRows, 0),
        handed_down_((steps_ + 2 * kBandRows) * Channels, 0) {
    // The nearest level to v is the one of least |L|^2 - 2 L.v (|v - L|^2
    // less |v|^2), here less level 0's: found exactly in whole numbers.
    for (std::size_t i = 0; i < Count; ++i) {
      for (std::size_t c = 0; c < Channels; ++c) {
        const Value level = levels[i][c], first = levels[0][c];
        offsets_[i] += level * level - first * first;
        weights_[i][c] = -2 * (level - first);
        apart_[i][c] = level - first;
      }
    }
    for (std::size_t c = 0; c < Channels; ++c) first_[c] = levels[0][c];
  }

  // Diffuses the picture band by band into `index`: `fill_row(y, put)` calls
  // put(x, channel_bytes(...)) for each pixel of row y.
  template <class FillRow>
  void run(FillRow fill_row, std::uint8_t* index, bool dither) {
    for (std::size_t y = 0; y < height_; y += kBandRows) {
      const std::size_t rows = std::min(kBandRows, height_ - y);
      for (std::size_t k = 0; k < rows; ++k) {
        Value* pixels = &pixels_[2 * k * kBandRows + k];  // lane k from step 2k on
        fill_row(y + k, [&](std::size_t x, std::uint32_t pixel) { pixels[x * kBandRows] = static_cast<Value>(pixel); });
      }
      diffuse_band(rows, dither);
      for (std::size_t k = 0; k < rows; ++k) {
        const Value* chosen = &chosen_[2 * k * kBandRows + k];
        std::uint8_t* out = index + (y + k) * width_;
#pragma GCC unroll 4
        for (std::size_t x = 0; x < width_; ++x) out[x] = static_cast<std::uint8_t>(chosen[x * kBandRows]);
      }
    }
  }

 private:
  using Lanes = typename Band<Value>::Lanes;

  // Vectors to and from the buffers, which need not be aligned for them.
  static void read(Lanes& lanes, const Value* from) { std::memcpy(&lanes, from, sizeof lanes); }
  static void write(Value* to, const Lanes& lanes) { std::memcpy(to, &lanes, sizeof lanes); }

  EPD75_DIFFUSION_CLONES void diffuse_band(std::size_t rows, bool dither) {
    static_assert(kBandRows == 4, "the move from lane to lane below names four lanes");
    Lanes lane{};
    for (std::size_t k = 0; k < kBandRows; ++k) lane[k] = static_cast<Value>(k);
    const Lanes used = dither ? lane < static_cast<Value>(rows) : Lanes{};  // the lanes that pass errors on
    const Value width = static_cast<Value>(width_);
    Lanes x = -2 * lane;
    std::array<Lanes, Channels> right{}, under_left{}, under{}, passed{};
    for (std::size_t t = 0; t < steps_; ++t, x += 1) {
      Lanes pixel;
      read(pixel, &pixels_[t * kBandRows]);
      // What the band above's last lane passed down for lane 0's pixel: it did
      // so at step t + 2 kBandRows - 1 of that band.
      const Value* band_above = &handed_down_[(t + 2 * kBandRows - 1) * Channels];
      std::array<Lanes, Channels> v;
#pragma GCC unroll 4
      for (std::size_t c = 0; c < Channels; ++c) {
        // What each lane above passed down a step ago, moved a lane on.
        const Lanes above = __builtin_shufflevector(passed[c], Lanes{}, 4, 0, 1, 2) + Lanes{band_above[c]};
        v[c] = ((pixel >> (8 * c)) & 0xFF) + above + right[c];
      }
      // The nearest level: the least score, the first of equals winning.
      Lanes least{}, best{};
      std::array<Lanes, Count> chose{};  // all ones in the lanes that chose level i
#pragma GCC unroll 4
      for (std::size_t i = 1; i < Count; ++i) {
        Lanes score = Lanes{} + offsets_[i];
#pragma GCC unroll 4
        for (std::size_t c = 0; c < Channels; ++c) score += weights_[i][c] * v[c];
        const Lanes closer = score < least;
        least = closer ? score : least;
        best = closer ? static_cast<Value>(i) : best;
#pragma GCC unroll 4
        for (std::size_t j = 1; j < i; ++j) chose[j] &= ~closer;
        chose[i] = closer;
      }
      write(&chosen_[t * kBandRows], best);
      // Outside the picture, and from a skipped pixel, there is no error to
      // pass on.
      Lanes pass = used & (x >= 0) & (x < width);
      if constexpr (Skips) pass &= ((pixel >> kKeptBit) & 1) == 0;
#pragma GCC unroll 4
      for (std::size_t c = 0; c < Channels; ++c) {
        Lanes error = v[c] - first_[c];
#pragma GCC unroll 4
        for (std::size_t i = 1; i < Count; ++i) error -= chose[i] & apart_[i][c];
        error &= pass;
        // Sixteenths of the error rounded toward 0, as integer division rounds.
        const Lanes toward_zero = (error >> (8 * sizeof(Value) - 1)) & 15;
        right[c] = (error * 7 + toward_zero) >> 4;
        const Lanes below_left = (error * 3 + toward_zero) >> 4;
        const Lanes below_here = (error * 5 + toward_zero) >> 4;
        passed[c] = under_left[c] + below_left;  // final now, for pixel x - 1 of the row below
        under_left[c] = under[c] + below_here;
        under[c] = error - right[c] - below_left - below_here;  // below right
        handed_down_[t * Channels + c] = passed[c][kBandRows - 1];
      }
    }
  }

  std::size_t width_, height_, steps_;
  std::array<Value, Count> offsets_{};
  std::array<std::array<Value, Channels>, Count> weights_{};
  std::array<std::array<Value, Channels>, Count> apart_{};  // each level less level 0
  std::array<Value, Channels> first_{};
  // kBandRows numbers a step: lane k's pixel t - 2k and its level.
  std::vector<Value> pixels_, chosen_;
  std::vector<Value> handed_down_;  // Channels numbers a step: what the last lane passed down
};

}  // namespace epd75::diffusion

#include "epd75/colour_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace epd75 {
namespace {

// sRGB to XYZ, each row divided by the D65 white's component, so that
// white is (1, 1, 1).
constexpr double kToXyz[3][3] = {
    {0.4124564 / 0.95047, 0.3575761 / 0.95047, 0.1804375 / 0.95047},
    {0.2126729, 0.7151522, 0.0721750},
    {0.0193339 / 1.08883, 0.1191920 / 1.08883, 0.9503041 / 1.08883},
};

double linear_of(double srgb) { return srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4); }

double lab_f(double t) {
  constexpr double kEdge = 6.0 / 29.0;
  return t > kEdge * kEdge * kEdge ? std::cbrt(t) : t / (3 * kEdge * kEdge) + 4.0 / 29.0;
}

// The warmth of a hue, in degrees of a*, b*: (hue, weight) corners of a
// line through them.
struct Corner {
  double hue, weight;
};
constexpr std::array<Corner, 7> kWarmth{{{-40, 0}, {-20, 1}, {50, 1}, {75, 0.7}, {105, 0.35}, {120, 0}, {180, 0}}};

double warmth_of_hue(double hue) {
  if (hue < kWarmth.front().hue) return 0;
  for (std::size_t i = 1; i < kWarmth.size(); ++i) {
    const Corner& a = kWarmth[i - 1];
    const Corner& b = kWarmth[i];
    if (hue <= b.hue) return a.weight + (b.weight - a.weight) * (hue - a.hue) / (b.hue - a.hue);
  }
  return 0;
}

using Lanes = float __attribute__((vector_size(ColourMap::kLanes * sizeof(float))));
using Words = std::int32_t __attribute__((vector_size(ColourMap::kLanes * sizeof(std::int32_t))));

}  // namespace

std::array<std::atomic<std::uint16_t>, std::size_t{1} << 18> ColourMap::cells_{};

ColourMap::ColourMap(Red red) {
  switch (red) {
    case Red::none: strength_ = 0; break;
    case Red::less: strength_ = 0.5f; break;
    case Red::normal: strength_ = 1; break;
    case Red::more: strength_ = 1.6f; break;
  }
  const Rgb ink = EPD_RGB_RED;
  red_lightness_ = tables().lightness_of(tables().sum(ink[0], ink[1], ink[2]));
  inv_red_lightness_ = 1 / red_lightness_;
  inv_red_headroom_ = 1 / (1 - red_lightness_);
  // Every lightness step's tone as bytes with neither saturation nor warmth,
  // by the same arithmetic as any other tone's.
  const Tables& t = tables();
  constexpr std::size_t kSteps = kLightnessSteps + 1, kPadded = (kSteps + kLanes - 1) / kLanes * kLanes;
  std::array<float, kPadded> light{}, cells{};
  std::array<std::uint32_t, kPadded> bytes{};
  std::copy(t.lightness.begin(), t.lightness.end(), light.begin());
  const std::int32_t grey = kFilled;
  for (std::size_t i = 0; i < kPadded; ++i) std::memcpy(&cells[i], &grey, sizeof grey);
  shape(light.data(), cells.data(), kSteps, nullptr, nullptr, bytes.data());
  for (std::size_t i = 0; i < kSteps; ++i) grey_bytes_[i] = bytes[i];
}

ColourMap::Tables::Tables() : channel{}, lightness{} {
  constexpr std::array<int, 3> kIndexShift{12, 6, 0};
  for (std::size_t v = 0; v < 256; ++v) {
    for (std::size_t c = 0; c < 3; ++c) {
      const auto y = static_cast<std::uint64_t>(
          std::lround(kToXyz[1][c] * linear_of(static_cast<double>(v) / 255) * kLightnessSteps * 16));
      channel[c][v] = y << 32 | (v >> 2) << kIndexShift[c];
    }
  }
  for (std::size_t i = 0; i < lightness.size(); ++i)
    lightness[i] = static_cast<float>((116 * lab_f(static_cast<double>(i) / kLightnessSteps) - 16) / 100);
  // White's shares, each rounded, stay within the table: no clamp is needed.
  if (((sum(255, 255, 255) + (std::uint64_t{8} << 32)) >> 36) > kLightnessSteps) std::abort();
  // The lightness rises with Y: from the first step at 1/2 on, every sum
  // that rounds to it or above.
  const auto half =
      static_cast<std::uint64_t>(std::lower_bound(lightness.begin(), lightness.end(), 0.5f) - lightness.begin());
  if (half == 0 || half > kLightnessSteps) std::abort();
  half_light = (half << 36) - (std::uint64_t{8} << 32);
}

const ColourMap::Tables& ColourMap::tables() {
  static const Tables t;
  return t;
}

void ColourMap::tones(const std::uint8_t* pixels, std::size_t stride, std::size_t count, float* lightness,
                      float* redness, float* scratch, std::uint32_t* bytes) const {
  // The look-ups: the lightness, and the chroma cell's two fields into
  // `scratch` (as the bits of a whole number), worked out below a vector at a
  // time.
  const Tables& t = tables();
  if (bytes == nullptr) {
    for (std::size_t i = 0; i < count; ++i, pixels += stride) {
      const std::uint64_t sum = t.sum(pixels[0], pixels[1], pixels[2]);
      lightness[i] = t.lightness_of(sum);
      const std::int32_t cell = chroma_cell(Tables::cell_of(sum));
      std::memcpy(scratch + i, &cell, sizeof cell);
    }
    shape(lightness, scratch, count, lightness, redness, nullptr);
    return;
  }
  // As bytes, a pixel of neither saturation nor warmth takes its lightness
  // step's bytes, worked out once; the others are gathered (their positions
  // in `redness`) and worked out a vector at a time.
  std::size_t others = 0;
  const std::uint8_t* const first = pixels;
  for (std::size_t i = 0; i < count; ++i, pixels += stride) {
    const std::uint64_t sum = t.sum(pixels[0], pixels[1], pixels[2]);
    bytes[i] = grey_bytes_[Tables::step_of(sum)];
    const auto at = static_cast<std::uint32_t>(i);
    std::memcpy(redness + others, &at, sizeof at);
    others += chroma_cell(Tables::cell_of(sum)) != kFilled;
  }
  if (others == 0) return;
  for (std::size_t j = 0; j < others; ++j) {
    std::uint32_t at = 0;
    std::memcpy(&at, redness + j, sizeof at);
    const std::uint8_t* p = first + at * stride;
    const std::uint64_t sum = t.sum(p[0], p[1], p[2]);
    lightness[j] = t.lightness_of(sum);
    const std::int32_t fields = chroma_cell(Tables::cell_of(sum));
    std::memcpy(scratch + j, &fields, sizeof fields);
  }
  // Worked out into `scratch`, each vector of it read before it is written.
  shape(lightness, scratch, others, nullptr, nullptr, scratch);
  for (std::size_t j = 0; j < others; ++j) {
    std::uint32_t at = 0;
    std::memcpy(&at, redness + j, sizeof at);
    std::memcpy(bytes + at, scratch + j, sizeof at);
  }
}

void ColourMap::shape(const float* light_in, const float* cells, std::size_t count, float* lightness, float* redness,
                      void* bytes) const {
  const auto min = [](Lanes a, Lanes b) { return a < b ? a : b; };
  const auto max = [](Lanes a, Lanes b) { return a < b ? b : a; };
  const Lanes zero{}, one = zero + 1, knee = zero + kKnee;
  const Lanes narrowing = zero + kNarrowing / kFieldMask, strength = zero + strength_ / kFieldMask;
  const Lanes inv_headroom = zero + inv_red_headroom_, inv_lightness = zero + inv_red_lightness_;
  const Lanes ink = zero + red_lightness_, slack_from = zero + kSlackFrom;
  const Lanes slack_scale = zero + kSlack / (1 - kSlackFrom);
  const Words field = Words{} + kFieldMask;
  for (std::size_t i = 0; i < count; i += kLanes) {
    Lanes light;
    Words cell;
    std::memcpy(&light, light_in + i, sizeof light);
    std::memcpy(&cell, cells + i, sizeof cell);
    const Lanes saturation = __builtin_convertvector(cell & field, Lanes);
    const Lanes warmth = __builtin_convertvector((cell >> kFieldBits) & field, Lanes);
    const Lanes l = light - max(zero, light - knee) * (narrowing * saturation);
    // The most red the lightness allows (the upper and the lower edge of the
    // triangle), and a little more (kSlack) for saturated reds; beyond the
    // edge the tone takes the edge's lightness at its redness, which is
    // clamping l between the two edges.
    const Lanes most = min((one - l) * inv_headroom, l * inv_lightness);
    const Lanes share = min(one, warmth * strength);
    const Lanes red = share * min(one, most + max(zero, share - slack_from) * slack_scale);
    const Lanes shown = max(red * ink, min(l, one - red * (one - ink)));
    if (bytes != nullptr) {  // tones lie in 0 .. 1: the bytes need no clamp
      const Lanes scale = zero + 255, half = zero + 0.5f;
      const Words word = __builtin_convertvector(shown * scale + half, Words) |
                         __builtin_convertvector(red * scale + half, Words) << 8;
      std::memcpy(static_cast<std::uint8_t*>(bytes) + i * sizeof word / kLanes, &word, sizeof word);
    } else {  // without bytes the caller gives both arrays
      // cppcheck-suppress nullPointerArithmetic
      std::memcpy(lightness + i, &shown, sizeof shown);
      // cppcheck-suppress nullPointerArithmetic
      std::memcpy(redness + i, &red, sizeof red);
    }
  }
}

std::size_t ColourMap::greys(const std::uint8_t* pixels, std::size_t stride, std::size_t count, std::uint8_t* dark,
                             std::uint32_t* warm) const {
  // Of no warmth (or with no red) a tone's redness is 0, and its lightness
  // the colour's, less at most 40 % of what lies above 0.6: on the same side
  // of 1/2 as the colour's.
  const Tables& t = tables();
  const bool red = strength_ > 0;
  std::size_t warms = 0;
  for (std::size_t i = 0; i < count; ++i, pixels += stride) {
    const std::uint64_t sum = t.sum(pixels[0], pixels[1], pixels[2]);
    dark[i] = sum < t.half_light;
    warm[warms] = static_cast<std::uint32_t>(i);
    warms += red && (chroma_cell(Tables::cell_of(sum)) >> kFieldBits & kFieldMask) != 0;
  }
  return warms;
}

std::uint16_t ColourMap::fill_cell(std::size_t index) {
  // The cell's centre: 4 i + 1.5 of each channel, in linear light (64 values, each worked out once).
  static const std::array<double, 64> kCentres = [] {
    std::array<double, 64> linear{};
    for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = linear_of((static_cast<double>(i) * 4 + 1.5) / 255);
    return linear;
  }();
  const std::array<double, 3> rgb{kCentres[index >> 12], kCentres[(index >> 6) & 63], kCentres[index & 63]};
  std::array<double, 3> f{};
  for (int row = 0; row < 3; ++row) {
    double v = 0;
    for (int c = 0; c < 3; ++c) v += kToXyz[row][c] * rgb[static_cast<std::size_t>(c)];
    f[static_cast<std::size_t>(row)] = lab_f(v);
  }
  const double a = 500 * (f[0] - f[1]), b = 200 * (f[1] - f[2]);
  // Clearly below the chroma where warmth starts, both fields are 0 whatever
  // the hue: the most cells of a picture, and no hypot or atan2 for them.
  constexpr double kSurelyGrey = (kRednessFrom - 0.01) * (kRednessFrom - 0.01);
  double saturation = 0, warmth = 0;
  if (a * a + b * b >= kSurelyGrey) {
    const double chroma = std::hypot(a, b);
    saturation = std::clamp((chroma - kRednessFrom) / (kRednessFull - kRednessFrom), 0.0, 1.0);
    warmth = saturation * warmth_of_hue(std::atan2(b, a) * 180 / std::numbers::pi);
  }
  const auto field = [](double v) { return static_cast<std::uint16_t>(std::lround(v * kFieldMask)); };
  const auto cell = static_cast<std::uint16_t>(kFilled | field(warmth) << kFieldBits | field(saturation));
  cells_[index].store(cell, std::memory_order_relaxed);
  return cell;
}

}  // namespace epd75

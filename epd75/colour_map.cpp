#include "epd75/colour_map.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace epd75 {
namespace {

constexpr int kSteps = 4096;  // of the cube-root table over 0 .. 1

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

struct Tables {
  std::array<std::array<float, 256>, 3> y;  // each channel's share of Y
  std::array<float, kSteps + 2> lightness;  // L* / 100 at Y = i / kSteps

  Tables() {
    for (int v = 0; v < 256; ++v)
      for (int c = 0; c < 3; ++c)
        y[static_cast<std::size_t>(c)][static_cast<std::size_t>(v)] =
            static_cast<float>(kToXyz[1][c] * linear_of(v / 255.0));
    for (std::size_t i = 0; i < lightness.size(); ++i)
      lightness[i] = static_cast<float>((116 * lab_f(static_cast<double>(i) / kSteps) - 16) / 100);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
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
  red_lightness_ = lightness_of(ink[0], ink[1], ink[2]);
  inv_red_lightness_ = 1 / red_lightness_;
  inv_red_headroom_ = 1 / (1 - red_lightness_);
}

float ColourMap::lightness_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const Tables& t = tables();
  const float y = t.y[0][r] + t.y[1][g] + t.y[2][b];
  const long i = std::lround(y * kSteps);
  return t.lightness[static_cast<std::size_t>(std::clamp(i, 0L, static_cast<long>(kSteps) + 1))];
}

std::uint16_t ColourMap::fill_cell(std::size_t index) {
  // The cell's centre: 4 i + 1.5 of each channel.
  const std::array<double, 3> srgb{((index >> 12) * 4 + 1.5) / 255, (((index >> 6) & 63) * 4 + 1.5) / 255,
                                   ((index & 63) * 4 + 1.5) / 255};
  std::array<double, 3> f{};
  for (int row = 0; row < 3; ++row) {
    double v = 0;
    for (int c = 0; c < 3; ++c) v += kToXyz[row][c] * linear_of(srgb[static_cast<std::size_t>(c)]);
    f[static_cast<std::size_t>(row)] = lab_f(v);
  }
  const double a = 500 * (f[0] - f[1]), b = 200 * (f[1] - f[2]);
  const double chroma = std::hypot(a, b);
  const double saturation = std::clamp((chroma - kRednessFrom) / (kRednessFull - kRednessFrom), 0.0, 1.0);
  const double warmth = saturation * warmth_of_hue(std::atan2(b, a) * 180 / std::numbers::pi);
  const auto field = [](double v) { return static_cast<std::uint16_t>(std::lround(v * kFieldMask)); };
  const auto cell = static_cast<std::uint16_t>(kFilled | field(warmth) << kFieldBits | field(saturation));
  cells_[index].store(cell, std::memory_order_relaxed);
  return cell;
}

}  // namespace epd75

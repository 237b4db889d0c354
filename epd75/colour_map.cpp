#include "epd75/colour_map.h"

#include <array>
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

struct Tables {
  // xyz[row][channel][value]: that channel's share of X, Y or Z.
  float xyz[3][3][256];
  float f[kSteps + 2];  // L*a*b*'s f(t) at t = i / kSteps

  Tables() {
    for (int v = 0; v < 256; ++v) {
      const double s = v / 255.0;
      const double linear = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
      for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) xyz[row][c][v] = static_cast<float>(kToXyz[row][c] * linear);
    }
    constexpr double kEdge = 6.0 / 29.0;
    for (int i = 0; i <= kSteps + 1; ++i) {
      const double t = static_cast<double>(i) / kSteps;
      f[i] = static_cast<float>(t > kEdge * kEdge * kEdge ? std::cbrt(t) : t / (3 * kEdge * kEdge) + 4.0 / 29.0);
    }
  }

  float f_of(float t) const {
    const long i = std::lround(t * kSteps);
    return f[i < 0 ? 0 : i > kSteps + 1 ? kSteps + 1 : i];
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// 1 inside the red hues, 0 outside, a linear fade between.
float hue_weight(float a, float b) {
  const float hue = std::atan2(b, a) * static_cast<float>(180 / std::numbers::pi);
  if (hue >= -20 && hue <= 60) return 1;
  if (hue > -40 && hue < -20) return (hue + 40) / 20;
  if (hue > 60 && hue < 75) return (75 - hue) / 15;
  return 0;
}

}  // namespace

Tone tone_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const Tables& t = tables();
  const float x = t.xyz[0][0][r] + t.xyz[0][1][g] + t.xyz[0][2][b];
  const float y = t.xyz[1][0][r] + t.xyz[1][1][g] + t.xyz[1][2][b];
  const float z = t.xyz[2][0][r] + t.xyz[2][1][g] + t.xyz[2][2][b];
  const float fx = t.f_of(x), fy = t.f_of(y), fz = t.f_of(z);
  Tone tone;
  tone.lightness = (116 * fy - 16) / 100;
  const float a = 500 * (fx - fy);
  const float bb = 200 * (fy - fz);
  const float chroma2 = a * a + bb * bb;
  if (chroma2 <= kRednessFrom * kRednessFrom) return tone;
  const float chroma = std::sqrt(chroma2);
  const float ramp = chroma >= kRednessFull ? 1 : (chroma - kRednessFrom) / (kRednessFull - kRednessFrom);
  tone.redness = ramp * hue_weight(a, bb);
  return tone;
}

}  // namespace epd75

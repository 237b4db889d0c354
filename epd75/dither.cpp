#include "epd75/dither.h"

#include <algorithm>
#include <array>
#include <vector>

#include "epd75/colour_map.h"

namespace epd75 {
namespace {

// Dithered values are held within this reach of the inks, so that a run of
// one colour outside them does not pile up error without end.
constexpr float kLow = -0.5f;
constexpr float kHigh = 1.5f;

struct Inks {
  Tone red;
  bool with_red;
};

// The nearest ink in (lightness, redness), both weighed alike.
Color nearest(float lightness, float redness, const Inks& inks) {
  const Color grey = lightness >= 0.5f ? Color::white : Color::black;
  if (!inks.with_red) return grey;
  const float to_grey =
      (grey == Color::white ? (1 - lightness) * (1 - lightness) : lightness * lightness) + redness * redness;
  const float dl = lightness - inks.red.lightness;
  const float dr = redness - 1;
  return dl * dl + dr * dr < to_grey ? Color::red : grey;
}

Tone tone_of_ink(Color c, const Inks& inks) {
  switch (c) {
    case Color::white: return {1, 0};
    case Color::black: return {0, 0};
    case Color::red: return inks.red;
  }
  return {};
}

class Planes {
 public:
  explicit Planes(Frame& frame) : black_(frame.black_plane()), red_(frame.red_plane()) {}
  void set(int x, int y, Color c) {
    if (c == Color::white) return;
    const std::size_t i = static_cast<std::size_t>(y) * (kWidth / 8) + static_cast<std::size_t>(x / 8);
    const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
    (c == Color::black ? black_ : red_)[i] |= bit;
  }

 private:
  std::span<std::uint8_t> black_;
  std::span<std::uint8_t> red_;
};

std::vector<Tone> tones_of_row(const RgbImage& p, int y) {
  std::vector<Tone> row(static_cast<std::size_t>(p.width));
  const std::uint8_t* in = p.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) * 3;
  for (int x = 0; x < p.width; ++x) row[static_cast<std::size_t>(x)] = tone_of(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
  return row;
}

// An error-diffusion kernel: (dx, dy, weight) for each neighbour it feeds.
struct Share {
  int dx, dy;
  float weight;
};
constexpr std::array<Share, 4> kFloydSteinberg{
    {{1, 0, 7 / 16.f}, {-1, 1, 3 / 16.f}, {0, 1, 5 / 16.f}, {1, 1, 1 / 16.f}}};
constexpr std::array<Share, 6> kAtkinson{
    {{1, 0, 1 / 8.f}, {2, 0, 1 / 8.f}, {-1, 1, 1 / 8.f}, {0, 1, 1 / 8.f}, {1, 1, 1 / 8.f}, {0, 2, 1 / 8.f}}};

template <std::size_t N>
void diffuse(const RgbImage& p, const Inks& inks, const std::array<Share, N>& kernel, Planes& planes) {
  constexpr int kPad = 2;  // error rows reach two pixels past either edge, and are dropped there
  const std::size_t span = static_cast<std::size_t>(p.width) + 2 * kPad;
  // Error carried into the row being done and the two below it.
  std::array<std::vector<float>, 3> light, red;
  for (auto& row : light) row.assign(span, 0);
  for (auto& row : red) row.assign(span, 0);
  for (int y = 0; y < p.height; ++y) {
    const std::vector<Tone> tones = tones_of_row(p, y);
    for (int x = 0; x < p.width; ++x) {
      const std::size_t at = static_cast<std::size_t>(x) + kPad;
      const float l = std::clamp(tones[static_cast<std::size_t>(x)].lightness + light[0][at], kLow, kHigh);
      const float r =
          inks.with_red ? std::clamp(tones[static_cast<std::size_t>(x)].redness + red[0][at], kLow, kHigh) : 0;
      const Color c = nearest(l, r, inks);
      planes.set(x, y, c);
      const Tone ink = tone_of_ink(c, inks);
      const float el = l - ink.lightness;
      const float er = r - ink.redness;
      for (const Share& s : kernel) {
        const int to = x + kPad + s.dx;  // at least 1: no kernel reaches further left than kPad
        light[static_cast<std::size_t>(s.dy)][static_cast<std::size_t>(to)] += el * s.weight;
        red[static_cast<std::size_t>(s.dy)][static_cast<std::size_t>(to)] += er * s.weight;
      }
    }
    std::rotate(light.begin(), light.begin() + 1, light.end());
    std::rotate(red.begin(), red.begin() + 1, red.end());
    std::fill(light[2].begin(), light[2].end(), 0.0f);
    std::fill(red[2].begin(), red[2].end(), 0.0f);
  }
}

constexpr std::array<std::array<int, 8>, 8> kBayer{{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

void ordered(const RgbImage& p, const Inks& inks, Planes& planes) {
  for (int y = 0; y < p.height; ++y) {
    const std::vector<Tone> tones = tones_of_row(p, y);
    for (int x = 0; x < p.width; ++x) {
      const float t =
          (static_cast<float>(kBayer[static_cast<std::size_t>(y % 8)][static_cast<std::size_t>(x % 8)]) + 0.5f) / 64;
      const Tone& tone = tones[static_cast<std::size_t>(x)];
      const Color c = inks.with_red && tone.redness > t ? Color::red : tone.lightness < t ? Color::black : Color::white;
      planes.set(x, y, c);
    }
  }
}

void nearest_only(const RgbImage& p, const Inks& inks, Planes& planes) {
  for (int y = 0; y < p.height; ++y) {
    const std::vector<Tone> tones = tones_of_row(p, y);
    for (int x = 0; x < p.width; ++x) {
      const Tone& tone = tones[static_cast<std::size_t>(x)];
      planes.set(x, y, nearest(tone.lightness, inks.with_red ? tone.redness : 0, inks));
    }
  }
}

}  // namespace

Frame dither_to_frame(const RgbImage& picture, Dither dither, Palette palette) {
  if (picture.width != kWidth || picture.height != kHeight) throw Error("dithering takes an 800 x 480 picture");
  const Inks inks{tone_of(EPD_RGB_RED), palette == Palette::black_white_red};
  Frame frame;
  Planes planes(frame);
  switch (dither) {
    case Dither::floyd_steinberg: diffuse(picture, inks, kFloydSteinberg, planes); break;
    case Dither::atkinson: diffuse(picture, inks, kAtkinson, planes); break;
    case Dither::ordered: ordered(picture, inks, planes); break;
    case Dither::none: nearest_only(picture, inks, planes); break;
  }
  return frame;
}

}  // namespace epd75

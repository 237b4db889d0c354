#include "epd75/dither.h"

#include <algorithm>
#include <array>
#include <vector>

#include "epd75/colour_map.h"
#include "epd75/resample.h"

namespace epd75 {
namespace {

// Dithered values are held within this reach of the inks, so that a run of
// one colour outside them does not pile up error without end.
constexpr float kLow = -0.5f;
constexpr float kHigh = 1.5f;

class Inks {
 public:
  Inks(const DitherOptions& o) : map_(o.red), with_red_(o.palette == Palette::black_white_red && map_.has_red()) {}
  const ColourMap& map() const { return map_; }
  bool with_red() const { return with_red_; }

  // The nearest ink in (lightness, redness), both weighed alike. At
  // redness 0 (or below) red is never the nearest.
  Color nearest(float lightness, float redness) const {
    const Color grey = lightness >= 0.5f ? Color::white : Color::black;
    if (!with_red_) return grey;
    const float to_grey =
        (grey == Color::white ? (1 - lightness) * (1 - lightness) : lightness * lightness) + redness * redness;
    const float dl = lightness - map_.red_ink().lightness;
    const float dr = redness - 1;
    return dl * dl + dr * dr < to_grey ? Color::red : grey;
  }
  Tone tone_of_ink(Color c) const {
    switch (c) {
      case Color::white: return {1, 0};
      case Color::black: return {0, 0};
      case Color::red: return map_.red_ink();
    }
    return {};
  }

 private:
  ColourMap map_;
  bool with_red_;
};

Rgb rgb_of(Color c) {
  switch (c) {
    case Color::white: return EPD_RGB_WHITE;
    case Color::black: return EPD_RGB_BLACK;
    case Color::red: return EPD_RGB_RED;
  }
  return EPD_RGB_WHITE;
}

// The area's pixels: read (what the frame shows under them) and written.
class Canvas {
 public:
  Canvas(Frame& frame, const Area& area, const std::uint8_t* rgba, Laying laying)
      : black_(frame.black_plane()), red_(frame.red_plane()), area_(area), rgba_(rgba), laying_(laying) {}

  // Pixel (x, y) of the area as RGB to map, or false where the frame's pixel stays.
  bool colour(int x, int y, Rgb& out) const {
    const std::uint8_t* p =
        rgba_ + (static_cast<std::size_t>(y) * static_cast<std::size_t>(area_.width) + static_cast<std::size_t>(x)) * 4;
    out = {p[0], p[1], p[2]};
    if (laying_ == Laying::opaque || p[3] == 255) return true;
    if (p[3] < kPasteAlpha) return false;
    const Rgb under = rgb_of(at(x, y));
    for (std::size_t c = 0; c < 3; ++c)
      out[c] = static_cast<std::uint8_t>((out[c] * p[3] + under[c] * (255 - p[3]) + 127) / 255);
    return true;
  }
  void put(int x, int y, Color c) {
    const auto [i, bit] = locate(x, y);
    black_[i] = static_cast<std::uint8_t>(c == Color::black ? black_[i] | bit : black_[i] & ~bit);
    red_[i] = static_cast<std::uint8_t>(c == Color::red ? red_[i] | bit : red_[i] & ~bit);
  }

 private:
  std::pair<std::size_t, std::uint8_t> locate(int x, int y) const {
    const int px = area_.x + x, py = area_.y + y;
    return {static_cast<std::size_t>(py) * (kWidth / 8) + static_cast<std::size_t>(px / 8),
            static_cast<std::uint8_t>(0x80u >> (px % 8))};
  }
  Color at(int x, int y) const {
    const auto [i, bit] = locate(x, y);
    return (red_[i] & bit) ? Color::red : (black_[i] & bit) ? Color::black : Color::white;
  }
  std::span<std::uint8_t> black_, red_;
  Area area_;
  const std::uint8_t* rgba_;
  Laying laying_;
};

// An error-diffusion kernel: (dx, dy, weight) for each neighbour it feeds.
struct Share {
  int dx, dy;
  float weight;
};
constexpr std::array<Share, 4> kFloydSteinberg{
    {{1, 0, 7 / 16.f}, {-1, 1, 3 / 16.f}, {0, 1, 5 / 16.f}, {1, 1, 1 / 16.f}}};
constexpr std::array<Share, 6> kAtkinson{
    {{1, 0, 1 / 8.f}, {2, 0, 1 / 8.f}, {-1, 1, 1 / 8.f}, {0, 1, 1 / 8.f}, {1, 1, 1 / 8.f}, {0, 2, 1 / 8.f}}};

// Error carried into the row being done and the two below it, lightness
// and redness side by side; rows reach two pixels past either edge, where
// their error is dropped.
template <const auto& Kernel>
void diffuse(Canvas& canvas, const Area& area, const Inks& inks) {
  constexpr int kPad = 2;
  const std::size_t span = 2 * (static_cast<std::size_t>(area.width) + 2 * kPad);
  std::array<std::vector<float>, 3> error;
  for (auto& row : error) row.assign(span, 0);
  const ColourMap& map = inks.map();
  const bool with_red = inks.with_red();
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      Rgb rgb;
      if (!canvas.colour(x, y, rgb)) continue;  // the frame's pixel stays, and no error passes
      const Tone tone = map(rgb[0], rgb[1], rgb[2]);
      float* here = error[0].data() + 2 * static_cast<std::size_t>(x + kPad);
      const float l = std::clamp(tone.lightness + here[0], kLow, kHigh);
      const float r = with_red ? std::clamp(tone.redness + here[1], kLow, kHigh) : 0;
      const Color c = inks.nearest(l, r);
      canvas.put(x, y, c);
      const Tone ink = inks.tone_of_ink(c);
      const float el = l - ink.lightness;
      const float er = r - ink.redness;
      for (const Share& s : Kernel) {
        float* to = error[static_cast<std::size_t>(s.dy)].data() + 2 * static_cast<std::size_t>(x + kPad + s.dx);
        to[0] += el * s.weight;
        to[1] += er * s.weight;
      }
    }
    std::rotate(error.begin(), error.begin() + 1, error.end());
    std::fill(error[2].begin(), error[2].end(), 0.0f);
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

// The tone as shares of the inks: red its redness, white the rest of its
// lightness, black what is left.
void ordered(Canvas& canvas, const Area& area, const Inks& inks) {
  const float red_lightness = inks.map().red_ink().lightness;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      Rgb rgb;
      if (!canvas.colour(x, y, rgb)) continue;
      const int px = area.x + x, py = area.y + y;  // the pattern is fixed to the panel
      const float t =
          (static_cast<float>(kBayer[static_cast<std::size_t>(py % 8)][static_cast<std::size_t>(px % 8)]) + 0.5f) / 64;
      const Tone tone = inks.map()(rgb[0], rgb[1], rgb[2]);
      const float red = inks.with_red() ? tone.redness : 0;
      const float white = tone.lightness - red * red_lightness;
      canvas.put(x, y, t <= white ? Color::white : t > 1 - red ? Color::red : Color::black);
    }
  }
}

void nearest_only(Canvas& canvas, const Area& area, const Inks& inks) {
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      Rgb rgb;
      if (!canvas.colour(x, y, rgb)) continue;
      const Tone tone = inks.map()(rgb[0], rgb[1], rgb[2]);
      canvas.put(x, y, inks.nearest(tone.lightness, inks.with_red() ? tone.redness : 0));
    }
  }
}

}  // namespace

void dither_onto(Frame& frame, const Area& area, const std::uint8_t* rgba, const DitherOptions& options,
                 Laying laying) {
  if (area.width <= 0 || area.height <= 0) return;
  if (area.x < 0 || area.y < 0 || area.x + area.width > kWidth || area.y + area.height > kHeight)
    throw Error("dithering outside the frame");
  const Inks inks(options);
  Canvas canvas(frame, area, rgba, laying);
  switch (options.dither) {
    case Dither::floyd_steinberg: diffuse<kFloydSteinberg>(canvas, area, inks); break;
    case Dither::atkinson: diffuse<kAtkinson>(canvas, area, inks); break;
    case Dither::ordered: ordered(canvas, area, inks); break;
    case Dither::none: nearest_only(canvas, area, inks); break;
  }
}

}  // namespace epd75

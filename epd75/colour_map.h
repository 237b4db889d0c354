// How a colour becomes the panel's inks: by its lightness and its chroma in
// CIE L*a*b* (sRGB, D65), never by RGB distance alone.
//
// The inks white, black and red stand at three points of (lightness,
// redness): white (1, 0), black (0, 0) and red (0.434, 1), the panel red
// #D00000 being as light as L* 43.4. Every mix of the inks that dithering
// can make lies in the triangle between them, and each colour is given a
// point inside it, its tone:
//
//   lightness  L* / 100, 0 black to 1 white; above L* 60 a saturated colour
//              is shown a little darker, the range above 60 narrowed by up
//              to 40 % at full chroma, so that yellow and light greens keep
//              some ink instead of vanishing into white.
//   redness    the red ink's share: the colour's warmth (0 up to a chroma of
//              25, which covers every grey and the faint tints of skin, sky
//              and paper, rising to 1 at a chroma of 75; full for hues from
//              -20 to 70 degrees, reds, pinks and oranges, fading to 0 at -40,
//              and to 0.35 at yellow's 105 degrees and 0 at 120) times the red
//              strength, times the most red the triangle holds at that
//              lightness (and a little more, 0.12, so that a saturated red is
//              solid red ink rather than red speckled with white: such a tone
//              moves onto the triangle's edge, a little darker). So orange
//              dithers between red and white (or red and black when it is
//              dark) by its lightness, and yellow becomes a light tone of
//              white with a little red and black.
//
// A grey has redness 0: dithering never picks red for it, so greys never
// turn red.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "epd75/picture.h"
#include "epd75/resample.h"

namespace epd75 {

struct Tone {
  float lightness = 0;
  float redness = 0;
};

inline constexpr float kRednessFrom = 25;  // chroma where warmth starts
inline constexpr float kRednessFull = 75;  // chroma where it reaches 1

class ColourMap {
 public:
  explicit ColourMap(Red red = Red::normal);

  // The red ink's tone: (its lightness, 1).
  Tone red_ink() const { return {red_lightness_, 1}; }
  bool has_red() const { return strength_ > 0; }

  Tone operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    const float lightness = lightness_of(r, g, b);
    const std::uint16_t cell = chroma_cell(r, g, b);
    const float saturation = static_cast<float>(cell & kFieldMask) * (1.0f / kFieldMask);
    const float warmth = static_cast<float>((cell >> kFieldBits) & kFieldMask) * (1.0f / kFieldMask);
    const float l = lightness > kKnee ? kKnee + (lightness - kKnee) * (1 - kNarrowing * saturation) : lightness;
    // Red may exceed what the lightness allows by kSlack; the tone then
    // moves onto the triangle's edge at that redness, a little darker (or
    // lighter) than the colour.
    const float above = (1 - l) * inv_red_headroom_, below = l * inv_red_lightness_;
    const float share = std::min(1.0f, warmth * strength_);
    const float slack = kSlack * std::max(0.0f, share - kSlackFrom) / (1 - kSlackFrom);
    const float red = share * std::min(1.0f, std::min(above, below) + slack);
    if (red > above) return {1 - red * (1 - red_lightness_), red};
    if (red > below) return {red * red_lightness_, red};
    return {l, red};
  }

 private:
  static constexpr float kKnee = 0.6f;       // the lightness above which saturated colours darken
  static constexpr float kNarrowing = 0.4f;  // how much, at full chroma
  static constexpr float kSlack = 0.12f;     // red beyond the lightness, for solid reds,
  static constexpr float kSlackFrom = 0.9f;  // from this warmth (times the strength) on
  static constexpr int kFieldBits = 7;
  static constexpr std::uint16_t kFieldMask = (1u << kFieldBits) - 1;
  static constexpr std::uint16_t kFilled = 1u << 15;

  static float lightness_of(std::uint8_t r, std::uint8_t g, std::uint8_t b);
  // Saturation (bits 0-6) and warmth (bits 7-13) of the cell of 4 x 4 x 4
  // sRGB values a colour falls in, worked out on first use.
  static std::uint16_t chroma_cell(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::size_t index = static_cast<std::size_t>(r >> 2) << 12 | static_cast<std::size_t>(g >> 2) << 6 |
                              static_cast<std::size_t>(b >> 2);
    const std::uint16_t cell = cells_[index].load(std::memory_order_relaxed);
    return cell != 0 ? cell : fill_cell(index);
  }
  static std::uint16_t fill_cell(std::size_t index);

  static std::array<std::atomic<std::uint16_t>, std::size_t{1} << 18> cells_;
  float strength_;
  float red_lightness_, inv_red_lightness_, inv_red_headroom_;
};

}  // namespace epd75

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
//              -20 to 50 degrees, reds, pinks and orange-reds, 0.7 at orange's
//              75, 0.35 at yellow's 105, 0 from 120 on, and fading to 0 at
//              -40) times the red strength (less 0.5, normal 1, more 1.6),
//              times the most red the triangle holds at that lightness (and
//              for saturated reds a little more, up to 0.12, so that they are
//              solid red ink rather than red speckled with white: such a tone
//              moves onto the triangle's edge, a little darker). So orange
//              dithers between red and white (or red and black when it is
//              dark) by its lightness, and yellow becomes a light tone of
//              white with a little red and black.
//
// The chroma and hue come from a table of 64 x 64 x 64 cells of sRGB
// values, each worked out on first use; the lightness is exact.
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

  // The tones of `count` RGBA pixels (alpha unread): lightness and redness
  // into the two arrays, `scratch` used on the way; with `bytes`, instead
  // each tone as lightness and redness 0 to 255 in bits 0-7 and 8-15 there
  // (`lightness` still used on the way). Each array
  // holds `count` rounded up to a multiple of kLanes. First the table
  // look-ups, a pixel at a time, then the arithmetic kLanes pixels at once.
  static constexpr std::size_t kLanes = 4;
  void tones(const std::uint8_t* rgba, std::size_t count, float* lightness, float* redness, float* scratch,
             std::uint32_t* bytes = nullptr) const;

 private:
  static constexpr float kKnee = 0.6f;       // the lightness above which saturated colours darken
  static constexpr float kNarrowing = 0.4f;  // how much, at full chroma
  static constexpr float kSlack = 0.12f;     // red beyond the lightness, for solid reds,
  static constexpr float kSlackFrom = 0.9f;  // from this warmth (times the strength) on
  static constexpr int kFieldBits = 7;
  static constexpr std::uint16_t kFieldMask = (1u << kFieldBits) - 1;
  static constexpr std::uint16_t kFilled = 1u << 15;

  // L* / 100, from a table of Y in kLightnessSteps steps: each channel's
  // share of Y in whole sixteenths of a step, summed.
  static constexpr int kLightnessSteps = 4096;
  struct Lightness {
    std::array<std::array<std::uint32_t, 256>, 3> y;
    std::array<float, kLightnessSteps + 1> of_y;
    Lightness();
  };
  static const Lightness& lightness_table();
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

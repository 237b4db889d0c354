// How a colour becomes the panel's inks: by its lightness and its chroma in
// CIE L*a*b* (sRGB, D65), never by RGB distance alone.
//
//   lightness  L* / 100: 0 black, 1 white.
//   redness    0 .. 1: 0 up to a chroma of 25 (every grey, and the faint
//              tints of skin, sky and paper), rising to 1 at a chroma of 75,
//              and only for hues from -20 to 60 degrees (reds, with pinks and
//              orange-reds), fading to 0 at -40 and at 75 degrees.
//
// A colour is shown by the ink nearest it in (lightness, redness): white
// (1, 0), black (0, 0), red (the panel red's lightness, 1). A grey has
// redness 0 and is always nearer white or black than red, whatever error
// dithering has carried to it, so greys never turn red.
#pragma once

#include <cstdint>

#include "epd75/resample.h"

namespace epd75 {

struct Tone {
  float lightness = 0;
  float redness = 0;
};

inline constexpr float kRednessFrom = 25;  // chroma where redness starts
inline constexpr float kRednessFull = 75;  // chroma where it reaches 1

// Tables built on first use, then read from any thread.
Tone tone_of(std::uint8_t r, std::uint8_t g, std::uint8_t b);
inline Tone tone_of(const Rgb& c) { return tone_of(c[0], c[1], c[2]); }

}  // namespace epd75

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
// values, each worked out on first use (the cells of greys and faint tints,
// most of a picture's, without the hue); the lightness is exact.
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

  // The tones of `count` pixels of `stride` bytes each, RGB first (RGBA's
  // alpha, or anything past the third byte, unread): lightness and redness
  // into the two arrays, `scratch` used on the way; with `bytes`, instead
  // each tone as lightness and redness 0 to 255 in bits 0-7 and 8-15 there
  // (`lightness` and `redness` still used on the way). Each array
  // holds `count` rounded up to a multiple of kLanes. First the table
  // look-ups, a pixel at a time, then the arithmetic kLanes pixels at once.
  static constexpr std::size_t kLanes = 4;
  void tones(const std::uint8_t* pixels, std::size_t stride, std::size_t count, float* lightness, float* redness,
             float* scratch, std::uint32_t* bytes = nullptr) const;

  // The pixels (as tones takes them) whose tone has redness 0 are shown
  // white when their lightness is at least 1/2, black below: for each
  // pixel, `dark` gets 1 where its lightness is below 1/2, else 0 (what the
  // others' tones lie at is theirs to work out). The others' positions go
  // into `warm`, and their count is returned: those of some warmth, and
  // none without red.
  std::size_t greys(const std::uint8_t* pixels, std::size_t stride, std::size_t count, std::uint8_t* dark,
                    std::uint32_t* warm) const;

 private:
  static constexpr float kKnee = 0.6f;       // the lightness above which saturated colours darken
  static constexpr float kNarrowing = 0.4f;  // how much, at full chroma
  static constexpr float kSlack = 0.12f;     // red beyond the lightness, for solid reds,
  static constexpr float kSlackFrom = 0.9f;  // from this warmth (times the strength) on
  static constexpr int kFieldBits = 7;
  static constexpr std::uint16_t kFieldMask = (1u << kFieldBits) - 1;
  static constexpr std::uint16_t kFilled = 1u << 15;

  // Per channel and value, one number that sums: in the high 32 bits the
  // channel's share of Y in sixteenths of 1 / kLightnessSteps, in the low
  // ones its part of the chroma cell's index (the 4 x 4 x 4 cell of sRGB
  // values a colour falls in). Three look-ups and two additions give both.
  static constexpr int kLightnessSteps = 4096;
  struct Tables {
    std::array<std::array<std::uint64_t, 256>, 3> channel;
    std::array<float, kLightnessSteps + 1> lightness;  // L* / 100 at Y = i / kLightnessSteps
    std::uint64_t half_light;                          // the least sum of lightness 1/2 or more
    Tables();
    std::uint64_t sum(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
      return channel[0][r] + channel[1][g] + channel[2][b];
    }
    static std::size_t step_of(std::uint64_t sum) { return (sum + (std::uint64_t{8} << 32)) >> 36; }
    float lightness_of(std::uint64_t sum) const { return lightness[step_of(sum)]; }
    static std::size_t cell_of(std::uint64_t sum) { return static_cast<std::uint32_t>(sum); }
  };
  static const Tables& tables();
  // Saturation (bits 0-6) and warmth (bits 7-13) of a chroma cell, worked
  // out on first use.
  static std::uint16_t chroma_cell(std::size_t index) {
    const std::uint16_t cell = cells_[index].load(std::memory_order_relaxed);
    return cell != 0 ? cell : fill_cell(index);
  }
  static std::uint16_t fill_cell(std::size_t index);

  // The tones of `count` lightnesses and chroma cells' fields (as the bits of
  // whole numbers), kLanes at a time: into `lightness` and `redness`, or as
  // bytes into `bytes` where it is given.
  void shape(const float* light, const float* cells, std::size_t count, float* lightness, float* redness,
             void* bytes) const;

  // NOLINTNEXTLINE(readability-identifier-naming): private, so with the members' underscore
  static std::array<std::atomic<std::uint16_t>, std::size_t{1} << 18> cells_;
  std::array<std::uint32_t, kLightnessSteps + 1> grey_bytes_{};  // as bytes, of neither saturation nor warmth
  float strength_;
  float red_lightness_, inv_red_lightness_, inv_red_headroom_;
};

}  // namespace epd75

#include "epd75/dither.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "epd75/colour_map.h"
#include "epd75/diffusion.h"
#include "epd75/resample.h"

namespace epd75 {
namespace {

// Dithered values are held within this reach of the inks, so that a run of
// one colour outside them does not pile up error without end.
constexpr float kLow = -0.5f;
constexpr float kHigh = 1.5f;

class Inks {
 public:
  explicit Inks(const DitherOptions& o)
      : map_(o.palette == Palette::black_white ? Red::none : o.red),
        with_red_(o.palette == Palette::black_white_red && map_.has_red()),
        red_lightness_(map_.red_ink().lightness) {}
  const ColourMap& map() const { return map_; }
  bool with_red() const { return with_red_; }
  float red_lightness() const { return red_lightness_; }

  // The nearest ink in (lightness, redness), both weighed alike, and its
  // tone. At redness 0 (or below) red is never the nearest. Worked out
  // without branches: which ink a dithered pixel takes is a coin toss.
  struct Choice {
    Color ink;
    Tone tone;
  };
  Choice nearest(float lightness, float redness) const {
    const bool white = lightness >= 0.5f;
    const float grey = white ? 1.0f : 0.0f;
    const float to_grey = (lightness - grey) * (lightness - grey) + redness * redness;
    const float dl = lightness - red_lightness_, dr = redness - 1;
    const bool red = with_red_ && dl * dl + dr * dr < to_grey;
    const Color ink = red ? Color::red : white ? Color::white : Color::black;
    return {ink, {red ? red_lightness_ : grey, red ? 1.0f : 0.0f}};
  }

 private:
  ColourMap map_;
  bool with_red_;
  float red_lightness_;
};

// Where a row's pixel keeps the frame's pixel.
constexpr std::uint8_t kKeep = 0xFF;

// Eight bytes as one number, byte i in bits 8i to 8i + 7: one load.
std::uint64_t eight_bytes(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// A bit for each of the eight bytes that equals `value`, byte 0 in the
// most significant bit: 0x80 in each byte that is 0 once `value` is taken
// out (no carry crosses from one byte to the next), then the multiplication
// moves the flag of byte i to bit 63 - i, with nothing else landing in the
// top byte.
std::uint8_t bits_where(std::uint64_t eight, std::uint8_t value) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kLow7 = 0x7F7F7F7F7F7F7F7F;
  const std::uint64_t other = eight ^ (kOnes * value);
  const std::uint64_t equal = ~(((other & kLow7) + kLow7) | other) & ~kLow7;
  return static_cast<std::uint8_t>(((equal >> 7) * 0x8040201008040201) >> 56);
}

// The lowest bit of each of the eight bytes, byte 0's in the most
// significant bit: the multiplication moves bit 8i to bit 63 - i.
std::uint8_t low_bits(std::uint64_t eight) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  return static_cast<std::uint8_t>(((eight & kOnes) * 0x8040201008040201) >> 56);
}

// One row of the area: each pixel's tone, and the ink chosen for it (or
// kKeep). The tones are rounded up to whole vectors of them.
struct Row {
  explicit Row(int width)
      : lightness(padded(width)),
        redness(lightness.size()),
        scratch(lightness.size()),
        ink(static_cast<std::size_t>(width)) {}
  static std::size_t padded(int width) {
    constexpr std::size_t kLanes = ColourMap::kLanes;
    return (static_cast<std::size_t>(width) + kLanes - 1) / kLanes * kLanes;
  }
  std::vector<float> lightness, redness, scratch;
  std::vector<std::uint8_t> ink, blended;
  std::vector<std::uint32_t> words;  // the tones as bytes (with `words` read), for the diffusion
};

// The area of the frame: its rows' tones read, their inks written.
class Canvas {
 public:
  Canvas(Frame& frame, const Area& area, const std::uint8_t* pixels, std::size_t stride, Laying laying,
         const Inks& inks)
      : black_(frame.black_plane()),
        red_(frame.red_plane()),
        area_(area),
        pixels_(pixels),
        stride_(stride),
        laying_(laying),
        inks_(inks) {}

  Row row() const { return Row(area_.width); }

  // Row y's tones; its inks kKeep where the frame's pixel stays, else 0.
  // With `words`, the tones instead as the diffusion's words (diffusion.h):
  // lightness and redness 0 to 255, kKeptBit where the frame's pixel stays.
  void read(int y, Row& row, bool words = false) const {
    const std::uint8_t* p = pixels(y, row);
    const std::size_t width = row.ink.size();
    if (words) row.words.resize(row.lightness.size());
    inks_.map().tones(p, stride_, width, row.lightness.data(), row.redness.data(), row.scratch.data(),
                      words ? row.words.data() : nullptr);
    if (words && laying_ == Laying::over_frame) {
      for (std::size_t x = 0; x < width; ++x)
        if (row.ink[x] == kKeep) row.words[x] |= std::uint32_t{1} << diffusion::kKeptBit;
    }
  }

  // Row y's pixels (stride() bytes each), blended over the frame's where
  // they are laid over it; its inks kKeep where the frame's pixel stays,
  // else 0.
  const std::uint8_t* pixels(int y, Row& row) const {
    const std::uint8_t* p = pixels_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(area_.width) * stride_;
    const std::size_t width = row.ink.size();
    if (laying_ == Laying::over_frame) {
      // Blended over the frame's pixels first; the kept ones stay as they are.
      row.blended.assign(p, p + width * 4);
      for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* q = row.blended.data() + 4 * x;
        row.ink[x] = q[3] < kPasteAlpha ? kKeep : 0;
        if (q[3] == 255 || q[3] < kPasteAlpha) continue;
        const Rgb under = rgb_of(at(static_cast<int>(x), y));
        for (std::size_t c = 0; c < 3; ++c)
          q[c] = static_cast<std::uint8_t>((q[c] * q[3] + under[c] * (255 - q[3]) + 127) / 255);
      }
      return row.blended.data();
    }
    std::fill(row.ink.begin(), row.ink.end(), 0);
    return p;
  }
  std::size_t stride() const { return stride_; }

  // Row y's inks (a Color each, or kKeep) into the planes, eight pixels a
  // byte where they fill one.
  void write(int y, const Row& row) { write(y, row.ink.data()); }
  void write(int y, const std::uint8_t* ink) {
    const std::size_t at_row = static_cast<std::size_t>(area_.y + y) * (kWidth / 8);
    const auto width = static_cast<std::size_t>(area_.width);
    std::size_t x = 0;
    const auto one = [&](std::size_t i) {
      if (ink[i] == kKeep) return;
      const int px = area_.x + static_cast<int>(i);
      const std::size_t at = at_row + static_cast<std::size_t>(px / 8);
      const auto bit = static_cast<std::uint8_t>(0x80u >> (px % 8));
      const auto c = static_cast<Color>(ink[i]);
      black_[at] = static_cast<std::uint8_t>(c == Color::black ? black_[at] | bit : black_[at] & ~bit);
      red_[at] = static_cast<std::uint8_t>(c == Color::red ? red_[at] | bit : red_[at] & ~bit);
    };
    for (; x < width && (area_.x + static_cast<int>(x)) % 8 != 0; ++x) one(x);
    if (laying_ == Laying::opaque) {
      // No pixel kept: white 0, black 1 and red 2 are their bits for the two planes.
      static_assert(static_cast<int>(Color::white) == 0 && static_cast<int>(Color::black) == 1 &&
                    static_cast<int>(Color::red) == 2);
      for (; x + 8 <= width; x += 8) {
        const std::uint64_t eight = eight_bytes(ink + x);
        const std::size_t at = at_row + static_cast<std::size_t>((area_.x + static_cast<int>(x)) / 8);
        black_[at] = low_bits(eight);
        red_[at] = low_bits(eight >> 1);
      }
    }
    for (; x + 8 <= width; x += 8) {
      const std::uint64_t eight = eight_bytes(ink + x);
      const std::uint8_t kept = bits_where(eight, kKeep);
      const std::size_t at = at_row + static_cast<std::size_t>((area_.x + static_cast<int>(x)) / 8);
      black_[at] =
          static_cast<std::uint8_t>((black_[at] & kept) | bits_where(eight, static_cast<std::uint8_t>(Color::black)));
      red_[at] =
          static_cast<std::uint8_t>((red_[at] & kept) | bits_where(eight, static_cast<std::uint8_t>(Color::red)));
    }
    for (; x < width; ++x) one(x);
  }

  const Area& area() const { return area_; }
  Laying laying() const { return laying_; }

 private:
  Color at(int x, int y) const {
    const int px = area_.x + x, py = area_.y + y;
    const std::size_t i = static_cast<std::size_t>(py) * (kWidth / 8) + static_cast<std::size_t>(px / 8);
    const auto bit = static_cast<std::uint8_t>(0x80u >> (px % 8));
    return (red_[i] & bit) ? Color::red : (black_[i] & bit) ? Color::black : Color::white;
  }
  std::span<std::uint8_t> black_, red_;
  Area area_;
  const std::uint8_t* pixels_;
  std::size_t stride_;
  Laying laying_;
  const Inks& inks_;
};

// Floyd-Steinberg over the tones as bytes (lightness and redness 0 to
// 255), through the vectorised diffusion epd-image uses (diffusion.h): the
// nearest of the inks' tones, kept pixels skipped. A level's index is its
// Color. Tones lie inside the inks' triangle, so the error stays within an
// ink's reach without a clamp.
template <std::size_t Channels>
void floyd_steinberg(Canvas& canvas, const Inks& inks) {
  const Area& area = canvas.area();
  const int red_ink = static_cast<int>(std::lround(inks.red_lightness() * 255));
  std::array<std::array<int, Channels>, Channels + 1> levels{};  // white, black, and red with two channels
  levels[static_cast<std::size_t>(Color::white)][0] = 255;
  if constexpr (Channels == 2) levels[static_cast<std::size_t>(Color::red)] = {red_ink, 255};
  const auto width = static_cast<std::size_t>(area.width);
  Row row = canvas.row();
  const std::size_t pixels = width * static_cast<std::size_t>(area.height);
  const bool keeps = canvas.laying() == Laying::over_frame;
  std::vector<std::uint8_t> inks_chosen(keeps ? pixels : 0);  // where the frame's pixels stay
  const auto fill_row = [&](std::size_t y, auto put) {
    canvas.read(static_cast<int>(y), row, true);
    for (std::size_t x = 0; x < width; ++x) put(x, row.words[x]);
    if (keeps) std::copy(row.ink.begin(), row.ink.end(), inks_chosen.begin() + static_cast<std::ptrdiff_t>(y * width));
  };
  std::vector<std::uint8_t> index(pixels);
  diffusion::Diffusion<std::int32_t, Channels, Channels + 1, true>(levels, area.width, area.height)
      .run(fill_row, index.data(), true);
  if (keeps) {
    for (std::size_t i = 0; i < index.size(); ++i)
      if (inks_chosen[i] == kKeep) index[i] = kKeep;
  }
  for (int y = 0; y < area.height; ++y) canvas.write(y, index.data() + static_cast<std::size_t>(y) * width);
}

// Atkinson's kernel: (dx, dy) of each neighbour, which gets 1/8 of the error.
constexpr std::array<std::array<int, 2>, 6> kAtkinson{{{1, 0}, {2, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, 2}}};

// Error carried into the row being done and the two below it, lightness
// and redness apart; rows reach two pixels past either edge, where their
// error is dropped.
void atkinson(Canvas& canvas, const Inks& inks) {
  constexpr int kPad = 2;
  const Area& area = canvas.area();
  const std::size_t span = static_cast<std::size_t>(area.width) + 2 * kPad;
  std::array<std::vector<float>, 3> light, red;
  for (std::size_t i = 0; i < 3; ++i) light[i].assign(span, 0), red[i].assign(span, 0);
  Row row = canvas.row();
  for (int y = 0; y < area.height; ++y) {
    canvas.read(y, row);
    for (std::size_t x = 0; x < static_cast<std::size_t>(area.width); ++x) {
      if (row.ink[x] == kKeep) continue;  // the frame's pixel stays, and no error passes
      const float l = std::clamp(row.lightness[x] + light[0][x + kPad], kLow, kHigh);
      const float r = inks.with_red() ? std::clamp(row.redness[x] + red[0][x + kPad], kLow, kHigh) : 0;
      const Inks::Choice c = inks.nearest(l, r);
      row.ink[x] = static_cast<std::uint8_t>(c.ink);
      const float el = (l - c.tone.lightness) / 8, er = (r - c.tone.redness) / 8;
      for (const auto& [dx, dy] : kAtkinson) {
        const std::size_t to = x + static_cast<std::size_t>(kPad + dx);
        light[static_cast<std::size_t>(dy)][to] += el;
        red[static_cast<std::size_t>(dy)][to] += er;
      }
    }
    canvas.write(y, row);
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

// The tone as shares of the inks: red its redness, white the rest of its
// lightness, black what is left; the pattern is fixed to the panel.
void ordered(Canvas& canvas, const Inks& inks) {
  const Area& area = canvas.area();
  Row row = canvas.row();
  for (int y = 0; y < area.height; ++y) {
    canvas.read(y, row);
    for (std::size_t x = 0; x < static_cast<std::size_t>(area.width); ++x) {
      if (row.ink[x] == kKeep) continue;
      const int px = area.x + static_cast<int>(x), py = area.y + y;
      const float t =
          (static_cast<float>(kBayer[static_cast<std::size_t>(py % 8)][static_cast<std::size_t>(px % 8)]) + 0.5f) / 64;
      const float red = row.redness[x];
      const float white = row.lightness[x] - red * inks.red_lightness();
      row.ink[x] = static_cast<std::uint8_t>(t <= white ? Color::white : t > 1 - red ? Color::red : Color::black);
    }
    canvas.write(y, row);
  }
}

// Inks::nearest's choice. A tone of redness 0 is white from lightness 1/2
// on and black below (ColourMap::greys picks those out, most of a
// photograph's pixels); the others' tones are worked out in full and their
// ink chosen ColourMap::kLanes at a time (the same arithmetic in each lane).
void nearest_only(Canvas& canvas, const Inks& inks) {
  using Lanes = float __attribute__((vector_size(ColourMap::kLanes * sizeof(float))));
  using Words = std::int32_t __attribute__((vector_size(ColourMap::kLanes * sizeof(std::int32_t))));
  static_assert(static_cast<int>(Color::white) == 0 && static_cast<int>(Color::black) == 1 &&
                static_cast<int>(Color::red) == 2);
  const Area& area = canvas.area();
  const auto width = static_cast<std::size_t>(area.width);
  Row row = canvas.row();
  std::vector<std::int32_t> chosen(row.lightness.size());
  std::vector<std::uint8_t> dark(width), warm_pixels(row.lightness.size() * kRgbaBytes);
  std::vector<std::uint32_t> warm(width);
  const Lanes zero{}, half = zero + 0.5f, one = zero + 1, red_lightness = zero + inks.red_lightness();
  const Words with_red = Words{} + (inks.with_red() ? -1 : 0);
  for (int y = 0; y < area.height; ++y) {
    const std::uint8_t* p = canvas.pixels(y, row);
    const std::size_t stride = canvas.stride();
    // Dark is black, light white: each the ink's own number.
    static_assert(static_cast<int>(Color::white) == 0 && static_cast<int>(Color::black) == 1);
    const bool opaque = canvas.laying() == Laying::opaque;
    const std::size_t warms = inks.map().greys(p, stride, width, opaque ? row.ink.data() : dark.data(), warm.data());
    if (!opaque) {
      for (std::size_t x = 0; x < width; ++x)
        if (row.ink[x] != kKeep) row.ink[x] = dark[x];
    }
    if (warms > 0) {
      for (std::size_t i = 0; i < warms; ++i)
        std::memcpy(warm_pixels.data() + i * kRgbaBytes, p + warm[i] * stride, kRgbBytes);
      inks.map().tones(warm_pixels.data(), kRgbaBytes, warms, row.lightness.data(), row.redness.data(),
                       row.scratch.data());
      for (std::size_t x = 0; x < warms; x += ColourMap::kLanes) {
        Lanes lightness, redness;
        std::memcpy(&lightness, row.lightness.data() + x, sizeof lightness);
        std::memcpy(&redness, row.redness.data() + x, sizeof redness);
        const Words white = lightness >= half;
        const Lanes grey = white ? one : zero;
        const Lanes to_grey = (lightness - grey) * (lightness - grey) + redness * redness;
        const Lanes dl = lightness - red_lightness, dr = redness - one;
        const Words red = with_red & (dl * dl + dr * dr < to_grey);
        const Words ink = red ? Words{} + 2 : white ? Words{} : Words{} + 1;
        std::memcpy(chosen.data() + x, &ink, sizeof ink);
      }
      for (std::size_t i = 0; i < warms; ++i)
        if (row.ink[warm[i]] != kKeep) row.ink[warm[i]] = static_cast<std::uint8_t>(chosen[i]);
    }
    canvas.write(y, row);
  }
}

}  // namespace

void dither_onto(Frame& frame, const Area& area, const std::uint8_t* pixels, const DitherOptions& options,
                 Laying laying, std::size_t stride) {
  if (area.width <= 0 || area.height <= 0) return;
  if (area.x < 0 || area.y < 0 || area.x + area.width > kWidth || area.y + area.height > kHeight)
    throw Error("dithering outside the frame");
  if (stride != kRgbaBytes && (stride != kRgbBytes || laying != Laying::opaque))
    throw Error("dithering takes RGBA pixels, or RGB ones laid opaque");
  const Inks inks(options);
  Canvas canvas(frame, area, pixels, stride, laying, inks);
  switch (options.dither) {
    case Dither::floyd_steinberg:
      if (inks.with_red()) {
        floyd_steinberg<2>(canvas, inks);
      } else {
        floyd_steinberg<1>(canvas, inks);
      }
      break;
    case Dither::atkinson: atkinson(canvas, inks); break;
    case Dither::ordered: ordered(canvas, inks); break;
    case Dither::none: nearest_only(canvas, inks); break;
  }
}

}  // namespace epd75

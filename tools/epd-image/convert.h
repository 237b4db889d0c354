// Conversions between PNG pixels and the panel's 1-bit byte layouts: frame
// planes (800 x 480, 100 bytes a row, MSB leftmost) and 48 x 104 clock glyphs
// (6 bytes a row, ink as 0 bits), plus the C++ source form of such arrays.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "epd/panel_facts.h"
#include "pngio/pngio.h"

namespace epd75::image {

inline constexpr int kFrameWidth = EPD_WIDTH;
inline constexpr int kFrameHeight = EPD_HEIGHT;
inline constexpr std::size_t kFrameBytes = EPD_PLANE_BYTES;
inline constexpr int kGlyphWidth = EPD_GLYPH_WIDTH;
inline constexpr int kGlyphHeight = EPD_GLYPH_HEIGHT;
inline constexpr std::size_t kGlyphBytes = EPD_GLYPH_BYTES;
static_assert(kFrameBytes == 48000 && kGlyphBytes == 624);

inline constexpr int kDefaultThreshold = 128;

// The panel's three inks as previews show them (the virtual board's colours).
inline constexpr epd75::png::Rgb kWhite = EPD_RGB_WHITE;
inline constexpr epd75::png::Rgb kBlack = EPD_RGB_BLACK;
inline constexpr epd75::png::Rgb kRed = EPD_RGB_RED;

// Any input that cannot be converted: wrong size, malformed source, ...
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A picture reduced to palette indices, one byte a pixel, row by row.
struct Indexed {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> index;
};

// Throws Error "expected W x H, got w x h" unless the image has that size.
void require_size(const epd75::png::Rgba& image, int width, int height);
void require_size(int got_width, int got_height, int width, int height);

// Pixel colour after compositing its alpha over white.
epd75::png::Rgb over_white(const epd75::png::Rgba& image, std::size_t pixel);

// Luminance 0..255 of a colour: (299 R + 587 G + 114 B) / 1000, rounded.
int luminance(epd75::png::Rgb c);

// Index 1 (black) where the luminance is below `threshold`, else 0 (white).
Indexed threshold(const epd75::png::Rgba& image, int threshold);

// Each pixel becomes the index of the nearest palette colour (squared RGB
// distance, the first of equals wins). With `dither`, Floyd-Steinberg error
// diffusion: left to right, top to bottom, the error split 7/16 right,
// 3/16 below left, 5/16 below, and the rest (1/16 and what integer division
// left over) below right.
Indexed quantise(const epd75::png::Rgba& image, std::span<const epd75::png::Rgb> palette, bool dither);

// Floyd-Steinberg on luminance with black and white (index 1 = black).
Indexed dither_gray(const epd75::png::Rgba& image);

// Packs one bit a pixel, rows top to bottom, (width + 7) / 8 bytes a row, MSB
// leftmost: the bit is 1 where the pixel's index equals `ink`.
std::vector<std::uint8_t> pack(const Indexed& picture, std::uint8_t ink);

// The reverse of pack: index `ink` where a bit is 1, `blank` where it is 0.
Indexed unpack(std::span<const std::uint8_t> bytes, int width, int height, std::uint8_t ink, std::uint8_t blank);

// N glyphs side by side (48 N x 104 pixels, index 1 = ink) to N x 624 bytes:
// glyph d at byte 624 d, ink as 0 bits on a background of 1 bits.
std::vector<std::uint8_t> pack_glyphs(const Indexed& strip);

// The reverse: glyph bytes back to a strip of index 1 (ink) on 0.
Indexed unpack_glyphs(std::span<const std::uint8_t> bytes);

// One array for the C++ source form.
struct Array {
  std::string name;
  std::string comment;  // one line above the definition, may be empty
  std::vector<std::uint8_t> bytes;
};

inline constexpr int kBytesPerLine = 16;

// A whole source file: `header` lines as // comments, #include "images.h",
// then each array as `const std::uint8_t NAME[SIZE] = { ... };`.
std::string to_source(std::span<const std::string> header, std::span<const Array> arrays);

// Reads the arrays back from such a source (any `std::uint8_t NAME[SIZE] =
// { ... };` definitions; comments are skipped). Throws Error when a list is
// malformed or does not hold SIZE bytes.
std::vector<Array> parse_source(std::string_view text);

// True for a name an array can take: a C++ identifier that is not a keyword.
bool is_identifier(std::string_view name);

}  // namespace epd75::image

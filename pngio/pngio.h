// PNG reading and writing for the virtual board and epd-image, over libpng.
// Files are written with write_file_atomic (file_write.h): whole or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pngio/error.h"
#include "pngio/file_read.h"
#include "pngio/file_write.h"

namespace epd75::png {

// An image as 8-bit RGBA, row by row, 4 bytes a pixel.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

using Rgb = std::array<std::uint8_t, 3>;

// Larger pictures are refused from their header, before any pixel memory is
// taken: 50 million pixels (8,660 x 5,773, say).
inline constexpr std::uint64_t kMaxPixels = 50'000'000;

// Throws Error "WHAT: W x H pixels is more than the 50 million a picture may
// hold" for a picture over kMaxPixels, and "WHAT: the picture is empty" for
// one without pixels. The picture import words its own limits the same way.
void check_pixel_count(std::uint64_t width, std::uint64_t height, const std::string& what);

// Called with the size a PNG's header declares, before any pixel is decoded;
// throws to refuse the picture.
using SizeCheck = std::function<void(int width, int height)>;

// Bytes for the decoder, a piece at a time: fills the span and returns how
// many it put there, fewer only at the end of the data. May throw Error.
using ByteSource = std::function<std::size_t(std::span<std::uint8_t> into)>;

// Where read_rows puts a PNG.
struct RowReceiver {
  // The size and whether any pixel may be transparent (an alpha channel or
  // a tRNS chunk), before any pixel is decoded; throws to refuse the picture.
  std::function<void(int width, int height, bool opaque)> begin;
  // Each row, top to bottom, as 8-bit RGBA: width * 4 bytes.
  std::function<void(const std::uint8_t* rgba)> row;
};

// Reads any PNG that libpng reads (every colour type and depth, interlaced or
// not) a row at a time, converted to 8-bit RGBA: a non-interlaced PNG is
// decoded without holding more than a row; an interlaced one is held whole
// (its last pass fills every other row). Samples are sRGB unless a gAMA chunk
// (without an sRGB chunk) says otherwise, 16-bit ones too (as browsers and
// Pillow read them). Throws Error naming `what` for data that is no PNG, is
// corrupt or cut short, holds more than kMaxPixels pixels or uses a palette
// index past its palette's end.
void read_rows(const ByteSource& source, const std::string& what, const RowReceiver& to);

// The same, whole, into memory.
Rgba read(const std::filesystem::path& path, const SizeCheck& check = {});
Rgba decode(std::span<const std::uint8_t> png_bytes, const std::string& what = "PNG data", const SizeCheck& check = {});

// An indexed (palette) PNG in memory: one palette index per pixel.
std::vector<std::uint8_t> encode_indexed(int width, int height, std::span<const std::uint8_t> indices,
                                         std::span<const Rgb> palette);

}  // namespace epd75::png

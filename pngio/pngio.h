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

namespace epd_png {

// An image as 8-bit RGBA, row by row, 4 bytes a pixel.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

using Rgb = std::array<std::uint8_t, 3>;

// Larger pictures are refused before any pixel memory is taken.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

// Called with the size a PNG's header declares, before any pixel is decoded;
// throws to refuse the picture.
using SizeCheck = std::function<void(int width, int height)>;

// Reads any PNG that libpng reads (every colour type and depth, interlaced or
// not), converted to 8-bit RGBA. Throws Error naming the file (or `what`) for
// a file that is no PNG, is corrupt, holds more than kMaxPixels pixels or
// uses a palette index past its palette's end.
Rgba read(const std::filesystem::path& path, const SizeCheck& check = {});
Rgba decode(std::span<const std::uint8_t> png_bytes, const std::string& what = "PNG data", const SizeCheck& check = {});

// An indexed (palette) PNG in memory: one palette index per pixel.
std::vector<std::uint8_t> encode_indexed(int width, int height, std::span<const std::uint8_t> indices,
                                         std::span<const Rgb> palette);

}  // namespace epd_png

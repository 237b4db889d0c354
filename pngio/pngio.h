// PNG reading and writing for the virtual board and epd-image, over libpng.
// Files are written with write_file_atomic (file_write.h): whole or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "error.h"
#include "file_write.h"

namespace epd_png {

// An image as 8-bit RGBA, row by row, 4 bytes a pixel.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

using Rgb = std::array<std::uint8_t, 3>;

// Reads any PNG that libpng reads (every colour type and depth, interlaced or
// not), converted to 8-bit RGBA.
Rgba read(const std::filesystem::path& path);
Rgba decode(std::span<const std::uint8_t> png_bytes);

// An indexed (palette) PNG in memory: one palette index per pixel.
std::vector<std::uint8_t> encode_indexed(int width, int height, std::span<const std::uint8_t> indices,
                                         std::span<const Rgb> palette);

}  // namespace epd_png

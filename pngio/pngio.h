// PNG reading and writing for the virtual board and epd-image, over libpng's
// simplified API. Files are written whole or not at all: the image goes to a
// temporary file beside the target, which is then renamed over it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace epd_png {

// Any failure: the message names the file and what went wrong.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

// Writes bytes to `path` through a temporary file and a rename.
void write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_file_atomic(const std::filesystem::path& path, const std::string& text);

}  // namespace epd_png

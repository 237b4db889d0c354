#include "pngio.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace epd_png {
namespace {

// Larger pictures are refused before any pixel memory is taken.
constexpr std::uint64_t kMaxPixels = 1u << 26;

Rgba finish_read(png_image& image, const std::string& what) {
  if (static_cast<std::uint64_t>(image.width) * image.height > kMaxPixels) {
    png_image_free(&image);
    throw Error(what + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels is too large to read");
  }
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    throw Error(what + ": not a readable PNG (" + message + ")");
  }
  return out;
}

}  // namespace

Rgba read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path.string() + ": cannot open (" + std::strerror(errno) + ")");
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error(path.string() + ": cannot read (" + std::strerror(errno) + ")");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    throw Error(path.string() + ": not a readable PNG (" + image.message + ")");
  }
  return finish_read(image, path.string());
}

Rgba decode(std::span<const std::uint8_t> png_bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()) == 0) {
    throw Error(std::string("PNG data: not readable (") + image.message + ")");
  }
  return finish_read(image, "PNG data");
}

std::vector<std::uint8_t> encode_indexed(int width, int height, std::span<const std::uint8_t> indices,
                                         std::span<const Rgb> palette) {
  if (width <= 0 || height <= 0 ||
      indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw Error("PNG encode: the pixel count does not match the size");
  }
  if (palette.empty() || palette.size() > 256) throw Error("PNG encode: a palette holds 1 to 256 colours");
  std::vector<std::uint8_t> colormap;
  colormap.reserve(palette.size() * 3);
  for (const Rgb& c : palette) colormap.insert(colormap.end(), c.begin(), c.end());

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(palette.size());
  image.flags = PNG_IMAGE_FLAG_FAST;

  png_alloc_size_t size = 0;
  if (png_image_write_get_memory_size(image, size, 0, indices.data(), 0, colormap.data()) == 0) {
    throw Error(std::string("PNG encode: ") + image.message);
  }
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, indices.data(), 0, colormap.data()) == 0) {
    throw Error(std::string("PNG encode: ") + image.message);
  }
  out.resize(size);
  return out;
}

}  // namespace epd_png

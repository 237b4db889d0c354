#include "pngio/pngio.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "pngio/file_read.h"

namespace epd_png {
namespace {

[[noreturn]] void on_libpng_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_libpng_warning(png_structp, png_const_charp) {}

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* in = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > in->bytes.size() - in->at) png_error(png, "cut short");
  std::memcpy(data, in->bytes.data() + in->at, length);
  in->at += length;
}

// The largest palette index a palette PNG uses, or -1 for any other PNG.
// The pixels are read at their own depth, one byte each.
int largest_palette_index(std::span<const std::uint8_t> bytes, int& palette_size) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_libpng_error, on_libpng_warning);
  if (png == nullptr) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{bytes};
  // libpng reports errors by a longjmp: what changes after the setjmp lives
  // on the heap, not in this frame's locals.
  const auto row = std::make_unique<std::vector<png_byte>>();
  int largest = -1;
  // NOLINTNEXTLINE(cert-err52-cpp): libpng reports errors only by this longjmp
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;  // the full decode reports what is wrong
  }
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  png_colorp colours = nullptr;
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
      png_get_PLTE(png, info, &colours, &palette_size) != 0) {
    png_set_packing(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    row->assign(png_get_rowbytes(png, info), 0);
    const png_uint_32 height = png_get_image_height(png, info);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row->data(), nullptr);
        largest = std::max(largest, static_cast<int>(*std::max_element(row->begin(), row->end())));
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return largest;
}

void require_png_start(std::span<const std::uint8_t> start, const std::string& what) {
  if (start.size() < 8 || png_sig_cmp(start.data(), 0, 8) != 0)
    throw Error(what + ": not a readable PNG (no PNG signature)");
}

// The header, the palette and the rows of a palette PNG, 1 to 8 bits a pixel;
// compressed quickly, unfiltered (the settings libpng's simplified API takes
// for its fast flag, which earlier versions of this writer used).
struct IndexedRows {
  int width;
  int height;
  std::span<const std::uint8_t> indices;
  std::span<const png_color> colours;
};

void write_indexed(png_structp png, png_infop info, const IndexedRows& image) {
  const std::size_t n = image.colours.size();
  const int depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), depth,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_PLTE(png, info, image.colours.data(), static_cast<int>(image.colours.size()));
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_NO_FILTERS);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  png_set_packing(png);
  const std::size_t width = static_cast<std::size_t>(image.width);
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    png_write_row(png, image.indices.data() + y * width);
  }
}

}  // namespace

Rgba decode(std::span<const std::uint8_t> png_bytes, const std::string& what, const SizeCheck& check) {
  require_png_start(png_bytes, what);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()) == 0) {
    throw Error(what + ": not a readable PNG (" + image.message + ")");
  }
  try {
    if (static_cast<std::uint64_t>(image.width) * image.height > kMaxPixels) {
      throw Error(what + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                  " pixels is more than " + std::to_string(kMaxPixels) + " pixels");
    }
    if (check) check(static_cast<int>(image.width), static_cast<int>(image.height));
  } catch (...) {
    png_image_free(&image);
    throw;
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
  int palette_size = 0;
  const int largest = largest_palette_index(png_bytes, palette_size);
  if (largest >= palette_size) {
    throw Error(what + ": palette index " + std::to_string(largest) + " is past the palette's " +
                std::to_string(palette_size) + " colours");
  }
  return out;
}

Rgba read(const std::filesystem::path& path, const SizeCheck& check) {
  const std::string what = path.string();
  const std::vector<std::uint8_t> bytes =
      read_file(path, [&](std::span<const std::uint8_t> start) { require_png_start(start, what); });
  return decode(bytes, what, check);
}

std::vector<std::uint8_t> encode_indexed(int width, int height, std::span<const std::uint8_t> indices,
                                         std::span<const Rgb> palette) {
  if (width <= 0 || height <= 0 ||
      indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw Error("PNG encode: the pixel count does not match the size");
  }
  if (palette.empty() || palette.size() > 256) throw Error("PNG encode: a palette holds 1 to 256 colours");
  if (std::any_of(indices.begin(), indices.end(), [&](std::uint8_t i) { return i >= palette.size(); })) {
    throw Error("PNG encode: a pixel's index is past the palette's " + std::to_string(palette.size()) + " colours");
  }
  std::vector<png_color> colours;
  for (const Rgb& c : palette) colours.push_back({c[0], c[1], c[2]});

  const auto out = std::make_unique<std::vector<std::uint8_t>>();
  out->reserve(indices.size() / 8 + 1024);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_libpng_error, nullptr);
  if (png == nullptr) throw Error("PNG encode: out of memory");
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by a longjmp: what changes after the setjmp lives
  // on the heap, not in this frame's locals.
  // NOLINTNEXTLINE(cert-err52-cpp): libpng reports errors only by this longjmp
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw Error("PNG encode: libpng failed");
  }
  png_set_write_fn(png, out.get(), append_to_vector, nullptr);
  write_indexed(png, info, {width, height, indices, colours});
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(*out);
}

}  // namespace epd_png

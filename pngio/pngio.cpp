#include "pngio/pngio.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "pngio/file_read.h"

namespace epd75::png {
namespace {

void on_libpng_warning(png_structp, png_const_charp) {}

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A PNG read: everything that must outlive libpng's longjmp lives here, on
// the heap, not in the locals of the frame that called setjmp.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const ByteSource* source = nullptr;
  std::string message;             // the first error: libpng's, or the source's
  std::vector<png_byte> rows;      // one row, or the whole of an interlaced picture
  std::vector<std::uint8_t> rgba;  // a palette row expanded
  std::array<std::array<std::uint8_t, 4>, 256> palette{};
  int palette_size = 0;
  ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
};

Reader& reader_of(png_structp png) { return *static_cast<Reader*>(png_get_error_ptr(png)); }

[[noreturn]] void on_libpng_error(png_structp png, png_const_charp message) {
  // A write has no Reader; a read keeps its first message.
  if (auto* reader = static_cast<Reader*>(png_get_error_ptr(png)); reader != nullptr && reader->message.empty())
    reader->message = message;
  png_longjmp(png, 1);
}

// libpng asks for a few bytes at a time; the source buffers. Its errors
// cannot pass through libpng's C frames: they go out through png_error.
void read_from_source(png_structp png, png_bytep data, png_size_t length) {
  Reader& reader = reader_of(png);
  std::size_t got = 0;
  try {
    got = (*reader.source)({data, length});
  } catch (const std::exception& e) {
    reader.message = e.what();
    png_error(png, "read error");
  }
  if (got < length) png_error(png, "the file is cut short");
}

// sRGB encoding of linear light 0..1.
double srgb_of_linear(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// The palette as RGBA, its transparency from tRNS, its colours re-encoded as
// sRGB when a gAMA chunk gives them another encoding.
void read_palette(Reader& r, double file_gamma) {
  png_colorp colours = nullptr;
  if (png_get_PLTE(r.png, r.info, &colours, &r.palette_size) == 0) r.palette_size = 0;
  png_bytep alpha = nullptr;
  int alphas = 0;
  if (png_get_tRNS(r.png, r.info, &alpha, &alphas, nullptr) == 0) alphas = 0;
  const auto encode = [&](png_byte v) {
    if (file_gamma <= 0) return v;
    return static_cast<png_byte>(std::lround(255 * srgb_of_linear(std::pow(v / 255.0, 1 / file_gamma))));
  };
  for (int i = 0; i < r.palette_size; ++i) {
    r.palette[static_cast<std::size_t>(i)] = {encode(colours[i].red), encode(colours[i].green), encode(colours[i].blue),
                                              i < alphas ? alpha[i] : png_byte{255}};
  }
}

// The transforms that give 8-bit RGBA (a palette's indices stay one byte
// each, expanded by expand_palette_row). True when no pixel can be
// transparent.
bool set_transforms(Reader& r) {
  const png_byte type = png_get_color_type(r.png, r.info);
  const png_byte depth = png_get_bit_depth(r.png, r.info);
  const bool transparency = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  double file_gamma = 0;
  const bool other_gamma = png_get_valid(r.png, r.info, PNG_INFO_sRGB) == 0 &&
                           png_get_gAMA(r.png, r.info, &file_gamma) != 0 && std::abs(file_gamma - 1 / 2.2) > 0.01;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_set_packing(r.png);
    read_palette(r, other_gamma ? file_gamma : 0);
    return std::all_of(r.palette.begin(), r.palette.begin() + r.palette_size,
                       [](const auto& c) { return c[3] == 255; });
  }
  if (depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
  if (transparency) png_set_tRNS_to_alpha(r.png);
  if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(r.png);
  if (depth == 16) png_set_scale_16(r.png);  // the samples as they are: sRGB, not linear light
  const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
  if (!alpha) png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
  if (other_gamma) png_set_gamma(r.png, PNG_DEFAULT_sRGB, file_gamma);
  return !alpha;
}

const std::uint8_t* expand_palette_row(Reader& r, const png_byte* indices, std::size_t width, const std::string& what) {
  r.rgba.resize(width * 4);
  for (std::size_t x = 0; x < width; ++x) {
    const int index = indices[x];
    if (index >= r.palette_size) {
      throw Error(what + ": palette index " + std::to_string(index) + " is past the palette's " +
                  std::to_string(r.palette_size) + " colours");
    }
    std::memcpy(r.rgba.data() + 4 * x, r.palette[static_cast<std::size_t>(index)].data(), 4);
  }
  return r.rgba.data();
}

// Everything that may longjmp runs here; false when libpng gave up.
bool run_read(Reader& r, const std::string& what, const RowReceiver& to) {
  // NOLINTNEXTLINE(cert-err52-cpp): libpng reports errors only by this longjmp
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r, read_from_source);
  png_read_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  check_pixel_count(width, height, what);
  const bool palette = png_get_color_type(r.png, r.info) == PNG_COLOR_TYPE_PALETTE;
  const bool opaque = set_transforms(r);
  const int passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const std::size_t row_bytes = png_get_rowbytes(r.png, r.info);
  if (row_bytes != static_cast<std::size_t>(width) * (palette ? 1 : 4)) png_error(r.png, "unexpected row layout");
  to.begin(static_cast<int>(width), static_cast<int>(height), opaque);
  const std::size_t held_rows = passes > 1 ? height : 1;
  r.rows.assign(row_bytes * held_rows, 0);
  const auto deliver = [&](const png_byte* row) { to.row(palette ? expand_palette_row(r, row, width, what) : row); };
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_byte* row = r.rows.data() + (passes > 1 ? row_bytes * y : 0);
      png_read_row(r.png, row, nullptr);
      if (passes == 1) deliver(row);
    }
  }
  if (passes > 1) {
    for (png_uint_32 y = 0; y < height; ++y) deliver(r.rows.data() + row_bytes * y);
  }
  png_read_end(r.png, nullptr);
  return true;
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

void check_pixel_count(std::uint64_t width, std::uint64_t height, const std::string& what) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width == 0 || height == 0) throw Error(what + ": the picture is empty (" + size + ")");
  if (width * height > kMaxPixels) {
    throw Error(what + ": " + size + " pixels is more than the " + std::to_string(kMaxPixels / 1'000'000) +
                " million a picture may hold");
  }
}

void read_rows(const ByteSource& source, const std::string& what, const RowReceiver& to) {
  const auto reader = std::make_unique<Reader>();
  reader->source = &source;
  reader->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.get(), on_libpng_error, on_libpng_warning);
  if (reader->png == nullptr) throw std::bad_alloc();
  reader->info = png_create_info_struct(reader->png);
  if (reader->info == nullptr) throw std::bad_alloc();
  if (!run_read(*reader, what, to)) throw Error(what + ": not a readable PNG (" + reader->message + ")");
}

Rgba decode(std::span<const std::uint8_t> png_bytes, const std::string& what, const SizeCheck& check) {
  require_png_start(png_bytes, what);
  std::size_t at = 0;
  const ByteSource source = [&](std::span<std::uint8_t> into) {
    const std::size_t n = std::min(into.size(), png_bytes.size() - at);
    std::memcpy(into.data(), png_bytes.data() + at, n);
    at += n;
    return n;
  };
  Rgba out;
  std::size_t filled = 0;
  read_rows(source, what,
            {[&](int width, int height, bool) {
               if (check) check(width, height);
               out = {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
             },
             [&](const std::uint8_t* rgba) {
               const std::size_t bytes = static_cast<std::size_t>(out.width) * 4;
               std::memcpy(out.pixels.data() + filled, rgba, bytes);
               filled += bytes;
             }});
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

}  // namespace epd75::png

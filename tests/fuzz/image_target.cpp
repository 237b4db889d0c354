// epd-image's conversions under random input: PNG bytes through the decoder
// and every conversion, raw planes and glyphs unpacked, C++ sources parsed.
// Only the libraries' own Error exceptions may come out; a parsed source
// written back out must parse to the same arrays.
#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "pngio/pngio.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/epd-image/convert.h"

namespace epd75::fuzz {
namespace {

constexpr std::size_t kMaxConvertPixels = std::size_t{1} << 20;  // larger pictures are decoded only

// Both quantise calls in convert_png use this palette, once without diffusion and once with it.
constexpr std::array<epd75::png::Rgb, 3> kPalette{epd75::image::kWhite, epd75::image::kBlack, epd75::image::kRed};

// Order counts: the same arrays in another sequence are unequal. Only names and bytes are
// compared.
bool same(const std::vector<epd75::image::Array>& a, const std::vector<epd75::image::Array>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].bytes != b[i].bytes) return false;
  }
  return true;
}

// Returns a fault message or nullptr; exceptions from the decoder and the conversions pass through
// to image(), which sorts them into refusals and faults.
const char* convert_png(std::span<const std::uint8_t> bytes, int threshold) {
  const epd75::png::Rgba image = epd75::png::decode(bytes);
  // The signs are tested first because a negative side cast to size_t would become huge.
  // Multiplying as size_t also keeps the product out of int overflow. Four bytes per pixel: 10 x 3
  // needs 120.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return "decoded picture's size does not match its pixels";
  if (image.pixels.size() / 4 > kMaxConvertPixels) return nullptr;
  const std::size_t pixels = image.pixels.size() / 4;
  const epd75::image::Indexed grey = epd75::image::threshold(image, threshold);
  const epd75::image::Indexed dithered = epd75::image::dither_gray(image);
  const epd75::image::Indexed nearest = epd75::image::quantise(image, kPalette, false);
  const epd75::image::Indexed diffused = epd75::image::quantise(image, kPalette, true);
  for (const epd75::image::Indexed* p : {&grey, &dithered, &nearest, &diffused}) {
    if (p->index.size() != pixels) return "conversion changed the pixel count";
  }
  // The packed bytes go back with the picture's own width and height, so each index must return to
  // its place.
  const std::vector<std::uint8_t> packed = epd75::image::pack(grey, 1);
  const epd75::image::Indexed back = epd75::image::unpack(packed, grey.width, grey.height, 1, 0);
  if (back.index != grey.index) return "pack then unpack changed a black-and-white picture";
  try {
    // The width asked for is rounded down to whole glyphs, so it equals the real one only for a
    // multiple of kGlyphWidth. Any other size throws and skips the glyph round trip.
    epd75::image::require_size(image, image.width - image.width % epd75::image::kGlyphWidth,
                               epd75::image::kGlyphHeight);
    const std::vector<std::uint8_t> glyphs = epd75::image::pack_glyphs(grey);
    if (epd75::image::unpack_glyphs(glyphs).index != grey.index) return "glyphs packed and unpacked changed";
  } catch (const epd75::image::Error&) {
    // not a glyph strip
  }
  return nullptr;
}

// The first parse is the reference, not the text itself, so layout lost in writing back is no
// fault.
const char* source_round_trip(std::string_view text) {
  const std::vector<epd75::image::Array> arrays = epd75::image::parse_source(text);
  for (const epd75::image::Array& a : arrays) {
    if (!epd75::image::is_identifier(a.name)) return "parsed an array whose name is not a C++ name";
  }
  const std::vector<std::string> header = {"fuzz"};
  const std::string again = epd75::image::to_source(header, arrays);
  if (!same(epd75::image::parse_source(again), arrays)) return "a written source parses to other arrays";
  return nullptr;
}

}  // namespace

// The first byte picks the path and the rest is its payload: 6 % 4 = 2 parses a source. An empty
// input reads as mode 0 with threshold 1 and no PNG bytes.
const char* image(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t mode = in.take<std::uint8_t>();
  try {
    switch (mode % 4) {
      case 0: {
        // The byte is promoted to int before the addition, so 255 gives 256 and does not wrap to
        // 0.
        const int threshold = in.take<std::uint8_t>() + 1;  // 1..256
        return convert_png(in.rest(), threshold);
      }
      case 1: {
        const int width = static_cast<int>(in.below(2000)) - 2;  // a few negatives and zeros too
        const int height = static_cast<int>(in.below(600)) - 2;
        const std::span<const std::uint8_t> bytes = in.rest();
        const epd75::image::Indexed picture = epd75::image::unpack(bytes, width, height, 2, 0);
        // Measured against the size the result reports, not the one requested.
        if (picture.index.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
          return "unpacked picture's size does not match its pixels";
        return nullptr;
      }
      case 2: {
        const std::span<const std::uint8_t> bytes = in.rest();
        // The view carries its length, so NUL bytes inside the input stay part of the text.
        return source_round_trip(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
      default: {
        const epd75::image::Indexed strip = epd75::image::unpack_glyphs(in.rest());
        if (strip.height != epd75::image::kGlyphHeight) return "glyph strip of another height";
        return nullptr;
      }
    }
  } catch (const epd75::image::Error&) {
    // A refusal by the library is a normal outcome for random bytes, so it counts as a clean run.
    return nullptr;
  } catch (const epd75::png::Error&) {
    return nullptr;
  } catch (const std::exception& e) {
    // Anything else, std::bad_alloc included, is a fault. The text is copied to static storage
    // because e is gone once this handler returns.
    return unexpected_exception(e);
  }
}

}  // namespace epd75::fuzz

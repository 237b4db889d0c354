// The picture import under random input: a byte of options, then PNG, JPEG
// or WebP bytes through decoding (whole, and a row at a time into the
// import), fit, rotation, colour mapping and dithering, and pasted into a
// frame across its edge. Only the import's own Error may come out; the
// frames must hold what the palette allows, and the streamed import must
// take what the whole decode took.
#include <array>
#include <cstdint>
#include <exception>

#include "epd75/picture.h"
#include "tests/fuzz/fuzz_input.h"

namespace epd75::fuzz {
namespace {

// Larger pictures are refused from their header, so that a run stays fast.
constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{1} << 20;

struct TooLarge {};

}  // namespace

const char* picture(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const auto choice = in.take<std::uint8_t>();
  epd75::ImportOptions options;
  options.fit = static_cast<epd75::Fit>(choice % 3);
  options.rotation = 90 * ((choice / 3) % 4);
  options.dither = static_cast<epd75::Dither>((choice / 12) % 4);
  options.palette = (choice / 48) % 2 ? epd75::Palette::black_white : epd75::Palette::black_white_red;
  options.background = static_cast<epd75::Color>((choice / 96) % 3);
  options.red = static_cast<epd75::Red>((choice / 3) % 4);
  const auto small = [](int width, int height) {
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxFuzzPixels) throw TooLarge{};
  };
  const auto fault_in = [&](const epd75::Frame& frame) -> const char* {
    if (frame.black_plane().size() != epd75::kPlaneBytes || frame.red_plane().size() != epd75::kPlaneBytes)
      return "a plane of another size";
    if (options.palette == epd75::Palette::black_white && frame.has_red()) return "red in a black-and-white frame";
    for (std::size_t i = 0; i < epd75::kPlaneBytes; ++i) {
      if (frame.black_plane()[i] & frame.red_plane()[i]) return "a pixel both black and red";
    }
    return nullptr;
  };
  try {
    const std::span<const std::uint8_t> bytes = in.rest();
    const epd75::Picture p = epd75::decode_picture(bytes, "fuzz", small);
    if (p.width <= 0 || p.height <= 0 ||
        p.rgba.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4)
      return "decoded picture's size does not match its pixels";
    if (const char* fault = fault_in(epd75::import_picture(p, options))) return fault;
    epd75::Frame streamed;
    try {
      streamed = epd75::import_bytes(bytes, "fuzz", options, small);
    } catch (const epd75::Error&) {
      return "the streamed import refused what the whole decode took";
    }
    if (const char* fault = fault_in(streamed)) return fault;
    epd75::Frame pasted(options.background);
    pasted.set_rotation(options.rotation);
    pasted.paste(p, 790 - 700 * (choice % 2), -5 + (choice % 7) * 80,
                 {.width = (choice % 5) * 40, .fit = options.fit, .dither = options.dither, .red = options.red});
    return fault_in(pasted);
  } catch (const TooLarge&) {
    return nullptr;
  } catch (const epd75::Error&) {
    return nullptr;
  } catch (const std::exception& e) {
    return unexpected_exception(e);
  }
}

}  // namespace epd75::fuzz

// The picture import under random input: a byte of options, then PNG or
// JPEG bytes through decoding, fit, rotation, colour mapping and dithering.
// Only the import's own Error may come out; the frame must hold what the
// palette allows.
#include <array>
#include <cstdint>
#include <exception>

#include "epd75/picture.h"
#include "tests/fuzz/fuzz_input.h"

namespace epd_fuzz {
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
  try {
    const epd75::Picture p = epd75::decode_picture(in.rest(), "fuzz", [](int width, int height) {
      if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxFuzzPixels) throw TooLarge{};
    });
    if (p.width <= 0 || p.height <= 0 ||
        p.rgba.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4)
      return "decoded picture's size does not match its pixels";
    const epd75::Frame frame = epd75::import_picture(p, options);
    if (frame.black_plane().size() != epd75::kPlaneBytes || frame.red_plane().size() != epd75::kPlaneBytes)
      return "a plane of another size";
    if (options.palette == epd75::Palette::black_white && frame.has_red()) return "red in a black-and-white frame";
    for (std::size_t i = 0; i < epd75::kPlaneBytes; ++i) {
      if (frame.black_plane()[i] & frame.red_plane()[i]) return "a pixel both black and red";
    }
    return nullptr;
  } catch (const TooLarge&) {
    return nullptr;
  } catch (const epd75::Error&) {
    return nullptr;
  } catch (const std::exception& e) {
    return unexpected_exception(e);
  }
}

}  // namespace epd_fuzz

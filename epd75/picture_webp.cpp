// WebP decoding for the picture import, over libwebp: lossy and lossless,
// with alpha, at the reduced size the import asks for (libwebp's own
// area-averaging rescaler). Animations are refused.
#include "epd75/picture_webp.h"

#include <webp/decode.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "epd75/picture.h"
#include "pngio/pngio.h"

namespace epd75 {
namespace {

// Takes the whole input into memory, reads its header, asks the target for a scale, then decodes
// in one call and hands the finished rows on. The target can thus refuse a picture before any
// pixel is decoded, and it sees begin and row only after the decode has succeeded. A status
// libwebp reports as a failure is worded here and thrown as an Error.
const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "corrupt data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "a feature libwebp does not read";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file is cut short";
    default: return "cannot decode";
  }
}

// The picture's lifetime output buffer, freed however the decode ends.
struct Output {
  WebPDecoderConfig config{};
  ~Output() { WebPFreeDecBuffer(&config.output); }
};

}  // namespace

bool looks_like_webp(std::span<const std::uint8_t> start) {
  // The length test comes first, so neither comparison reads past a short input.
  return start.size() >= 12 && std::memcmp(start.data(), "RIFF", 4) == 0 &&
         std::memcmp(start.data() + 8, "WEBP", 4) == 0;
}

void decode_webp(PictureInput& input, RowTarget& target) {
  const std::vector<std::uint8_t> bytes = input.read_rest();
  const auto refuse = [&](const std::string& why) {
    throw Error(input.name() + ": not a readable WebP (" + why + ")");
  };
  Output out;
  if (WebPInitDecoderConfig(&out.config) == 0) refuse("libwebp of another version");
  if (const VP8StatusCode s = WebPGetFeatures(bytes.data(), bytes.size(), &out.config.input); s != VP8_STATUS_OK)
    refuse(status_text(s));
  const WebPBitstreamFeatures& features = out.config.input;
  if (features.has_animation != 0) refuse("an animation");
  // Checked before the decode allocates its output; the PNG library's error is rethrown as this
  // library's own type.
  try {
    epd75::png::check_pixel_count(static_cast<std::uint64_t>(features.width),
                                  static_cast<std::uint64_t>(features.height), input.name());
  } catch (const epd75::png::Error& e) {
    throw Error(e.what());
  }
  const double scale = std::min(1.0, target.scale_for(features.width, features.height, Orientation{}));
  // Rounded up so the rows are never smaller than asked: 1001 pixels at 0.25 give 250.25, so 251.
  // The 1e-9 keeps floating-point noise just above a whole number from adding a pixel, and a side
  // never drops below 1.
  const int width = std::max(1, static_cast<int>(std::ceil(features.width * scale - 1e-9)));
  const int height = std::max(1, static_cast<int>(std::ceil(features.height * scale - 1e-9)));
  if (width < features.width || height < features.height) {
    out.config.options.use_scaling = 1;
    out.config.options.scaled_width = width;
    out.config.options.scaled_height = height;
  }
  out.config.output.colorspace = MODE_RGBA;
  if (const VP8StatusCode s = WebPDecode(bytes.data(), bytes.size(), &out.config); s != VP8_STATUS_OK)
    refuse(status_text(s));
  const WebPRGBABuffer& rgba = out.config.output.u.RGBA;
  target.begin(out.config.output.width, out.config.output.height, features.has_alpha == 0);
  // Rows are stepped by the buffer's stride, which need not equal 4 bytes times the width.
  for (int y = 0; y < out.config.output.height; ++y)
    target.row(rgba.rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(rgba.stride));
}

}  // namespace epd75

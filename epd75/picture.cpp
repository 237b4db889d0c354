#include "epd75/picture.h"

#include <png.h>

#include <algorithm>
#include <cmath>

#include "epd75/dither.h"
#include "epd75/picture_jpeg.h"
#include "epd75/resample.h"
#include "pngio/pngio.h"

namespace epd75 {
namespace {

bool looks_like_png(std::span<const std::uint8_t> start) {
  return start.size() >= 8 && png_sig_cmp(start.data(), 0, 8) == 0;
}

[[noreturn]] void not_a_picture(const std::string& name) { throw Error(name + ": not a readable PNG or JPEG picture"); }

std::string size_text(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

void check_pixel_count(int width, int height, const std::string& name) {
  if (width <= 0 || height <= 0) throw Error(name + ": the picture is empty (" + size_text(width, height) + ")");
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPicturePixels) {
    throw Error(name + ": " + size_text(width, height) + " pixels is more than the " +
                std::to_string(kMaxPicturePixels / 1'000'000) + " million the import takes");
  }
}

Rgb rgb_of(Color c) {
  switch (c) {
    case Color::white: return EPD_RGB_WHITE;
    case Color::black: return EPD_RGB_BLACK;
    case Color::red: return EPD_RGB_RED;
  }
  return EPD_RGB_WHITE;
}

// Where the picture goes: the part of it shown (in its own, unrotated
// pixels), and the rectangle of the frame it fills.
struct Placement {
  Region source;
  int x = 0, y = 0, width = kWidth, height = kHeight;
};

Placement place(int width, int height, const ImportOptions& o) {
  const bool turned = o.rotation == 90 || o.rotation == 270;
  const double w = turned ? height : width;  // the picture as it stands after rotation
  const double h = turned ? width : height;
  Placement p;
  Region shown{0, 0, w, h};
  if (o.fit == Fit::contain) {
    const double scale = std::min(kWidth / w, kHeight / h);
    p.width = std::clamp(static_cast<int>(std::lround(w * scale)), 1, kWidth);
    p.height = std::clamp(static_cast<int>(std::lround(h * scale)), 1, kHeight);
    p.x = (kWidth - p.width) / 2;
    p.y = (kHeight - p.height) / 2;
  } else if (o.fit == Fit::cover) {
    const double scale = std::max(kWidth / w, kHeight / h);
    const double cw = kWidth / scale, ch = kHeight / scale;
    shown = {(w - cw) / 2, (h - ch) / 2, (w + cw) / 2, (h + ch) / 2};
  }
  // The shown part back in the picture's own pixels, turned clockwise by rotation.
  switch (o.rotation) {
    case 90: p.source = {shown.y0, w - shown.x1, shown.y1, w - shown.x0}; break;
    case 180: p.source = {w - shown.x1, h - shown.y1, w - shown.x0, h - shown.y0}; break;
    case 270: p.source = {h - shown.y1, shown.x0, h - shown.y0, shown.x1}; break;
    default: p.source = shown; break;
  }
  return p;
}

// Copies the resampled picture (unrotated) into the canvas, turned clockwise.
void paste_turned(const RgbImage& part, int rotation, int left, int top, RgbImage& canvas) {
  const int w = rotation == 90 || rotation == 270 ? part.height : part.width;  // as it stands
  const int h = rotation == 90 || rotation == 270 ? part.width : part.height;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* out =
        canvas.rgb.data() + (static_cast<std::size_t>(top + y) * kWidth + static_cast<std::size_t>(left)) * 3;
    for (int x = 0; x < w; ++x, out += 3) {
      int sx = x, sy = y;
      switch (rotation) {
        case 90: sx = y, sy = part.height - 1 - x; break;
        case 180: sx = part.width - 1 - x, sy = part.height - 1 - y; break;
        case 270: sx = part.width - 1 - y, sy = x; break;
        default: break;
      }
      const std::uint8_t* in =
          part.rgb.data() +
          (static_cast<std::size_t>(sy) * static_cast<std::size_t>(part.width) + static_cast<std::size_t>(sx)) * 3;
      std::copy(in, in + 3, out);
    }
  }
}

}  // namespace

Picture decode_picture(std::span<const std::uint8_t> bytes, const std::string& name) {
  return decode_picture(bytes, name, SizeCheck{});
}

Picture read_picture(const std::filesystem::path& path) { return read_picture(path, SizeCheck{}); }

Picture decode_picture(std::span<const std::uint8_t> bytes, const std::string& name, const SizeCheck& size_check) {
  const auto check = [&](int width, int height) {
    check_pixel_count(width, height, name);
    if (size_check) size_check(width, height);
  };
  if (looks_like_jpeg(bytes)) return decode_jpeg(bytes, name, check);
  if (!looks_like_png(bytes)) not_a_picture(name);
  try {
    epd_png::Rgba image = epd_png::decode(bytes, name, check);
    return {image.width, image.height, std::move(image.pixels)};
  } catch (const epd_png::Error& e) {
    throw Error(e.what());
  }
}

Picture read_picture(const std::filesystem::path& path, const SizeCheck& check) {
  const std::string name = path.string();
  try {
    const std::vector<std::uint8_t> bytes = epd_png::read_file(path, [&](std::span<const std::uint8_t> start) {
      if (!looks_like_png(start) && !looks_like_jpeg(start)) not_a_picture(name);
    });
    return decode_picture(bytes, name, check);
  } catch (const epd_png::Error& e) {
    throw Error(e.what());
  }
}

Frame import_picture(const Picture& picture, const ImportOptions& options) {
  if (options.rotation != 0 && options.rotation != 90 && options.rotation != 180 && options.rotation != 270) {
    throw Error("a rotation is 0, 90, 180 or 270 degrees, not " + std::to_string(options.rotation));
  }
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4) {
    throw Error("a picture of " +
                size_text(static_cast<std::uint64_t>(std::max(picture.width, 0)),
                          static_cast<std::uint64_t>(std::max(picture.height, 0))) +
                " holds " + std::to_string(picture.rgba.size()) + " bytes, not 4 a pixel");
  }
  const Rgb background = rgb_of(options.background);
  const Placement p = place(picture.width, picture.height, options);
  const bool turned = options.rotation == 90 || options.rotation == 270;
  const RgbImage part =
      resample(picture, p.source, turned ? p.height : p.width, turned ? p.width : p.height, background);
  RgbImage canvas{kWidth, kHeight, {}};
  canvas.rgb.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (std::size_t i = 0; i < canvas.rgb.size(); i += 3)
    std::copy(background.begin(), background.end(), canvas.rgb.begin() + static_cast<std::ptrdiff_t>(i));
  paste_turned(part, options.rotation, p.x, p.y, canvas);
  return dither_to_frame(canvas, options.dither, options.palette);
}

Frame import_file(const std::filesystem::path& path, const ImportOptions& options) {
  return import_picture(read_picture(path), options);
}

}  // namespace epd75

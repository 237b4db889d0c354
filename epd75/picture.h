// Picture import: PNG and JPEG files of any size turned into a frame: fitted
// to the panel, rotated, mapped to the panel's colours and dithered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "epd75/frame.h"

namespace epd75 {

// A decoded picture: 8-bit RGBA, row by row, 4 bytes a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class Fit {
  contain,  // the whole picture, scaled to fit, centred on the background
  cover,    // the panel filled, scaled to cover, centred and cropped
  stretch,  // scaled to 800 x 480, proportions ignored
};

enum class Dither { floyd_steinberg, atkinson, ordered, none };

enum class Palette {
  black_white_red,
  black_white,  // no red at all: for partial refreshes and black/white pictures
};

struct ImportOptions {
  Fit fit = Fit::contain;
  Color background = Color::white;  // around a contained picture, and under transparency
  int rotation = 0;                 // 0, 90, 180 or 270 degrees clockwise, before fitting
  Dither dither = Dither::floyd_steinberg;
  Palette palette = Palette::black_white_red;
};

// The most pixels a picture may hold: 50 million (200 MB as RGBA while it
// is imported). The size is read from the file's header and checked before
// any pixel is decoded.
inline constexpr std::uint64_t kMaxPicturePixels = 50'000'000;

// Decodes a PNG or JPEG (told apart by their first bytes). Throws Error
// naming `name` (the file) for anything that is not such a picture, is
// corrupt, or holds more pixels than the import takes.
Picture decode_picture(std::span<const std::uint8_t> bytes, const std::string& name);
Picture read_picture(const std::filesystem::path& path);

// The same, with `check` called with the size the header declares (after the
// pixel cap, before any pixel is decoded); it throws to refuse the picture.
using SizeCheck = std::function<void(int width, int height)>;
Picture decode_picture(std::span<const std::uint8_t> bytes, const std::string& name, const SizeCheck& check);
Picture read_picture(const std::filesystem::path& path, const SizeCheck& check);

// Fits, rotates, maps and dithers a picture into a frame. Throws Error for
// options out of range (a rotation other than 0, 90, 180, 270).
Frame import_picture(const Picture& picture, const ImportOptions& options = {});

// read_picture, then import_picture.
Frame import_file(const std::filesystem::path& path, const ImportOptions& options = {});

}  // namespace epd75

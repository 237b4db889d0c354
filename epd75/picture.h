// Picture import: PNG, JPEG and WebP files of any size turned into a frame,
// or pasted into part of one: fitted, rotated, mapped to the panel's colours
// and dithered.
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
  cover,    // the panel (or the box) filled, scaled to cover, centred and cropped
  stretch,  // scaled to the panel (or the box), proportions ignored
};

enum class Dither { floyd_steinberg, atkinson, ordered, none };

enum class Palette {
  black_white_red,
  black_white,  // no red at all: for partial refreshes and black/white pictures
};

// How much of warm colours becomes red ink (colour_map.h): none is the
// black-and-white palette; less and more scale the red of every warm colour
// by 0.5 and 1.6 (the most a tone can hold at its lightness stays the cap).
enum class Red { none, less, normal, more };

struct ImportOptions {
  Fit fit = Fit::contain;
  Color background = Color::white;  // around a contained picture, and under transparency
  int rotation = 0;                 // 0, 90, 180 or 270 degrees clockwise, before fitting
  Dither dither = Dither::floyd_steinberg;
  Palette palette = Palette::black_white_red;
  Red red = Red::normal;
};

// A picture pasted into a frame (Frame::paste): fitted into a box of width x
// height drawing pixels whose top-left corner is the (x, y) given. With both
// 0 the box is the picture's own size (after rotation); with one of them 0,
// that side follows the picture's proportions. The part of the box a
// contained picture leaves, and pixels of alpha below 1/2, keep the frame's
// pixels; other transparent pixels are blended over the frame's pixels.
// Whatever falls off the frame is clipped.
struct PasteOptions {
  int width = 0;
  int height = 0;
  Fit fit = Fit::contain;
  int rotation = 0;  // 0, 90, 180 or 270 degrees clockwise, before fitting
  Dither dither = Dither::floyd_steinberg;
  Palette palette = Palette::black_white_red;
  Red red = Red::normal;
};

// The most pixels a picture decoded whole may hold: 50 million (200 MB as
// RGBA). The import itself takes JPEGs of any size (up to JPEG's own 65,535
// x 65,535), decoding them at a reduced size a row at a time; PNG and WebP
// pictures it takes up to this size.
inline constexpr std::uint64_t kMaxPicturePixels = 50'000'000;

// A progressive JPEG is held as its DCT coefficients while it is decoded:
// 2 bytes a sample (3 bytes a pixel in full colour, 1.5 with halved colour).
// Larger ones are refused from the header.
inline constexpr std::size_t kMaxProgressiveBytes = std::size_t{192} << 20;

// A progressive JPEG of more scans than this is refused (each scan is a pass
// over the whole picture; ten or so are usual).
inline constexpr int kMaxJpegScans = 200;

// Called with the picture's size (upright, as it is shown) once its header
// is read and before any pixel is decoded; throws to refuse the picture.
using SizeCheck = std::function<void(int width, int height)>;

// Decodes a PNG, JPEG or WebP (told apart by their first bytes) whole, a JPEG
// upright as its Exif orientation says. Throws Error naming `name` (the file)
// for anything that is not such a picture, is corrupt, or holds more than
// kMaxPicturePixels pixels. Files: regular files only (a FIFO or a device is
// refused without blocking), up to 256 MiB.
Picture decode_picture(std::span<const std::uint8_t> bytes, const std::string& name, const SizeCheck& check = {});
Picture read_picture(const std::filesystem::path& path, const SizeCheck& check = {});

// Fits, rotates, maps and dithers a picture into a frame. Throws Error for
// options out of range (a rotation other than 0, 90, 180, 270).
Frame import_picture(const Picture& picture, const ImportOptions& options = {});

// The same of an opaque picture of `width` x `height` RGB pixels, row by
// row, each of `pixel_bytes` bytes: 3 (as Pillow's RGB images give their
// bytes) or 4, the fourth unread (as they hold them in memory). One of the
// frame's size, unturned, is dithered straight from `rgb`, without a copy.
// Throws Error when `rgb` does not hold `pixel_bytes` a pixel, or for
// another pixel size.
Frame import_rgb(int width, int height, std::span<const std::uint8_t> rgb, const ImportOptions& options = {},
                 std::size_t pixel_bytes = 3);

// The same straight from a file or its bytes: the picture is decoded a row
// at a time into the resampling, a JPEG at the smallest reduced size (1/8,
// 2/8, ... 8/8) still as large as the frame needs, so that memory stays near
// one frame's worth whatever the picture's size.
Frame import_file(const std::filesystem::path& path, const ImportOptions& options = {});
Frame import_bytes(std::span<const std::uint8_t> bytes, const std::string& name, const ImportOptions& options = {},
                   const SizeCheck& check = {});

}  // namespace epd75

#include "frame.h"

#include <algorithm>
#include <array>
#include <string>

#include "pngio.h"

namespace epd75 {
namespace {

// Palette index = Color value.
constexpr std::array<epd_png::Rgb, 3> kScreenColors = {EPD_RGB_WHITE, EPD_RGB_BLACK, EPD_RGB_RED};

bool inside(int x, int y) { return x >= 0 && x < kWidth && y >= 0 && y < kHeight; }

std::size_t byte_of(int x, int y) {
  return static_cast<std::size_t>(y) * EPD_ROW_BYTES + static_cast<std::size_t>(x) / EPD_BANK_PIXELS;
}

std::uint8_t bit_of(int x) { return static_cast<std::uint8_t>(0x80u >> (static_cast<unsigned>(x) % 8)); }

}  // namespace

Frame::Frame(Color background) : black_(kPlaneBytes), red_(kPlaneBytes) { fill(background); }

Frame Frame::from_planes(std::span<const std::uint8_t> black, std::span<const std::uint8_t> red) {
  if (black.size() != kPlaneBytes || red.size() != kPlaneBytes) {
    throw Error("a frame's planes hold " + std::to_string(kPlaneBytes) + " bytes each, got " +
                std::to_string(black.size()) + " and " + std::to_string(red.size()));
  }
  Frame frame;
  std::copy(black.begin(), black.end(), frame.black_.begin());
  std::copy(red.begin(), red.end(), frame.red_.begin());
  return frame;
}

Color Frame::pixel(int x, int y) const {
  if (!inside(x, y)) return Color::white;
  const std::size_t i = byte_of(x, y);
  const std::uint8_t bit = bit_of(x);
  if (red_[i] & bit) return Color::red;
  return (black_[i] & bit) ? Color::black : Color::white;
}

void Frame::set_pixel(int x, int y, Color color) {
  if (!inside(x, y)) return;
  const std::size_t i = byte_of(x, y);
  const std::uint8_t bit = bit_of(x);
  black_[i] = static_cast<std::uint8_t>(color == Color::black ? black_[i] | bit : black_[i] & ~bit);
  red_[i] = static_cast<std::uint8_t>(color == Color::red ? red_[i] | bit : red_[i] & ~bit);
}

void Frame::fill(Color color) {
  std::fill(black_.begin(), black_.end(), color == Color::black ? 0xFF : 0x00);
  std::fill(red_.begin(), red_.end(), color == Color::red ? 0xFF : 0x00);
}

bool Frame::has_red() const {
  return std::any_of(red_.begin(), red_.end(), [](std::uint8_t b) { return b != 0; });
}

std::vector<std::uint8_t> Frame::encode_png() const {
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      indices[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(pixel(x, y));
  return epd_png::encode_indexed(kWidth, kHeight, indices, kScreenColors);
}

void Frame::save_png(const std::filesystem::path& path) const { epd_png::write_file_atomic(path, encode_png()); }

Frame Frame::decode_png(std::span<const std::uint8_t> png, const std::string& name) {
  try {
    return from_screen_picture(epd_png::decode(png), name);
  } catch (const epd_png::Error& e) {
    throw Error(name + ": " + e.what());
  }
}

Frame Frame::load_png(const std::filesystem::path& path) {
  try {
    return from_screen_picture(epd_png::read(path), path.string());
  } catch (const epd_png::Error& e) {
    throw Error(e.what());
  }
}

Frame Frame::from_screen_picture(const epd_png::Rgba& image, const std::string& name) {
  if (image.width != kWidth || image.height != kHeight) {
    throw Error(name + ": a frame is " + std::to_string(kWidth) + " x " + std::to_string(kHeight) + ", got " +
                std::to_string(image.width) + " x " + std::to_string(image.height) +
                " (import pictures of other sizes instead)");
  }
  Frame frame;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4];
      const epd_png::Rgb rgb{p[0], p[1], p[2]};
      const auto found = std::find(kScreenColors.begin(), kScreenColors.end(), rgb);
      if (found == kScreenColors.end() || p[3] != 0xFF) {
        throw Error(name + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                    ") is not white, black or red #D00000 (import pictures of other colours instead)");
      }
      frame.set_pixel(x, y, static_cast<Color>(found - kScreenColors.begin()));
    }
  }
  return frame;
}

}  // namespace epd75

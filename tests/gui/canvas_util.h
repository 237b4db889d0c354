// A small canvas for the paint tests: owns its buffer, registers it with
// Image_Init and reads pixels back in buffer coordinates.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gui/epd_gui.h"

class Canvas {
 public:
  // Guard bytes after the buffer show writes beyond widthBytes x heightBytes.
  static constexpr std::size_t kGuard = 16;
  static constexpr std::uint8_t kGuardByte = 0x5A;

  Canvas(std::uint16_t width, std::uint16_t height, std::uint16_t rotate = 0, std::uint8_t fill = 0)
      : row_bytes_((width + 7u) / 8u), width_(width), height_(height) {
    bytes_.assign(row_bytes_ * height + kGuard, fill);
    for (std::size_t i = 0; i < kGuard; ++i) bytes_[row_bytes_ * height + i] = kGuardByte;
    Image_Init(bytes_.data(), width, height, rotate, 0);
  }

  bool pixel(int x, int y) const { return (bytes_[y * row_bytes_ + x / 8] & (0x80 >> (x % 8))) != 0; }
  std::uint8_t byte(std::size_t i) const { return bytes_[i]; }
  std::size_t size() const { return row_bytes_ * height_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  bool guard_intact() const {
    for (std::size_t i = 0; i < kGuard; ++i)
      if (bytes_[size() + i] != kGuardByte) return false;
    return true;
  }

  int count() const {
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) n += pixel(x, y) ? 1 : 0;
    return n;
  }

  // Buffer pixels of a region as rows of '#' (set) and '.' (clear).
  std::vector<std::string> picture(int x0, int y0, int w, int h) const {
    std::vector<std::string> rows;
    for (int y = y0; y < y0 + h; ++y) {
      std::string row;
      for (int x = x0; x < x0 + w; ++x) row += pixel(x, y) ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }

  // All set pixels, row by row.
  std::vector<std::pair<int, int>> set_pixels() const {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (pixel(x, y)) out.emplace_back(x, y);
    return out;
  }

 private:
  std::size_t row_bytes_;
  int width_;
  int height_;
  std::vector<std::uint8_t> bytes_;
};

// Set pixels of the rectangle [x0, x1] x [y0, y1], row by row.
inline std::vector<std::pair<int, int>> rect_pixels(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> out;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) out.emplace_back(x, y);
  return out;
}

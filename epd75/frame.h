// A picture for the panel: 800 x 480 pixels of white, black and red, held as
// the two planes the panel's full and fast configurations take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel_facts.h"

namespace epd_png {
struct Rgba;
}

namespace epd75 {

inline constexpr int kWidth = EPD_WIDTH;
inline constexpr int kHeight = EPD_HEIGHT;
inline constexpr std::size_t kPlaneBytes = EPD_PLANE_BYTES;

// The panel's three colours.
enum class Color : std::uint8_t { white = 0, black = 1, red = 2 };

// Any failure of a frame or picture operation; the message names the cause
// (and the file, where there is one).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Frame {
 public:
  explicit Frame(Color background = Color::white);

  // Both planes as the panel takes them in its full and fast configurations:
  // rows top to bottom, 100 bytes a row, the most significant bit leftmost.
  // In the black plane a 1 bit is black ink, in the red plane a 1 bit is red
  // ink; red shows over black. Throws Error unless each holds kPlaneBytes.
  static Frame from_planes(std::span<const std::uint8_t> black, std::span<const std::uint8_t> red);
  std::span<const std::uint8_t> black_plane() const { return black_; }
  std::span<const std::uint8_t> red_plane() const { return red_; }
  std::span<std::uint8_t> black_plane() { return black_; }
  std::span<std::uint8_t> red_plane() { return red_; }

  // Panel coordinates, (0, 0) top left. Reading outside the frame gives
  // white; writing outside it changes nothing.
  Color pixel(int x, int y) const;
  void set_pixel(int x, int y, Color color);
  void fill(Color color);

  // True where the frame shows red anywhere (a partial refresh cannot show red).
  bool has_red() const;

  // PNG: 800 x 480 in the screen's colours (white #FFFFFF, black #000000,
  // red #D00000), as the virtual board's frames are. Loading takes exactly
  // those three colours (any other is an Error naming the first such pixel;
  // pictures of any kind go through the picture import instead).
  std::vector<std::uint8_t> encode_png() const;
  void save_png(const std::filesystem::path& path) const;
  static Frame decode_png(std::span<const std::uint8_t> png, const std::string& name = "PNG data");
  static Frame load_png(const std::filesystem::path& path);

  bool operator==(const Frame&) const = default;

 private:
  static Frame from_screen_picture(const epd_png::Rgba& image, const std::string& name);

  std::vector<std::uint8_t> black_;
  std::vector<std::uint8_t> red_;
};

}  // namespace epd75

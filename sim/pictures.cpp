#include "sim/pictures.h"

#include <array>

namespace epd_sim {
namespace {

// Palette index = Colour value.
constexpr std::array<epd_png::Rgb, 3> kPalette = {EPD_RGB_WHITE, EPD_RGB_BLACK, EPD_RGB_RED};
static_assert(static_cast<int>(Colour::white) == 0 && static_cast<int>(Colour::black) == 1 &&
              static_cast<int>(Colour::red) == 2);

// Unchanged pixels faded (index = Colour value), then the three marks (3 + the new Colour).
constexpr std::array<epd_png::Rgb, 6> kChangesPalette = {
    {{0xFF, 0xFF, 0xFF}, {0xC4, 0xC4, 0xC4}, {0xF0, 0xC8, 0xC8}, kChangedToWhite, kChangedToBlack, kChangedToRed}};

}  // namespace

std::vector<std::uint8_t> encode_screen(std::span<const Colour> screen) {
  std::vector<std::uint8_t> indices(screen.size());
  for (std::size_t i = 0; i < screen.size(); ++i) indices[i] = static_cast<std::uint8_t>(screen[i]);
  return epd_png::encode_indexed(kPanelWidth, kPanelHeight, indices, kPalette);
}

ScreenChanges compare_screens(std::span<const Colour> before, std::span<const Colour> after) {
  ScreenChanges changes;
  std::vector<std::uint8_t> indices(after.size());
  std::array<std::uint64_t, 3> to{};
  for (std::size_t i = 0; i < after.size(); ++i) {
    const auto now = static_cast<std::uint8_t>(after[i]);
    const bool changed = i < before.size() && before[i] != after[i];
    indices[i] = changed ? static_cast<std::uint8_t>(3 + now) : now;
    to[now] += changed ? 1 : 0;
  }
  changes.to_white = to[static_cast<int>(Colour::white)];
  changes.to_black = to[static_cast<int>(Colour::black)];
  changes.to_red = to[static_cast<int>(Colour::red)];
  if (changes.any()) changes.png = epd_png::encode_indexed(kPanelWidth, kPanelHeight, indices, kChangesPalette);
  return changes;
}

}  // namespace epd_sim

/*
 * Turns a screen of one Colour per pixel into an indexed PNG, a marked picture of what differs
 * between two screens, or a packed form of four pixels a byte. The numeric Colour value runs
 * through all of it: it is the palette index, the counter index and the two bits stored. The
 * functions share no state; unpack_screen reverses pack_screen.
 */
#include "sim/pictures.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace epd75::sim {
namespace {

// Palette index = Colour value.
constexpr std::array<epd75::png::Rgb, 3> kPalette = {EPD_RGB_WHITE, EPD_RGB_BLACK, EPD_RGB_RED};
// Both palettes and the counters in compare_screens are indexed by these values, so a renumbered
// Colour must stop the build.
static_assert(static_cast<int>(Colour::white) == 0 && static_cast<int>(Colour::black) == 1 &&
              static_cast<int>(Colour::red) == 2);

// Unchanged pixels faded (index = Colour value), then the three marks (3 + the new Colour).
constexpr std::array<epd75::png::Rgb, 6> kChangesPalette = {
    {{0xFF, 0xFF, 0xFF}, {0xC4, 0xC4, 0xC4}, {0xF0, 0xC8, 0xC8}, kChangedToWhite, kChangedToBlack, kChangedToRed}};

}  // namespace

std::vector<std::uint8_t> encode_screen(std::span<const Colour> screen) {
  std::vector<std::uint8_t> indices(screen.size());
  for (std::size_t i = 0; i < screen.size(); ++i) indices[i] = static_cast<std::uint8_t>(screen[i]);
  return epd75::png::encode_indexed(kPanelWidth, kPanelHeight, indices, kPalette);
}

ScreenChanges compare_screens(std::span<const Colour> before, std::span<const Colour> after, bool picture) {
  ScreenChanges changes;
  // Unchanged pixels keep their colour's index: the screen as it is, then
  // the changed ones marked, found eight pixels at a time.
  std::vector<std::uint8_t> indices(picture ? after.size() : 0);
  // Copying bytes straight into palette indices relies on Colour being one byte wide.
  if (picture) std::memcpy(indices.data(), after.data(), after.size());
  std::array<std::uint64_t, 3> to{};
  const std::size_t both = std::min(before.size(), after.size());
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  for (std::size_t i = 0; i < both;) {
    if (i + kWord <= both && std::memcmp(before.data() + i, after.data() + i, kWord) == 0) {
      i += kWord;
      continue;
    }
    // Reached for a differing word or the tail: with 10 pixels, 8 and 9 are compared singly.
    for (const std::size_t end = std::min(both, i + kWord); i < end; ++i) {
      if (before[i] == after[i]) continue;
      const auto now = static_cast<std::uint8_t>(after[i]);
      if (picture) indices[i] = static_cast<std::uint8_t>(3 + now);
      ++to[now];
    }
  }
  changes.to_white = to[static_cast<int>(Colour::white)];
  changes.to_black = to[static_cast<int>(Colour::black)];
  changes.to_red = to[static_cast<int>(Colour::red)];
  if (picture && changes.any())
    changes.png = epd75::png::encode_indexed(kPanelWidth, kPanelHeight, indices, kChangesPalette);
  return changes;
}

std::vector<std::uint8_t> pack_screen(std::span<const Colour> screen) {
  // Rounds up, and missing pixels are packed as 0: 5 pixels take 2 bytes and unpack to 8, the last
  // three white. Pixels 1, 2, 0, 1 give 0x49.
  std::vector<std::uint8_t> packed((screen.size() + 3) / 4);
  const auto at = [&screen](std::size_t i) { return i < screen.size() ? static_cast<unsigned>(screen[i]) : 0u; };
  for (std::size_t b = 0; b < packed.size(); ++b) {
    const std::size_t i = 4 * b;
    packed[b] = static_cast<std::uint8_t>(at(i) | at(i + 1) << 2 | at(i + 2) << 4 | at(i + 3) << 6);
  }
  return packed;
}

std::vector<Colour> unpack_screen(std::span<const std::uint8_t> packed) {
  std::vector<Colour> screen(packed.size() * 4);
  for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<Colour>(packed[i / 4] >> (2 * (i % 4)) & 3);
  return screen;
}

}  // namespace epd75::sim

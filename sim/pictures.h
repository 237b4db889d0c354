// The screen as PNG pictures: what it shows, and what a refresh changed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "epd/panel_facts.h"
#include "pngio/pngio.h"
#include "sim/sim.h"

namespace epd75::sim {

// The screen as an 800 x 480 indexed PNG in the screen colours (EPD_RGB_WHITE, EPD_RGB_BLACK, EPD_RGB_RED).
std::vector<std::uint8_t> encode_screen(std::span<const Colour> screen);

// The marks of changed pixels: distinct from the panel's colours and from
// each other, each named in the report's legend.
inline constexpr epd75::png::Rgb kChangedToWhite = {0x1E, 0x6F, 0xFF};  // blue
inline constexpr epd75::png::Rgb kChangedToBlack = {0xFF, 0x8C, 0x00};  // orange
inline constexpr epd75::png::Rgb kChangedToRed = {0xB0, 0x00, 0xFF};    // violet

struct ScreenChanges {
  std::uint64_t to_white = 0;
  std::uint64_t to_black = 0;
  std::uint64_t to_red = 0;
  // `after` with unchanged pixels faded and changed ones in their mark; empty when none changed.
  std::vector<std::uint8_t> png;

  std::uint64_t total() const { return to_white + to_black + to_red; }
  bool any() const { return total() > 0; }
};

// What changed from `before` to `after` (both kPanelWidth * kPanelHeight);
// without `picture`, only the counts.
ScreenChanges compare_screens(std::span<const Colour> before, std::span<const Colour> after, bool picture = true);

// A screen at two bits a pixel (a quarter of its size), to keep a few of
// them for the report's pictures.
std::vector<std::uint8_t> pack_screen(std::span<const Colour> screen);
std::vector<Colour> unpack_screen(std::span<const std::uint8_t> packed);

}  // namespace epd75::sim

// The panel's fixed facts, in one place for the driver, the demo, the tools
// and the virtual board: geometry and plane layout, the clock glyph cell, and
// the colours of the screen. (How the panel is wired, which is the driver's
// choice, is in epd/wiring.h.)
#pragma once

#include <array>
#include <cstdint>

// Geometry. Planes hold one bit a pixel, rows top to bottom, the most
// significant bit of each byte the leftmost pixel.
inline constexpr std::uint32_t EPD_WIDTH = 800;
inline constexpr std::uint32_t EPD_HEIGHT = 480;
inline constexpr std::uint32_t EPD_BANK_PIXELS = 8;  // pixels in one plane byte: one bank of a window
inline constexpr std::uint32_t EPD_ROW_BYTES = EPD_WIDTH / EPD_BANK_PIXELS;
inline constexpr std::uint32_t EPD_PLANE_BYTES = EPD_ROW_BYTES * EPD_HEIGHT;  // 48,000

// The clock's glyph cell: 48 x 104 pixels, 6 bytes a row.
inline constexpr std::uint32_t EPD_GLYPH_WIDTH = 48;
inline constexpr std::uint32_t EPD_GLYPH_HEIGHT = 104;
inline constexpr std::uint32_t EPD_GLYPH_BYTES = EPD_GLYPH_WIDTH / EPD_BANK_PIXELS * EPD_GLYPH_HEIGHT;  // 624

// The three colours the screen shows, for pictures of the screen, frames to
// show on it and the virtual board's view of it alike.
enum class EpdColor : std::uint8_t { white = 0, black = 1, red = 2 };

// The three colours as pictures of the screen show them (8-bit RGB).
using EpdRgb = std::array<std::uint8_t, 3>;
inline constexpr EpdRgb EPD_RGB_WHITE{0xFF, 0xFF, 0xFF};
inline constexpr EpdRgb EPD_RGB_BLACK{0x00, 0x00, 0x00};
inline constexpr EpdRgb EPD_RGB_RED{0xD0, 0x00, 0x00};

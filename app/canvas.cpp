// Stage F's canvas and its composition into both panel planes.
#include <cstdint>

#include "app/demo.h"
#include "epd/7inch5_epd.h"
#include "gui/fonts.h"

// Streams a 1-bit canvas to the panel as two full-frame planes, byte by byte.
// Canvas_Display_With_Red walks the whole frame once per plane, taking bytes inside the canvas
// window from canvasBuffer and sending a constant elsewhere. Red is not stored in the buffer: it
// comes from testing each set pixel against fixed boxes.
std::uint8_t canvasBuffer[CANVAS_ROW_BYTES * CANVAS_HEIGHT];
static_assert(sizeof canvasBuffer == 12000);

namespace {

constexpr std::uint32_t CANVAS_FIRST_ROW = CANVAS_Y;
constexpr std::uint32_t CANVAS_LAST_ROW = CANVAS_Y + CANVAS_HEIGHT - 1;
// Window edges are whole bytes, so CANVAS_X and CANVAS_WIDTH must stay multiples of 8: 200 / 8 =
// 25 to 600 / 8 - 1 = 74, inclusive.
constexpr std::uint32_t CANVAS_FIRST_COLUMN_BYTE = CANVAS_X / 8;
constexpr std::uint32_t CANVAS_LAST_COLUMN_BYTE = (CANVAS_X + CANVAS_WIDTH) / 8 - 1;
constexpr std::uint32_t FRAME_ROW_BYTES = EPD_ROW_BYTES;

constexpr std::uint8_t COLOUR_RED = 2;
constexpr std::uint8_t COLOUR_OTHER = 1;

bool inside_canvas(std::uint32_t row, std::uint32_t columnByte) {
  return row >= CANVAS_FIRST_ROW && row <= CANVAS_LAST_ROW && columnByte >= CANVAS_FIRST_COLUMN_BYTE &&
         columnByte <= CANVAS_LAST_COLUMN_BYTE;
}

// Call only where inside_canvas holds: the unsigned subtractions wrap for a smaller row or column.
std::uint8_t canvas_byte(std::uint32_t row, std::uint32_t columnByte) {
  return canvasBuffer[(row - CANVAS_FIRST_ROW) * CANVAS_ROW_BYTES + (columnByte - CANVAS_FIRST_COLUMN_BYTE)];
}

// The red plane's byte for a canvas byte: its set bits whose sample point lies in a red box.
std::uint8_t red_byte(std::uint32_t row, std::uint32_t columnByte) {
  const std::uint8_t canvas = canvas_byte(row, columnByte);
  std::uint8_t out = 0;
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> k);
    if ((canvas & mask) == 0) continue;
    // Sample points count from 1: column byte 25 with k = 0 gives 200 - 199 = 1.
    const auto x = static_cast<std::uint16_t>(columnByte * 8 + k - (CANVAS_X - 1));
    const auto y = static_cast<std::uint16_t>(row - (CANVAS_Y - 1));
    if (GetPixelColor_Display(x, y) == COLOUR_RED) out |= mask;
  }
  return out;
}

}  // namespace

// The boxes match stage F's two rectangles and its word; the third follows
// the font's metrics.
std::uint8_t GetPixelColor_Display(std::uint16_t x, std::uint16_t y) {
  static const FontInfo* font = &Font20;
  if (x >= 5 && x <= 85 && y >= 10 && y <= 110) return COLOUR_RED;
  if (x >= 105 && x <= 185 && y >= 10 && y <= 110) return COLOUR_RED;
  // Nine character widths, one for each letter of the word drawn at (30, 160).
  if (x >= 30 && x <= 30 + 9 * font->width && y >= 160 && y <= 160 + font->height) return COLOUR_RED;
  return COLOUR_OTHER;
}

void Canvas_Display_With_Red(void) {
  EPD_Init();
  Epaper_Write_Command(EPD_CMD_LOAD_PLANE_1);
  for (std::uint32_t i = 0; i < EPD_HEIGHT; ++i) {
    for (std::uint32_t j = 0; j < FRAME_ROW_BYTES; ++j) {
      // Inverted, so set canvas bits go out as 0 and the 0xFF surround matches clear ones.
      Epaper_Write_Data(inside_canvas(i, j) ? static_cast<std::uint8_t>(~canvas_byte(i, j)) : 0xFF);
    }
  }
  Epaper_Write_Command(EPD_CMD_LOAD_PLANE_2);
  for (std::uint32_t i = 0; i < EPD_HEIGHT; ++i) {
    for (std::uint32_t j = 0; j < FRAME_ROW_BYTES; ++j) {
      // Not inverted: a red pixel is 0 in plane 1 and 1 here.
      Epaper_Write_Data(inside_canvas(i, j) ? red_byte(i, j) : 0x00);
    }
  }
  EPD_Update();
}

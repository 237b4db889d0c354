// Stage F's canvas and its composition into both panel planes.
#pragma once

#include <cstdint>

// NOLINTBEGIN(readability-identifier-naming): the demo keeps its fixed names

// The canvas: 400 x 240 pixels, 1 bit a pixel, shown at panel pixel (200, 120).
inline constexpr std::uint16_t CANVAS_WIDTH = 400;
inline constexpr std::uint16_t CANVAS_HEIGHT = 240;
inline constexpr std::uint32_t CANVAS_X = 200;
inline constexpr std::uint32_t CANVAS_Y = 120;
inline constexpr std::uint32_t CANVAS_ROW_BYTES = CANVAS_WIDTH / 8;

extern std::uint8_t canvasBuffer[CANVAS_ROW_BYTES * CANVAS_HEIGHT];

// Colour code of a canvas pixel by its sample point (canvas column + 1, canvas
// row + 1): 2 inside one of the three red boxes, 1 elsewhere.
std::uint8_t GetPixelColor_Display(std::uint16_t x, std::uint16_t y);

// Shows the demo canvas in three colours: plane 1 from the canvas, plane 2
// from the canvas pixels inside the red boxes. Leaves the panel awake.
void Canvas_Display_With_Red(void);

// NOLINTEND(readability-identifier-naming)

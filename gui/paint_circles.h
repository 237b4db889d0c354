// Circles, outlined and filled, of any width: at most two spans a buffer
// row, each pixel written once.
#pragma once

#include <cstdint>

#include "gui/canvas.h"

namespace epd75::paint {

// The pixels of Gui_Draw_Circle's point walk, after its centre test.
void fast_circle(const Canvas& canvas, std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius,
                 std::uint16_t color, std::uint32_t fill, std::uint32_t width);

}  // namespace epd75::paint

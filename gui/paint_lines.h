// Lines: those of width 1 from the closed form of the walk, a buffer row at
// a time; thicker ones as one span a pixel row.
#pragma once

#include <cstdint>

#include "gui/canvas.h"

namespace epd75::paint {

// The pixels of Gui_Draw_Line's point walk for a solid (style 0) or dotted
// (style 1) line of width 1 or more.
void fast_line(const Canvas& canvas, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
               std::uint16_t color, std::uint32_t width, std::uint32_t style);

}  // namespace epd75::paint

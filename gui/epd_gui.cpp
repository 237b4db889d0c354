// Paint library: the plain functions, each the same operation on the
// default canvas.
#include "gui/epd_gui.h"

#include <cstdio>

#include "gui/epd_gui_plain.h"

namespace {

// Constant-initialised, so that Image refers to its record before any code runs.
constinit paint::Canvas defaultCanvas;

}  // namespace

constinit GuiImage& Image = defaultCanvas.record();

void Gui_SetPlainPaths(bool plain) { defaultCanvas.set_plain_paths(plain); }

void Image_Init(std::uint8_t* image, std::uint16_t width, std::uint16_t height, std::uint16_t rotate,
                std::uint16_t color) {
  defaultCanvas.init(image, width, height, rotate, color);
}

void Gui_SelectImage(std::uint8_t* image) { defaultCanvas.select(image); }
void Gui_SetRotate(std::uint16_t rotate) { defaultCanvas.set_rotation(rotate); }
void Gui_SetMirror(std::uint8_t mirror) { defaultCanvas.set_mirror(mirror); }
void Gui_SetPixel(std::uint16_t x, std::uint16_t y, std::uint16_t color) { defaultCanvas.set_pixel(x, y, color); }
void Gui_Clear(std::uint16_t color) { defaultCanvas.clear(color); }

void Gui_ClearWindows(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                      std::uint16_t color) {
  defaultCanvas.clear_window(xStart, yStart, xEnd, yEnd, color);
}

void Gui_DrawBitMap(const std::uint8_t* image) { defaultCanvas.draw_bitmap(image); }

void Gui_Draw_Point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size, std::uint32_t style) {
  defaultCanvas.draw_point(x, y, color, size, style);
}

void Gui_Draw_Line(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                   std::uint16_t color, std::uint32_t width, std::uint32_t style) {
  defaultCanvas.draw_line(xStart, yStart, xEnd, yEnd, color, width, style);
}

void Gui_Draw_Rectangle(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                        std::uint16_t color, std::uint32_t fill, std::uint32_t width) {
  defaultCanvas.draw_rectangle(xStart, yStart, xEnd, yEnd, color, fill, width);
}

void Gui_Draw_Circle(std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius, std::uint16_t color,
                     std::uint32_t fill, std::uint32_t width) {
  if (!defaultCanvas.draw_circle(xCenter, yCenter, radius, color, fill, width))
    std::puts("ERR:circle center point out of screen area!\r");
}

void Gui_Draw_Char(std::uint16_t x, std::uint16_t y, std::uint8_t c, const FontInfo* font, std::uint16_t background,
                   std::uint16_t foreground) {
  defaultCanvas.draw_char(x, y, c, *font, background, foreground);
}

void Gui_Draw_Str(std::uint16_t x, std::uint16_t y, const char* s, const FontInfo* font, std::uint16_t background,
                  std::uint16_t foreground) {
  defaultCanvas.draw_string(x, y, s, *font, background, foreground);
}

void Gui_Draw_Num(std::uint16_t x, std::uint16_t y, std::int32_t n, const FontInfo* font, std::uint16_t background,
                  std::uint16_t foreground) {
  defaultCanvas.draw_number(x, y, n, *font, background, foreground);
}

void Gui_draw_time(std::uint16_t x, std::uint16_t y, const GuiTime* t, const FontInfo* font, std::uint16_t background,
                   std::uint16_t foreground) {
  defaultCanvas.draw_time(x, y, *t, *font, background, foreground);
}

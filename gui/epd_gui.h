// Paint library: the canvas operations of gui/canvas.h as plain functions on
// one default canvas, whose record is the global Image.
//
// Every function below works on that one canvas, so they are for one thread
// at a time; a program that draws from several threads gives each its own
// epd75::paint::Canvas instead.
#pragma once

#include <cstdint>

#include "gui/canvas.h"
#include "gui/fonts.h"

// The default canvas's record: all zero until Image_Init. Assigning it, or
// any of its fields, changes the canvas the functions below draw on.
extern GuiImage& Image;

// Canvas and pixel mapping, as epd75::paint::Canvas's init, select, set_rotation
// and set_mirror.
//
// Image_Init swaps the logical width and height for every rotation but 0
// and 180, and stores the rotation unchecked. With a rotation other than 0,
// 90, 180 or 270 nothing is drawn at all (every pixel write is dropped)
// until Gui_SetRotate sets one of those four.
// Gui_SetRotate changes the rotation only, not the logical bounds: after
// Image_Init at 0, Gui_SetRotate(90) maps logical (x, y) to buffer pixel
// (memWidth - 1 - y, x) within the unswapped bounds, so only pixels with
// x < memHeight and y < memWidth land and the rest of a shape is dropped
// without a word (on a 400 x 240 buffer, only x from 0 to 239). Call
// Image_Init again with the new rotation to have the bounds follow it.
void Image_Init(std::uint8_t* image, std::uint16_t width, std::uint16_t height, std::uint16_t rotate,
                std::uint16_t color);
void Gui_SelectImage(std::uint8_t* image);
void Gui_SetRotate(std::uint16_t rotate);
void Gui_SetMirror(std::uint8_t mirror);
void Gui_SetPixel(std::uint16_t x, std::uint16_t y, std::uint16_t color);
void Gui_Clear(std::uint16_t color);
void Gui_ClearWindows(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                      std::uint16_t color);
void Gui_DrawBitMap(const std::uint8_t* image);

// Shapes. Every point lands one pixel left of and above its coordinates.
// Point style: 1 = square of side 2 * size - 1 centred on (x - 1, y - 1),
// anything else = size x size square from (x - 1, y - 1).
// Line style: 0 solid, 1 dotted (every third step), anything else draws nothing.
// Rectangle fill: 1 filled, anything else outline. Circle fill: 0 outline,
// 1 filled, anything else draws nothing. A circle whose centre lies beyond
// the logical width or height draws nothing and prints
// "ERR:circle center point out of screen area!\r" (through puts).
// Sizes and widths of 0 draw nothing; above 16,384 they count as 16,384.
void Gui_Draw_Point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size, std::uint32_t style);
void Gui_Draw_Line(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                   std::uint16_t color, std::uint32_t width, std::uint32_t style);
void Gui_Draw_Rectangle(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                        std::uint16_t color, std::uint32_t fill, std::uint32_t width);
void Gui_Draw_Circle(std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius, std::uint16_t color,
                     std::uint32_t fill, std::uint32_t width);

// Text. (x, y) is the top-left corner of the first cell; a background of 0
// is transparent. Codes outside 0x20..0x7E draw nothing.
void Gui_Draw_Char(std::uint16_t x, std::uint16_t y, std::uint8_t c, const FontInfo* font, std::uint16_t background,
                   std::uint16_t foreground);
void Gui_Draw_Str(std::uint16_t x, std::uint16_t y, const char* s, const FontInfo* font, std::uint16_t background,
                  std::uint16_t foreground);
void Gui_Draw_Num(std::uint16_t x, std::uint16_t y, std::int32_t n, const FontInfo* font, std::uint16_t background,
                  std::uint16_t foreground);
void Gui_draw_time(std::uint16_t x, std::uint16_t y, const GuiTime* t, const FontInfo* font, std::uint16_t background,
                   std::uint16_t foreground);

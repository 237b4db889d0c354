// Paint library: a 1-bit canvas in caller-owned memory with rotation and
// mirroring, shape primitives and bitmap text.
//
// Buffer layout: rows top to bottom, widthBytes bytes a row, the most
// significant bit of each byte the leftmost pixel. Coordinates are unsigned
// 16-bit logical coordinates (after rotation); arithmetic on them wraps
// modulo 65,536 and the wrapped values are clipped by set_pixel. In every
// pixel write colour 255 sets the bit and every other value clears it.
//
// A Canvas owns its record of the buffer and the drawing settings, nothing
// else: canvases on different buffers may be drawn on from different
// threads at once. One canvas (and one buffer) is drawn on from one thread
// at a time. The Gui_* functions of epd_gui.h draw on a default canvas.
#pragma once

#include <cstdint>

#include "gui/fonts.h"

struct GuiImage {
  std::uint8_t* data;         // the canvas buffer, owned by the caller
  std::uint16_t width;        // logical width (after rotation)
  std::uint16_t height;       // logical height (after rotation)
  std::uint16_t memWidth;     // buffer width in pixels
  std::uint16_t memHeight;    // buffer height in rows
  std::uint16_t color;        // colour given to Image_Init, recorded only
  std::uint16_t rotate;       // 0, 90, 180 or 270 degrees
  std::uint16_t mirror;       // 0 none, 1 left/right, 2 top/bottom, 3 both
  std::uint16_t widthBytes;   // bytes per buffer row
  std::uint16_t heightBytes;  // number of buffer rows
};

// Time record read by draw_time.
struct GuiTime {
  std::uint8_t reserved[4];  // not read by the paint library
  std::uint8_t hour;
  std::uint8_t min;
  std::uint8_t sec;
};

namespace epd75::paint {

class Canvas {
 public:
  // A canvas without a buffer: every field zero, nothing drawn until init.
  constexpr Canvas() = default;
  Canvas(std::uint8_t* buffer, std::uint16_t width, std::uint16_t height, std::uint16_t rotate = 0,
         std::uint16_t color = 0) {
    init(buffer, width, height, rotate, color);
  }

  // Canvas and pixel mapping.
  //
  // init swaps the logical width and height for every rotation but 0 and
  // 180, stores the rotation unchecked and clears the mirror mode. With a
  // rotation other than 0, 90, 180 or 270 nothing is drawn at all (every
  // pixel write is dropped) until set_rotation sets one of those four.
  // set_rotation changes the rotation only, not the logical bounds: after
  // init at 0, set_rotation(90) maps logical (x, y) to buffer pixel
  // (memWidth - 1 - y, x) within the unswapped bounds, so only pixels with
  // x < memHeight and y < memWidth land and the rest of a shape is dropped
  // without a word (on a 400 x 240 buffer, only x from 0 to 239). Call init
  // again with the new rotation to have the bounds follow it. Values the
  // setters do not take (other rotations, mirror modes above 3) are ignored.
  void init(std::uint8_t* buffer, std::uint16_t width, std::uint16_t height, std::uint16_t rotate,
            std::uint16_t color = 0);
  void select(std::uint8_t* buffer) { image_.data = buffer; }
  void set_rotation(std::uint16_t rotate);
  void set_mirror(std::uint8_t mirror);

  // The record itself, which the caller may read and assign field by field.
  constexpr GuiImage& record() { return image_; }
  constexpr const GuiImage& record() const { return image_; }

  // A switch for tests: with plain paths every operation takes its plain
  // per-pixel walk (every pixel through set_pixel, shapes composed of points
  // and lines) instead of its fast path. Both give the same pixels.
  void set_plain_paths(bool plain) { plain_ = plain; }
  bool plain_paths() const { return plain_; }

  void set_pixel(std::uint16_t x, std::uint16_t y, std::uint16_t color);
  // Every buffer byte to the colour's low 8 bits.
  void clear(std::uint16_t color);
  // Logical pixels x from xStart to xEnd - 1 of rows yStart to yEnd - 1.
  void clear_window(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                    std::uint16_t color);
  // widthBytes x heightBytes bytes copied into the buffer as they are.
  void draw_bitmap(const std::uint8_t* image);

  // Shapes. Every point lands one pixel left of and above its coordinates,
  // and a point whose coordinates exceed the logical width or height is not
  // drawn. Point style: 1 = square of side 2 * size - 1 centred on
  // (x - 1, y - 1), anything else = size x size square from (x - 1, y - 1).
  // Line style: 0 solid, 1 dotted (every third step), anything else draws
  // nothing; each step of a line is a point of style 1 and size `width`, so
  // that a line of width w is 2 w - 1 pixels thick. Rectangle fill: 1
  // filled, anything else outline. Circle fill: 0 outline, 1 filled,
  // anything else draws nothing. Sizes and widths of 0 draw nothing; above
  // 16,384 they count as 16,384.
  void draw_point(std::uint16_t x, std::uint16_t y, std::uint16_t color, std::uint32_t size, std::uint32_t style);
  void draw_line(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                 std::uint16_t color, std::uint32_t width, std::uint32_t style);
  void draw_rectangle(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
                      std::uint16_t color, std::uint32_t fill, std::uint32_t width);
  // Returns false, drawing nothing, where the centre lies beyond the logical
  // width or height.
  bool draw_circle(std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius, std::uint16_t color,
                   std::uint32_t fill, std::uint32_t width);

  // Text. (x, y) is the top-left corner of the first cell; a background of 0
  // is transparent. Codes outside 0x20..0x7E draw nothing. A string that
  // reaches past the right edge goes on at x one line lower, and past the
  // bottom at y one cell to the right.
  void draw_char(std::uint16_t x, std::uint16_t y, std::uint8_t c, const FontInfo& font, std::uint16_t background,
                 std::uint16_t foreground);
  void draw_string(std::uint16_t x, std::uint16_t y, const char* s, const FontInfo& font, std::uint16_t background,
                   std::uint16_t foreground);
  void draw_number(std::uint16_t x, std::uint16_t y, std::int32_t n, const FontInfo& font, std::uint16_t background,
                   std::uint16_t foreground);
  // hh:mm:ss, each field's last two digits.
  void draw_time(std::uint16_t x, std::uint16_t y, const GuiTime& t, const FontInfo& font, std::uint16_t background,
                 std::uint16_t foreground);

 private:
  GuiImage image_{};
  bool plain_ = false;
};

}  // namespace epd75::paint

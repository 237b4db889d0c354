// Frame::paint, for the sources that draw on frames through the paint
// library (frame.cpp, text.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "epd75/frame.h"
#include "gui/canvas.h"

namespace epd75 {

namespace frame_paint {

// Drawing pixels x0..x1, y0..y1 inclusive, any of them off the drawing.
struct Box {
  int x0, y0, x1, y1;
};

// The box's pixels on the canvas's drawing painted in `ink`.
inline void fill_clipped(epd75::paint::Canvas& canvas, const Box& box, std::uint16_t ink) {
  const int width = canvas.record().width, height = canvas.record().height;
  const int left = std::max(box.x0, 0), right = std::min(box.x1, width - 1);
  const int top = std::max(box.y0, 0), bottom = std::min(box.y1, height - 1);
  if (left > right || top > bottom) return;
  // A window takes the pixels as they are named, with no shape's offset.
  canvas.clear_window(static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top),
                      static_cast<std::uint16_t>(right + 1), static_cast<std::uint16_t>(bottom + 1), ink);
}

}  // namespace frame_paint

inline constexpr std::uint16_t kPaintSet = 255;
inline constexpr std::uint16_t kPaintClear = 1;  // clears like 0, but is no transparent text background

template <typename Draw>
void Frame::paint(Color color, std::optional<Color> background, const Draw& draw) {
  const auto ink = [](Color wanted, Color plane) { return wanted == plane ? kPaintSet : kPaintClear; };
  for (const auto& [plane, plane_color] : {std::pair{&black_, Color::black}, std::pair{&red_, Color::red}}) {
    epd75::paint::Canvas canvas(plane->data(), kWidth, kHeight, static_cast<std::uint16_t>(rotation_));
    canvas.set_mirror(static_cast<std::uint8_t>(mirror_));
    draw(canvas, ink(color, plane_color), background ? ink(*background, plane_color) : std::uint16_t{0});
  }
}

}  // namespace epd75

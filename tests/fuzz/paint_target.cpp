// Paint library under random calls: a canvas of random size with guard bytes
// on both sides, then a list of drawing calls with any arguments. A guard
// byte that changes is a write outside the canvas. Each call is drawn a
// second time on a copy of the canvas through the plain per-pixel walks,
// where those are quick enough, and the two canvases must agree.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/epd_gui.h"
#include "gui/epd_gui_plain.h"
#include "gui/fonts.h"
#include "tests/fuzz/fuzz_input.h"

namespace epd75::fuzz {
namespace {

constexpr std::size_t kGuardBytes = 64;
constexpr std::uint8_t kGuard = 0x5A;
constexpr std::uint32_t kMaxSide = 320;  // canvases up to 320 x 320 keep each run fast
constexpr std::size_t kMaxCalls = 64;

const std::array<const FontInfo*, 5> kFonts = {&Font8, &Font12, &Font16, &Font20, &Font24};

// Point sizes: mostly small, sometimes anything (the library caps them at
// 16,384). Line, rectangle and circle widths stay small: in the plain walk
// every step of a line is a square of side 2 * width - 1, so that the calls
// it can check stay many.
std::uint32_t point_size(Input& in) {
  const std::uint32_t v = in.take<std::uint32_t>();
  return (v & 0x80000000u) != 0 ? v : v % 24u;
}
std::uint32_t line_width(Input& in) { return in.take<std::uint32_t>() % 9u; }

// Coordinates: mostly near the canvas, sometimes anything (they wrap).
std::uint16_t coord(Input& in) {
  const std::uint16_t v = in.take<std::uint16_t>();
  return (v & 0x8000u) != 0 ? v : static_cast<std::uint16_t>(v % (kMaxSide + 40));
}

const FontInfo* font(Input& in) {
  const FontInfo* chosen = kFonts[in.below(kFonts.size())];
  return chosen;
}

// A bound on the pixel writes of a call's plain walk (a point is a square
// of side up to 2 * size - 1); calls above kPlainBudget are drawn the fast
// way only, and the copy takes the result.
constexpr std::uint64_t kPlainBudget = std::uint64_t{1} << 18;

std::uint64_t plain_cost(std::uint32_t op, std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1,
                         std::uint32_t amount, std::uint32_t width) {
  const std::uint64_t side = 2 * std::uint64_t{std::max(width, 1u)} - std::uint64_t{1};
  const std::uint64_t dx = x0 > x1 ? x0 - x1 : x1 - x0;
  const std::uint64_t dy = y0 > y1 ? y0 - y1 : y1 - y0;
  const std::uint64_t steps = std::max(dx, dy) + 1;
  switch (op) {
    case 6: {
      const std::uint64_t point = 2 * std::uint64_t{std::min(amount, 16384u)};
      return point * point;
    }
    case 7: return steps * side * side;
    case 8: return (dy + 4) * steps * side * side;
    case 9: {
      const std::uint64_t radius = std::uint64_t{x1} + 1;  // the circle's radius is x1
      return 8 * radius * radius * side * side;
    }
    default: return 0;
  }
}

bool guards_intact(const std::vector<std::uint8_t>& memory, std::size_t canvas_bytes) {
  for (std::size_t i = 0; i < kGuardBytes; ++i) {
    if (memory[i] != kGuard || memory[kGuardBytes + canvas_bytes + i] != kGuard) return false;
  }
  return true;
}

}  // namespace

const char* paint(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const auto width = static_cast<std::uint16_t>(1 + in.below(kMaxSide));
  const auto height = static_cast<std::uint16_t>(1 + in.below(kMaxSide));
  const std::size_t canvas_bytes = static_cast<std::size_t>((width + 7) / 8) * height;
  std::vector<std::uint8_t> memory(kGuardBytes + canvas_bytes + kGuardBytes, kGuard);
  std::uint8_t* canvas = memory.data() + kGuardBytes;
  std::vector<std::uint8_t> plain_canvas(canvas_bytes, kGuard);
  std::vector<std::uint8_t> bitmap(canvas_bytes);

  const std::uint16_t rotate = in.take<std::uint16_t>();
  const std::uint16_t init_colour = in.take<std::uint16_t>();
  Image_Init(plain_canvas.data(), width, height, rotate, init_colour);
  GuiImage plain_state = Image;
  Image_Init(canvas, width, height, rotate, init_colour);
  for (std::size_t call = 0; call < kMaxCalls && !in.empty(); ++call) {
    // Every argument is read before the call, in this order, so that an input
    // means the same calls whatever order a compiler evaluates arguments in.
    const std::uint32_t op = in.below(14);
    const std::uint16_t colour = in.take<std::uint16_t>();
    const std::uint16_t background = in.take<std::uint16_t>();
    const std::uint16_t x0 = coord(in), y0 = coord(in), x1 = coord(in), y1 = coord(in);
    const std::uint32_t amount = point_size(in);
    const std::uint32_t width = line_width(in);
    const std::uint32_t style = in.below(3);
    const FontInfo* f = font(in);
    const std::uint32_t raw = in.take<std::uint32_t>();  // a rotation, mirror, code, number or time
    if (op == 5)
      for (std::uint8_t& b : bitmap) b = in.take<std::uint8_t>();
    const std::string s = op == 11 ? in.text(48) : std::string();  // stops at its first NUL, as a C string does

    auto draw = [&] {
      switch (op) {
        case 0: Gui_SetRotate(static_cast<std::uint16_t>(raw)); break;
        case 1: Gui_SetMirror(static_cast<std::uint8_t>(raw)); break;
        case 2: Gui_SetPixel(x0, y0, colour); break;
        case 3: Gui_Clear(colour); break;
        case 4: Gui_ClearWindows(x0, y0, x1, y1, colour); break;
        case 5: Gui_DrawBitMap(bitmap.data()); break;
        case 6: Gui_Draw_Point(x0, y0, colour, amount, style); break;
        case 7: Gui_Draw_Line(x0, y0, x1, y1, colour, width, style); break;
        case 8: Gui_Draw_Rectangle(x0, y0, x1, y1, colour, style, width); break;
        case 9: Gui_Draw_Circle(x0, y0, x1, colour, style, width); break;
        case 10: Gui_Draw_Char(x0, y0, static_cast<std::uint8_t>(raw), f, background, colour); break;
        case 11: Gui_Draw_Str(x0, y0, s.c_str(), f, background, colour); break;
        case 12: Gui_Draw_Num(x0, y0, static_cast<std::int32_t>(raw), f, background, colour); break;
        case 13: {
          GuiTime t{};
          t.hour = static_cast<std::uint8_t>(raw);
          t.min = static_cast<std::uint8_t>(raw >> 8);
          t.sec = static_cast<std::uint8_t>(raw >> 16);
          Gui_draw_time(x0, y0, &t, f, background, colour);
          break;
        }
      }
    };
    draw();
    if (!guards_intact(memory, canvas_bytes)) return "paint call wrote outside the canvas";

    const GuiImage fast_state = Image;
    if (plain_cost(op, x0, y0, x1, y1, amount, width) <= kPlainBudget) {
      Image = plain_state;
      Gui_SetPlainPaths(true);
      draw();
      Gui_SetPlainPaths(false);
      plain_state = Image;
      if (!std::equal(plain_canvas.begin(), plain_canvas.end(), canvas))
        return "fast and plain paint paths drew different pixels";
    } else {
      std::copy_n(canvas, canvas_bytes, plain_canvas.begin());
      plain_state = fast_state;
      plain_state.data = plain_canvas.data();
    }
    Image = fast_state;
  }
  return nullptr;
}

}  // namespace epd75::fuzz

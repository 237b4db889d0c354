// The fast paths against the plain per-pixel walk: random canvases,
// orientations and calls, each call drawn both ways from the same buffer,
// the two buffers compared after every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gui/epd_gui.h"
#include "gui/epd_gui_plain.h"

namespace {

const std::array<const FontInfo*, 5> kFonts = {&Font8, &Font12, &Font16, &Font20, &Font24};

struct Call {
  std::string text;  // the call as written, for the failure message
  std::function<void()> draw;
};

class Cases {
 public:
  explicit Cases(std::uint32_t seed) : rng_(seed) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < percent; }

  // Canvases mostly small; some with one side near 65,535, where shapes that
  // wrap below zero come back in on the far side.
  std::pair<std::uint16_t, std::uint16_t> canvas() {
    if (chance(10)) {
      const auto long_side = static_cast<std::uint16_t>(65535 - below(4));
      const auto short_side = static_cast<std::uint16_t>(1 + below(9));
      return chance(50) ? std::pair{long_side, short_side} : std::pair{short_side, long_side};
    }
    return {static_cast<std::uint16_t>(1 + below(90)), static_cast<std::uint16_t>(1 + below(70))};
  }

  // Coordinates near a side of the logical canvas, sometimes just below zero
  // (wrapped) or anywhere.
  std::uint16_t coord(std::uint16_t side) {
    if (chance(8)) return static_cast<std::uint16_t>(65536 - 1 - below(40));
    if (side > 1000) return static_cast<std::uint16_t>(chance(50) ? below(120) : side - below(120));
    return static_cast<std::uint16_t>(below(side + 12));
  }
  std::uint16_t colour() {
    static constexpr std::array<std::uint16_t, 5> kColours = {255, 0, 255, 1, 511};
    return kColours[below(5)];
  }
  std::uint32_t width(bool big) {
    if (chance(10)) return 0;
    if (!big && chance(5)) return static_cast<std::uint32_t>(20 + below(30));
    return static_cast<std::uint32_t>(1 + below(big ? 3 : 14));
  }

  Call next(bool big) {
    std::ostringstream s;
    const std::uint16_t w = Image.width;
    const std::uint16_t h = Image.height;
    const std::uint16_t x0 = coord(w), y0 = coord(h), x1 = coord(w), y1 = coord(h);
    const std::uint16_t c = colour();
    switch (below(9)) {
      case 0: {
        const auto r = static_cast<std::uint16_t>(chance(10) ? 0 : (90 * below(5)));
        const auto m = static_cast<std::uint8_t>(below(5));
        s << "Gui_SetRotate(" << r << "); Gui_SetMirror(" << int{m} << ")";
        return {s.str(), [=] {
                  Gui_SetRotate(r);
                  Gui_SetMirror(m);
                }};
      }
      case 1: {
        const auto size = static_cast<std::uint32_t>(below(big ? 4 : 20));
        const auto style = static_cast<std::uint32_t>(below(3));
        s << "Gui_Draw_Point(" << x0 << ", " << y0 << ", " << c << ", " << size << ", " << style << ")";
        return {s.str(), [=] { Gui_Draw_Point(x0, y0, c, size, style); }};
      }
      case 2:
      case 3: {
        const std::uint32_t lw = width(big);
        const auto style = static_cast<std::uint32_t>(chance(70) ? 0 : below(3));
        s << "Gui_Draw_Line(" << x0 << ", " << y0 << ", " << x1 << ", " << y1 << ", " << c << ", " << lw << ", "
          << style << ")";
        return {s.str(), [=] { Gui_Draw_Line(x0, y0, x1, y1, c, lw, style); }};
      }
      case 4: {
        const std::uint32_t lw = width(big);
        const auto fill = static_cast<std::uint32_t>(below(3));
        s << "Gui_Draw_Rectangle(" << x0 << ", " << y0 << ", " << x1 << ", " << y1 << ", " << c << ", " << fill << ", "
          << lw << ")";
        return {s.str(), [=] { Gui_Draw_Rectangle(x0, y0, x1, y1, c, fill, lw); }};
      }
      case 5: {
        const std::uint32_t lw = width(true) * (chance(30) ? 2 : 1);
        const auto radius = static_cast<std::uint16_t>(below(40));
        const auto fill = static_cast<std::uint32_t>(chance(90) ? below(2) : 2);
        s << "Gui_Draw_Circle(" << x0 << ", " << y0 << ", " << radius << ", " << c << ", " << fill << ", " << lw << ")";
        return {s.str(), [=] { Gui_Draw_Circle(x0, y0, radius, c, fill, lw); }};
      }
      case 6: {
        s << "Gui_ClearWindows(" << x0 << ", " << y0 << ", " << x1 << ", " << y1 << ", " << c << ")";
        return {s.str(), [=] { Gui_ClearWindows(x0, y0, x1, y1, c); }};
      }
      default: {
        const FontInfo* font = kFonts[below(5)];
        const std::uint16_t background = chance(50) ? 0 : colour();
        std::string text;
        for (int n = 1 + below(12); n > 0; --n) text += static_cast<char>(0x20 + below(95));
        s << "Gui_Draw_Str(" << x0 << ", " << y0 << ", \"" << text << "\", Font" << font->height << ", " << background
          << ", " << c << ")";
        return {s.str(), [=] { Gui_Draw_Str(x0, y0, text.c_str(), font, background, c); }};
      }
    }
  }

  // A line of width 1 anywhere near the canvas: long and short, steep and
  // shallow, ending on or beyond the bounds, solid or dotted.
  Call thin_line() {
    const std::uint16_t x0 = coord(Image.width), y0 = coord(Image.height);
    const std::uint16_t x1 = chance(20) ? static_cast<std::uint16_t>(x0 + below(5) - 2) : coord(Image.width);
    const std::uint16_t y1 = chance(20) ? static_cast<std::uint16_t>(y0 + below(5) - 2) : coord(Image.height);
    const std::uint16_t c = colour();
    const auto style = static_cast<std::uint32_t>(chance(70) ? 0 : 1);
    std::ostringstream s;
    s << "Gui_Draw_Line(" << x0 << ", " << y0 << ", " << x1 << ", " << y1 << ", " << c << ", 1, " << style << ")";
    return {s.str(), [=] { Gui_Draw_Line(x0, y0, x1, y1, c, 1, style); }};
  }

  // A line of width 1 in octant `octant` (0 to 7: which axis is longer and
  // which way each runs), long or short, often from or across an edge.
  Call octant_line(int octant) { return octant_line(octant, 1); }

  // The same of width `lw`.
  Call octant_line(int octant, std::uint32_t lw) {
    const int longer = 1 + below(chance(30) ? 8 : 120);
    const int shorter = below(longer + 1);
    const bool x_longer = (octant & 1) != 0;
    const int dx = (x_longer ? longer : shorter) * ((octant & 2) != 0 ? -1 : 1);
    const int dy = (x_longer ? shorter : longer) * ((octant & 4) != 0 ? -1 : 1);
    const std::uint16_t x0 = coord(Image.width), y0 = coord(Image.height);
    const auto x1 = static_cast<std::uint16_t>(x0 + dx), y1 = static_cast<std::uint16_t>(y0 + dy);
    const std::uint16_t c = colour();
    const auto style = static_cast<std::uint32_t>(chance(80) ? 0 : 1);
    std::ostringstream s;
    s << "Gui_Draw_Line(" << x0 << ", " << y0 << ", " << x1 << ", " << y1 << ", " << c << ", " << lw << ", " << style
      << ")";
    return {s.str(), [=] { Gui_Draw_Line(x0, y0, x1, y1, c, lw, style); }};
  }

  // A thick line in octant `octant`: mostly widths 2 to 4, now and then up
  // to 12 on small canvases.
  Call thick_octant_line(int octant, bool big) {
    const auto lw = static_cast<std::uint32_t>(2 + (chance(80) || big ? below(3) : below(11)));
    return octant_line(octant, lw);
  }

  // One glyph whose cell lies across an edge of the canvas, or just inside
  // one, or in a corner, with every kind of background.
  Call edge_glyph() {
    const FontInfo* font = kFonts[below(5)];
    auto near_edge = [&](std::uint16_t side, std::uint16_t cell) {
      const int at = chance(50) ? below(4) : side - cell + below(cell + 2) - 2;
      return static_cast<std::uint16_t>(std::max(at, 0));
    };
    const std::uint16_t x = near_edge(Image.width, font->width);
    const std::uint16_t y = near_edge(Image.height, font->height);
    const auto code = static_cast<std::uint8_t>(0x21 + below(94));
    static constexpr std::array<std::uint16_t, 4> kBackgrounds = {0, 0, 255, 1};
    const std::uint16_t background = kBackgrounds[below(4)];
    const std::uint16_t c = colour();
    std::ostringstream s;
    s << "Gui_Draw_Char(" << x << ", " << y << ", " << int{code} << ", Font" << font->height << ", " << background
      << ", " << c << ")";
    return {s.str(), [=] { Gui_Draw_Char(x, y, code, font, background, c); }};
  }

  // A circle of width 1 to 4, now and then wider, outlined or filled, its
  // centre on the canvas, near an edge or a corner half the time.
  Call circle(bool big) {
    auto centre = [&](std::uint16_t side) {
      const int at = chance(50) ? below(side + 1) : chance(50) ? below(4) : side - below(4);
      return static_cast<std::uint16_t>(std::max(at, 0));
    };
    const std::uint16_t x = centre(Image.width), y = centre(Image.height);
    const auto fill = static_cast<std::uint32_t>(below(2));
    const auto radius = static_cast<std::uint16_t>(below(big ? 20 : 50));
    const auto lw = static_cast<std::uint32_t>(1 + (chance(80) || big ? below(4) : below(12)));
    const std::uint16_t c = colour();
    std::ostringstream s;
    s << "Gui_Draw_Circle(" << x << ", " << y << ", " << radius << ", " << c << ", " << fill << ", " << lw << ")";
    return {s.str(), [=] { Gui_Draw_Circle(x, y, radius, c, fill, lw); }};
  }

  // A circle of width 2 or more, outlined or filled, its centre on the canvas.
  Call thick_circle(bool big) {
    const auto x = static_cast<std::uint16_t>(below(Image.width + 1));
    const auto y = static_cast<std::uint16_t>(below(Image.height + 1));
    // Outlines now and then so large that they wrap past 65,535 and back.
    const auto fill = static_cast<std::uint32_t>(below(2));
    const bool huge = fill == 0 && chance(3);
    const auto radius = static_cast<std::uint16_t>(huge ? 32768 + below(32768) : below(big ? 20 : 60));
    const auto lw = static_cast<std::uint32_t>(2 + below(big || huge ? 2 : 12));
    const std::uint16_t c = colour();
    std::ostringstream s;
    s << "Gui_Draw_Circle(" << x << ", " << y << ", " << radius << ", " << c << ", " << fill << ", " << lw << ")";
    return {s.str(), [=] { Gui_Draw_Circle(x, y, radius, c, fill, lw); }};
  }

 private:
  std::mt19937 rng_;
};

// Each case: a canvas of random size and rotation (an unsupported one now
// and then), filled with a random pattern, and a run of calls from next(),
// each drawn both ways from the same buffer.
template <typename Next>
void compare_paths(int cases, int calls_per_case, bool every_orientation, Next next) {
  int drawn = 0;
  for (int seed = 1; seed <= cases; ++seed) {
    Cases random(static_cast<std::uint32_t>(seed));
    const auto [memW, memH] = random.canvas();
    const bool big = memW > 1000 || memH > 1000;
    const std::size_t bytes = static_cast<std::size_t>((memW + 7) / 8) * memH;
    std::vector<std::uint8_t> fast(bytes);
    for (std::uint8_t& b : fast) b = static_cast<std::uint8_t>(random.below(256));
    std::vector<std::uint8_t> plain = fast;
    // Every rotation and mirror mode in turn, or at random with an unsupported rotation now and then.
    const auto rotate = static_cast<std::uint16_t>(every_orientation  ? 90 * (seed % 4)
                                                   : random.chance(5) ? 45
                                                                      : 90 * random.below(4));
    const auto mirror = static_cast<std::uint8_t>(every_orientation ? seed / 4 % 4 : random.below(4));

    Image_Init(fast.data(), memW, memH, rotate, 0);
    Gui_SetMirror(mirror);
    GuiImage fast_state = Image;
    Image_Init(plain.data(), memW, memH, rotate, 0);
    Gui_SetMirror(mirror);
    GuiImage plain_state = Image;
    std::string script = "Image_Init(buffer, " + std::to_string(memW) + ", " + std::to_string(memH) + ", " +
                         std::to_string(rotate) + ", 0); Gui_SetMirror(" + std::to_string(mirror) + ")\n";

    for (int n = 0; n < calls_per_case; ++n) {
      Image = fast_state;
      const Call call = next(random, big);
      script += call.text + "\n";
      testing::internal::CaptureStdout();  // the circle's centre message
      call.draw();
      fast_state = Image;
      Image = plain_state;
      Gui_SetPlainPaths(true);
      call.draw();
      Gui_SetPlainPaths(false);
      plain_state = Image;
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(fast, plain) << "seed " << seed << ":\n" << script;
      ++drawn;
    }
  }
  EXPECT_EQ(drawn, cases * calls_per_case);
}

TEST(PaintPaths, FastPathsGiveThePixelsOfThePlainWalk) {
  compare_paths(1500, 12, false, [](Cases& c, bool big) { return c.next(big); });
}

// Lines of width 1, solid and dotted, of every slope and length, and thick
// circles, on canvases in every rotation and mirror mode.
TEST(PaintPaths, LinesAndThickCirclesGiveThePixelsOfThePlainWalk) {
  compare_paths(640, 16, true, [](Cases& c, bool big) { return c.chance(75) ? c.thin_line() : c.thick_circle(big); });
}

// Lines of width 2 and more in each of the eight octants in turn, solid and
// dotted, from, along and across every edge, and circles of every width,
// outlined and filled, on canvases in every rotation and mirror mode.
TEST(PaintPaths, ThickLinesAndCirclesGiveThePixelsOfThePlainWalk) {
  int n = 0;
  compare_paths(640, 16, true, [&n](Cases& c, bool big) {
    ++n;
    return n % 2 == 0 ? c.thick_octant_line(n / 2 % 8, big) : c.circle(big);
  });
}

// Lines of width 1 in each of the eight octants in turn, and single glyphs
// across the canvas edges and in its corners, where the buffer's last bytes
// lie, in every rotation and mirror mode.
TEST(PaintPaths, OctantLinesAndEdgeGlyphsGiveThePixelsOfThePlainWalk) {
  int n = 0;
  compare_paths(640, 16, true,
                [&n](Cases& c, bool) { return ++n % 2 == 0 ? c.octant_line(n / 2 % 8) : c.edge_glyph(); });
}

}  // namespace

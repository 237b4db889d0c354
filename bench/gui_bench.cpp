// Paint library benchmarks: the demo's canvas, an 800 x 480 screen of shapes,
// of thick lines and of outlined circles, and full pages of text, unrotated,
// rotated and mirrored.
// bench/pillow_paint.py times the same workloads with Pillow.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/epd_gui.h"

namespace {

// The demo's 400 x 240 canvas and its drawing calls.
std::array<std::uint8_t, 12000> canvas_buffer;

void BM_DemoCanvas(benchmark::State& state) {
  for (auto _ : state) {
    Image_Init(canvas_buffer.data(), 400, 240, 0, 0);
    Gui_Clear(0);
    Gui_Draw_Rectangle(5, 10, 85, 110, 255, 1, 1);
    Gui_Draw_Rectangle(105, 10, 185, 110, 255, 0, 1);
    Gui_Draw_Circle(245, 60, 40, 255, 1, 1);
    Gui_Draw_Circle(345, 60, 40, 255, 0, 1);
    Gui_Draw_Line(5, 140, 385, 140, 255, 1, 0);
    Gui_Draw_Line(5, 150, 385, 150, 255, 1, 0);
    Gui_Draw_Point(15, 175, 255, 1, 2);
    Gui_Draw_Point(20, 175, 255, 1, 2);
    Gui_Draw_Point(25, 175, 255, 1, 2);
    Gui_Draw_Str(30, 160, "KALDORIEN", &Font20, 0, 255);
    benchmark::DoNotOptimize(canvas_buffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DemoCanvas);

// An 800 x 480 buffer, registered with a rotation and a mirror mode.
std::array<std::uint8_t, 48000> page_buffer;

void init_page(std::uint16_t rotate, std::uint8_t mirror) {
  Image_Init(page_buffer.data(), 800, 480, rotate, 0);
  Gui_SetMirror(mirror);
}

// 200 lines of `width` over the whole logical canvas, between fixed ends
// spread by multiplying the index.
void lines(std::uint16_t width) {
  const std::uint32_t w = Image.width;
  const std::uint32_t h = Image.height;
  auto u16 = [](std::uint32_t v) { return static_cast<std::uint16_t>(v); };
  for (std::uint32_t i = 0; i < 200; ++i)
    Gui_Draw_Line(u16(1 + i * 37 % w), u16(1 + i * 53 % h), u16(1 + (i * 91 + w / 2) % w),
                  u16(1 + (i * 29 + h / 2) % h), 255, width, 0);
}

// Shapes over the whole logical canvas: 200 lines, 100 outlined and 100
// filled rectangles, 50 filled circles of radius 30, all at fixed
// positions spread by multiplying the index (pillow_paint.py uses the same).
void shapes() {
  const std::uint32_t w = Image.width;
  const std::uint32_t h = Image.height;
  auto u16 = [](std::uint32_t v) { return static_cast<std::uint16_t>(v); };
  Gui_Clear(0);
  lines(1);
  for (std::uint32_t i = 0; i < 100; ++i) {
    const std::uint32_t x = 1 + i * 71 % (w - 120);
    const std::uint32_t y = 1 + i * 43 % (h - 90);
    Gui_Draw_Rectangle(u16(x), u16(y), u16(x + 20 + i * 13 % 100), u16(y + 10 + i * 17 % 80), 255, 0, 1);
  }
  for (std::uint32_t i = 0; i < 100; ++i) {
    const std::uint32_t x = 1 + i * 59 % (w - 120);
    const std::uint32_t y = 1 + i * 31 % (h - 90);
    Gui_Draw_Rectangle(u16(x), u16(y), u16(x + 20 + i * 11 % 100), u16(y + 10 + i * 19 % 80), 255, 1, 1);
  }
  for (std::uint32_t i = 0; i < 50; ++i)
    Gui_Draw_Circle(u16(31 + i * 83 % (w - 62)), u16(31 + i * 47 % (h - 62)), 30, 255, 1, 1);
}

// Strokes over the whole logical canvas: 200 lines of width 3 (a stroke of
// 2 * 3 - 1 = 5 pixels) between the same ends as the lines of shapes().
void thick_lines() {
  Gui_Clear(0);
  lines(3);
}

// 100 outlined circles of radius 10 to 59 and width `width`, their centres
// spread over the logical canvas as those of shapes().
void circles(std::uint32_t width) {
  const std::uint32_t w = Image.width;
  const std::uint32_t h = Image.height;
  auto u16 = [](std::uint32_t v) { return static_cast<std::uint16_t>(v); };
  Gui_Clear(0);
  for (std::uint32_t i = 0; i < 100; ++i)
    Gui_Draw_Circle(u16(61 + i * 83 % (w - 122)), u16(61 + i * 47 % (h - 122)), u16(10 + i % 50), 255, 0, width);
}

// A page of text: as many lines of as many characters as fit the logical canvas.
void text_page(const FontInfo& font) {
  static const std::string kText =
      "The quick brown fox jumps over the lazy dog; 0123456789 (PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS) "
      "#$%&*+-/<=>?@[]^_{|}~ ";
  const std::uint32_t columns = Image.width / font.width;
  const std::uint32_t lines = Image.height / font.height;
  Gui_Clear(0);
  std::string line;
  for (std::uint32_t row = 0; row < lines; ++row) {
    line.clear();
    for (std::uint32_t i = 0; i < columns; ++i) line += kText[(row * 7 + i) % kText.size()];
    Gui_Draw_Str(0, static_cast<std::uint16_t>(row * font.height), line.c_str(), &font, 0, 255);
  }
}

template <typename Draw>
void run(benchmark::State& state, std::uint16_t rotate, std::uint8_t mirror, Draw draw) {
  for (auto _ : state) {
    init_page(rotate, mirror);
    draw();
    benchmark::DoNotOptimize(page_buffer.data());
    benchmark::ClobberMemory();
  }
}

void BM_Shapes(benchmark::State& s) { run(s, 0, 0, shapes); }
void BM_Shapes90(benchmark::State& s) { run(s, 90, 0, shapes); }
void BM_Shapes180(benchmark::State& s) { run(s, 180, 0, shapes); }
void BM_Shapes270(benchmark::State& s) { run(s, 270, 0, shapes); }
void BM_ShapesMirror(benchmark::State& s) { run(s, 0, 1, shapes); }
void BM_Font12Page(benchmark::State& s) {
  run(s, 0, 0, [] { text_page(Font12); });
}
void BM_Font24Page(benchmark::State& s) {
  run(s, 0, 0, [] { text_page(Font24); });
}
void BM_Font12Page90(benchmark::State& s) {
  run(s, 90, 0, [] { text_page(Font12); });
}
void BM_Font24Page90(benchmark::State& s) {
  run(s, 90, 0, [] { text_page(Font24); });
}
void BM_Font12Page180(benchmark::State& s) {
  run(s, 180, 0, [] { text_page(Font12); });
}
void BM_Font12Page270(benchmark::State& s) {
  run(s, 270, 0, [] { text_page(Font12); });
}
void BM_Font12PageMirror(benchmark::State& s) {
  run(s, 0, 1, [] { text_page(Font12); });
}
void BM_ThickLines(benchmark::State& s) { run(s, 0, 0, thick_lines); }
void BM_ThickLines90(benchmark::State& s) { run(s, 90, 0, thick_lines); }
void BM_Circles(benchmark::State& s) {
  run(s, 0, 0, [] { circles(1); });
}
void BM_ThickCircles(benchmark::State& s) {
  run(s, 0, 0, [] { circles(3); });
}
void BM_ThickCircles90(benchmark::State& s) {
  run(s, 90, 0, [] { circles(3); });
}
BENCHMARK(BM_Shapes);
BENCHMARK(BM_Shapes90);
BENCHMARK(BM_Shapes180);
BENCHMARK(BM_Shapes270);
BENCHMARK(BM_ShapesMirror);
BENCHMARK(BM_ThickLines);
BENCHMARK(BM_ThickLines90);
BENCHMARK(BM_Circles);
BENCHMARK(BM_ThickCircles);
BENCHMARK(BM_ThickCircles90);
BENCHMARK(BM_Font12Page);
BENCHMARK(BM_Font24Page);
BENCHMARK(BM_Font12Page90);
BENCHMARK(BM_Font24Page90);
BENCHMARK(BM_Font12Page180);
BENCHMARK(BM_Font12Page270);
BENCHMARK(BM_Font12PageMirror);

}  // namespace

BENCHMARK_MAIN();

// Paint library benchmarks: the demo's canvas and a full page of text.
// bench/pillow_paint.py times the same two workloads with Pillow.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "epd_gui.h"

namespace {

// The demo's 400 x 240 canvas and its drawing calls.
std::array<std::uint8_t, 12000> canvasBuffer;

void BM_DemoCanvas(benchmark::State& state) {
  for (auto _ : state) {
    Image_Init(canvasBuffer.data(), 400, 240, 0, 0);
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
    benchmark::DoNotOptimize(canvasBuffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DemoCanvas);

// An 800 x 480 page filled with Font12 text: 40 lines of 114 characters.
std::array<std::uint8_t, 48000> pageBuffer;

std::vector<std::string> page_lines() {
  const std::string text =
      "The quick brown fox jumps over the lazy dog; 0123456789 (PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS) "
      "#$%&*+-/<=>?@[]^_{|}~ ";
  std::vector<std::string> lines;
  for (std::size_t row = 0; row < 40; ++row) {
    std::string line;
    for (std::size_t i = 0; i < 114; ++i) line += text[(row * 7 + i) % text.size()];
    lines.push_back(line);
  }
  return lines;
}

void BM_Font12Page(benchmark::State& state) {
  const std::vector<std::string> lines = page_lines();
  for (auto _ : state) {
    Image_Init(pageBuffer.data(), 800, 480, 0, 0);
    Gui_Clear(0);
    for (std::size_t row = 0; row < lines.size(); ++row)
      Gui_Draw_Str(0, static_cast<std::uint16_t>(row * 12), lines[row].c_str(), &Font12, 0, 255);
    benchmark::DoNotOptimize(pageBuffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Font12Page);

}  // namespace

BENCHMARK_MAIN();

// Scalable text on a frame: a page of DejaVu Sans at 18 px, the same page
// on a frame turned 90 degrees, and a 96 px headline, each on a white frame.
// bench/pillow_text.py times the same with Pillow's ImageDraw.text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "epd75/frame.h"
#include "epd75/text.h"

namespace {

// The font file both sides read (fonts-dejavu-core).
constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kPageSize = 18;
constexpr int kHeadlineSize = 96;
constexpr int kColumns = 80;  // characters a page line: a little more than 800 pixels hold, as a full page
const std::string kText =
    "The quick brown fox jumps over the lazy dog; 0123456789 (PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS) "
    "Wind SW 18 km/h, 21°C, humidity 64 %. ";
const std::string kHeadline = "21°C Sunny";

// The text's characters, each as its UTF-8 bytes.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// The page's lines, one each line spacing down the drawing, each starting
// seven characters further along the text (pillow_text.py makes the same).
std::vector<std::string> page_lines(int height, int spacing) {
  const std::vector<std::string> text = characters(kText);
  std::vector<std::string> lines;
  for (int row = 0; row * spacing < height; ++row) {
    std::string line;
    for (int i = 0; i < kColumns; ++i) line += text[static_cast<std::size_t>(row * 7 + i) % text.size()];
    lines.push_back(line);
  }
  return lines;
}

void page(benchmark::State& state, int rotation) {
  const epd75::Font font = epd75::Font::load_file(kSans, kPageSize);
  epd75::Frame frame;
  frame.set_rotation(rotation);
  const std::vector<std::string> lines = page_lines(frame.height(), font.line_spacing());
  for (auto _ : state) {
    frame.fill(epd75::Color::white);
    for (std::size_t row = 0; row < lines.size(); ++row)
      frame.draw_text(0, static_cast<int>(row) * font.line_spacing(), lines[row], font, epd75::Color::black);
    benchmark::DoNotOptimize(frame.black_plane().data());
    benchmark::ClobberMemory();
  }
}

void BM_Sans18Page(benchmark::State& state) { page(state, 0); }
void BM_Sans18Page90(benchmark::State& state) { page(state, 90); }

void BM_Headline96(benchmark::State& state) {
  const epd75::Font font = epd75::Font::load_file(kSans, kHeadlineSize);
  epd75::Frame frame;
  for (auto _ : state) {
    frame.fill(epd75::Color::white);
    frame.draw_text(0, 0, kHeadline, font, epd75::Color::black);
    benchmark::DoNotOptimize(frame.black_plane().data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Sans18Page);
BENCHMARK(BM_Sans18Page90);
BENCHMARK(BM_Headline96);

}  // namespace

BENCHMARK_MAIN();

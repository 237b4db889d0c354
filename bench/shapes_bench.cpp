// The frame's own shapes on random workloads: 100 shapes of one kind a
// frame (20 polylines of 50 points), of width 1, 2 or 3 outlined, or filled,
// or mixed at rotation 90; centres spread beyond the edges, so that many are
// clipped. bench/pillow_paint.py draws the same shapes with Pillow, from
// the same numbers (the generator below, in both).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "epd75/frame.h"

namespace {

using epd75::Color;
using epd75::Frame;
using epd75::Point;

// A 64-bit linear congruential generator, its top 31 bits a draw.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed) {}
  int between(int lo, int hi) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return lo + static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(hi - lo + 1));
  }

 private:
  std::uint64_t state_;
};

// One shape's numbers, drawn in this order for every kind.
struct Shape {
  int x, y, a, b, start, sweep, sides, corner, width;
  bool filled;
  Color color;
  std::vector<Point> points;
};

constexpr int kShapes = 100;
constexpr int kLines = 20;
constexpr int kLinePoints = 50;

// width 0: mixed widths 1 to 3, outlined or filled; -1: filled.
std::vector<Shape> make_shapes(std::uint64_t seed, int w, int h, int width, bool lines) {
  Numbers n(seed);
  std::vector<Shape> shapes;
  for (int i = 0; i < (lines ? kLines : kShapes); ++i) {
    Shape s{};
    s.x = n.between(-40, w + 40);
    s.y = n.between(-40, h + 40);
    s.a = n.between(5, 80);
    s.b = n.between(5, 80);
    s.start = n.between(0, 359);
    s.sweep = n.between(30, 330);
    s.sides = n.between(3, 12);
    s.corner = n.between(3, 30);
    const int mixed_width = n.between(1, 3);
    const bool mixed_filled = n.between(0, 1) == 1;
    s.width = width > 0 ? width : width == 0 ? mixed_width : 1;
    s.filled = width < 0 || (width == 0 && mixed_filled);
    s.color = i % 2 == 0 ? Color::black : Color::red;
    if (lines) {
      // A chart's line across the drawing: x steps of 5 to 15, y a walk.
      int x = -40, y = s.y;
      for (int k = 0; k < kLinePoints; ++k) {
        s.points.push_back({x, y});
        x += n.between(5, 15) * w / 800;
        y += n.between(-20, 20);
      }
    } else {
      const int corners = n.between(3, 8);
      for (int k = 0; k < corners; ++k) s.points.push_back({s.x + n.between(-80, 80), s.y + n.between(-80, 80)});
    }
    shapes.push_back(std::move(s));
  }
  return shapes;
}

using Draw = std::function<void(Frame&, const Shape&)>;

void run(benchmark::State& state, int kind, int rotation, int width, const Draw& draw, bool lines = false) {
  const int w = rotation % 180 == 0 ? epd75::kWidth : epd75::kHeight;
  const int h = rotation % 180 == 0 ? epd75::kHeight : epd75::kWidth;
  const std::vector<Shape> shapes = make_shapes(37 + static_cast<std::uint64_t>(kind), w, h, width, lines);
  for (auto _ : state) {
    Frame frame;
    frame.set_rotation(rotation);
    for (const Shape& s : shapes) draw(frame, s);
    benchmark::DoNotOptimize(frame.black_plane().data());
    benchmark::ClobberMemory();
  }
}

const std::vector<std::pair<std::string, Draw>> kKinds = {
    {"Polygon", [](Frame& f, const Shape& s) { f.draw_polygon(s.points, s.color, s.filled, s.width); }},
    {"Ellipse", [](Frame& f, const Shape& s) { f.draw_ellipse(s.x, s.y, s.a, s.b, s.color, s.filled, s.width); }},
    {"Chord",
     [](Frame& f, const Shape& s) {
       f.draw_chord(s.x, s.y, s.a, s.b, s.start, s.start + s.sweep, s.color, s.filled, s.width);
     }},
    {"PieSlice",
     [](Frame& f, const Shape& s) {
       f.draw_pie_slice(s.x, s.y, s.a, s.b, s.start, s.start + s.sweep, s.color, s.filled, s.width);
     }},
    {"RoundedRectangle",
     [](Frame& f, const Shape& s) {
       f.draw_rounded_rectangle(s.x, s.y, s.x + 2 * s.a + 10, s.y + 2 * s.b, s.corner, s.color, s.filled, s.width);
     }},
    {"RegularPolygon",
     [](Frame& f, const Shape& s) {
       f.draw_regular_polygon(s.x, s.y, s.a, s.sides, s.color, s.start, s.filled, s.width);
     }},
    // Outlines only.
    {"Arc",
     [](Frame& f, const Shape& s) { f.draw_arc(s.x, s.y, s.a, s.b, s.start, s.start + s.sweep, s.color, s.width); }},
    {"Circle", [](Frame& f, const Shape& s) { f.draw_ellipse(s.x, s.y, s.a, s.a, s.color, false, s.width); }},
    {"Polyline", [](Frame& f, const Shape& s) { f.draw_polyline(s.points, s.color, s.width); }},
};

// Each kind's workloads: widths 1, 2 and 3 outlined and filled (those that
// fill) at rotation 0, and all of them mixed at rotation 90. Circles and
// polylines are outlines only; circles thin only.
void register_all() {
  for (std::size_t k = 0; k < kKinds.size(); ++k) {
    const std::string& name = kKinds[k].first;
    const Draw* draw = &kKinds[k].second;
    const bool fills = k < 6, lines = name == "Polyline", thin = name == "Circle";
    const int kind = static_cast<int>(k);
    auto add = [kind, lines, draw](const std::string& label, int rotation, int width) {
      benchmark::RegisterBenchmark(("BM_" + label).c_str(),
                                   [=](benchmark::State& state) { run(state, kind, rotation, width, *draw, lines); });
    };
    for (int width = 1; width <= (thin ? 1 : 3); ++width) add(name + std::to_string(width), 0, width);
    if (fills) add(name + "Filled", 0, -1);
    add(name + "90", 90, fills ? 0 : thin ? 1 : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Circles from the midpoint walk: passes (x, y) from (0, radius) while
// y > x, each giving the eight points (+-x, +-y) and (+-y, +-x) around the
// centre, or with a fill the spans between them.
#include "gui/paint_circles.h"

#include <algorithm>
#include <deque>
#include <type_traits>
#include <utility>
#include <vector>

#include "gui/paint_canvas.h"
#include "gui/paint_plain.h"

namespace paint {
namespace {

// Calls f(x, y, drops) for each pass; drops tells that y moves down after it.
// Returns x after the last pass; y then equals it or x - 1. Counters are
// 32-bit so that a radius of 65,535 ends.
template <typename F>
std::pair<std::uint32_t, std::uint32_t> for_each_pass(std::uint16_t radius, F&& f) {
  std::uint32_t x = 0;
  std::uint32_t y = radius;
  std::int32_t d = 1 - static_cast<std::int32_t>(radius);
  while (y > x) {
    const bool drops = d >= 0;
    f(x, y, drops);
    if (drops) {
      d += 2 * (static_cast<std::int32_t>(x) - static_cast<std::int32_t>(y)) + 5;
      --y;
    } else {
      d += 2 * static_cast<std::int32_t>(x) + 3;
    }
    ++x;
  }
  return {x, y};
}

// The rows of the filled circle's points, as offsets s >= 0 from the centre
// row (each of s and -s) with half-width m: the points of row s are those
// from m left of the centre to m right of it. Row s holds the column spans
// of the passes k with k <= s <= y_k; as y never grows, offsets 0 to some m.
// The row of pass k (s = k) adds its row spans, k to y_k away, which join
// the column part (m = k there) into one run of half-width y_k. A row that
// y drops from in pass k (s = y_k, never a pass's own row) has m = k; the
// last row y stopped at, if no pass's own, m = passes - 1. Each offset is
// visited once.
template <typename F>
void for_each_disc_row(std::uint16_t radius, F&& f) {
  const auto [x, y] = for_each_pass(radius, [&](std::uint32_t px, std::uint32_t py, bool drops) {
    f(px, py);
    if (drops) f(py, px);
  });
  if (x > 0 && y == x) f(y, x - 1);
}

// The least (Better = std::less) or largest (std::greater) of the values
// pushed at positions not yet dropped, kept by a monotonic queue.
template <typename Better>
class SlidingBest {
 public:
  void push(std::int64_t position, std::int64_t value) {
    while (!queue_.empty() && !Better()(queue_.back().second, value)) queue_.pop_back();
    queue_.emplace_back(position, value);
  }
  void drop_before(std::int64_t position) {
    while (!queue_.empty() && queue_.front().first < position) queue_.pop_front();
  }
  bool empty() const { return queue_.empty(); }
  std::int64_t best() const { return queue_.front().second; }

 private:
  std::deque<std::pair<std::int64_t, std::int64_t>> queue_;
};

// Column offsets lo..hi from the centre; empty when lo > hi.
struct Run {
  std::int64_t lo, hi;
  bool empty() const { return lo > hi; }
};

// The union of some rows' runs: [least lo, largest hi].
class RunWindow {
 public:
  void push(std::int64_t row, Run run) {
    if (run.empty()) return;
    lo_.push(row, run.lo);
    hi_.push(row, run.hi);
  }
  void drop_before(std::int64_t row) {
    lo_.drop_before(row);
    hi_.drop_before(row);
  }
  Run run() const { return lo_.empty() ? Run{1, 0} : Run{lo_.best(), hi_.best()}; }

 private:
  SlidingBest<std::less<>> lo_;
  SlidingBest<std::greater<>> hi_;
};

// A circle of width w >= 2: each point is the square of offsets -w .. w - 2
// around it. rows[b + radius] holds, for each centre row offset b, the
// point columns as at most two runs (left and right). A point is drawn only
// where its coordinates modulo 65,536 lie within the logical bounds: the
// points of one frame, unwrapped coordinates from 65,536 f to 65,536 f plus
// the bound, land as drawn in that frame's coordinates, and a circle reaches
// at most one frame either side on each axis.
// Within a frame, a pixel row t takes the squares of the centre rows
// t - w + 2 .. t + w, so its left part is the union of those rows' left
// runs widened by the square, and the same for the right. The runs of
// neighbouring rows lie at most two columns apart and the squares are at
// least three wide, so each union is the one span from the least to the
// largest column; points that a bound drops leave either part as one piece
// too, since the piece on each side of the gap reaches to the bound.
void thick_circle(const Canvas& canvas, const View& view, std::uint16_t xCenter, std::uint16_t yCenter,
                  std::uint16_t radius, const std::vector<std::pair<Run, Run>>& rows, std::uint32_t w,
                  std::uint16_t color) {
  const std::int64_t r = radius;
  const std::int64_t width = canvas.record().width;
  const std::int64_t height = canvas.record().height;
  const std::int64_t sw = w;
  auto clip = [](Run run, std::int64_t lo, std::int64_t hi) { return Run{std::max(run.lo, lo), std::min(run.hi, hi)}; };
  for (std::int64_t fy = -1; fy <= 1; ++fy) {
    // Centre row offsets b of this frame: yCenter + b in 65,536 fy .. 65,536 fy + height.
    const std::int64_t yBase = yCenter - kCoordRange * fy;
    const std::int64_t bFirst = std::max(-r, -yBase);
    const std::int64_t bLast = std::min(r, height - yBase);
    if (bFirst > bLast) continue;
    for (std::int64_t fx = -1; fx <= 1; ++fx) {
      const std::int64_t xBase = xCenter - kCoordRange * fx;
      const std::int64_t aLo = -xBase;
      const std::int64_t aHi = width - xBase;
      if (std::max(-r, aLo) > std::min(r, aHi)) continue;
      RunWindow left;
      RunWindow right;
      std::int64_t pushed = bFirst;
      for (std::int64_t t = bFirst - sw; t <= bLast + sw - 2; ++t) {
        for (; pushed <= std::min(bLast, t + sw); ++pushed) {
          const auto& [l, rr] = rows[static_cast<std::size_t>(pushed + r)];
          left.push(pushed, clip(l, aLo, aHi));
          right.push(pushed, clip(rr, aLo, aHi));
        }
        left.drop_before(t - sw + 2);
        right.drop_before(t - sw + 2);
        Run a = left.run();
        Run b = right.run();
        if (!a.empty()) a = {a.lo - sw, a.hi + sw - 2};
        if (!b.empty()) b = {b.lo - sw, b.hi + sw - 2};
        if (!a.empty() && !b.empty() && a.hi + 1 >= b.lo) {
          a = {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
          b = {1, 0};
        }
        const std::int64_t py = yBase + t;
        for (const Run& run : {a, b})
          if (!run.empty()) fill_span_rect(view, xBase + run.lo, py, xBase + run.hi, py, color);
      }
    }
  }
}

}  // namespace

void fast_circle(const Canvas& canvas, std::uint16_t xCenter, std::uint16_t yCenter, std::uint16_t radius,
                 std::uint16_t color, std::uint32_t fill, std::uint32_t width) {
  if ((fill != 0 && fill != 1) || width == 0) return;
  const View view = View::of(canvas);
  if (!view.valid) return;
  const std::int64_t xc = xCenter;
  const std::int64_t yc = yCenter;

  if (width == 1 && fill == 0) {
    // Each point is the pixel up and left of it; one that lands passes the
    // point's entry test.
    auto point = [&](std::int64_t a, std::int64_t b) {
      set_pixel(canvas, wrap_signed(xc + a - 1), wrap_signed(yc + b - 1), color);
    };
    for_each_pass(radius, [&](std::int64_t x, std::int64_t y, bool) {
      for (const std::int64_t sx : {1, -1})
        for (const std::int64_t sy : {1, -1}) {
          point(sx * x, sy * y);
          point(sx * y, sy * x);
        }
    });
    return;
  }
  if (width == 1) {
    // One run a row, centred on the centre column. The filled circle is the
    // same turned a quarter or mirrored, so one that lies inside the bounds
    // is the same circle in the buffer, around the centre's buffer pixel.
    const std::int64_t r = radius;
    if (xc - 1 - r >= 0 && xc - 1 + r < view.xLimit && yc - 1 - r >= 0 && yc - 1 + r < view.yLimit) {
      const Buffer& buffer = view.buffer;
      const auto column = static_cast<std::uint32_t>(view.column(xc - 1, yc - 1));
      const auto centre = static_cast<std::size_t>(view.row(xc - 1, yc - 1)) * buffer.stride;
      // Row s and row -s are the same row where s is 0; writing it twice
      // changes nothing more.
      auto rows = [&](auto sets) {
        constexpr std::uint16_t ink = decltype(sets)::value ? kInk : 0;
        for_each_disc_row(
            radius, [&](std::uint32_t s, std::uint32_t m) __attribute__((always_inline)) {
              const std::size_t offset = s * buffer.stride;
              write_span(buffer, centre + offset, column - m, column + m, ink);
              write_span(buffer, centre - offset, column - m, column + m, ink);
            });
      };
      if (color == kInk)
        rows(std::true_type{});
      else
        rows(std::false_type{});
      return;
    }
    // Elsewhere each run is cut and wrapped on its own; on a turned canvas
    // the columns are written instead, as buffer rows too.
    auto span = [&](std::int64_t s, std::int64_t m) {
      if (view.turned)
        fill_span_rect(view, xc - 1 + s, yc - 1 - m, xc - 1 + s, yc - 1 + m, color);
      else
        fill_span_rect(view, xc - 1 - m, yc - 1 + s, xc - 1 + m, yc - 1 + s, color);
    };
    for_each_disc_row(radius, [&](std::int64_t s, std::int64_t m) {
      span(s, m);
      if (s != 0) span(-s, m);
    });
    return;
  }

  // The point columns of each centre row: for a filled circle one centred
  // run; for an outline the points' offsets, a run either side.
  const std::int64_t r = radius;
  std::vector<std::pair<Run, Run>> rows(static_cast<std::size_t>(2 * r + 1), {Run{1, 0}, Run{1, 0}});
  auto at = [&](std::int64_t b) -> std::pair<Run, Run>& { return rows[static_cast<std::size_t>(b + r)]; };
  if (fill == 1) {
    for_each_disc_row(radius, [&](std::int64_t s, std::int64_t m) { at(s).first = at(-s).first = Run{-m, m}; });
  } else {
    std::vector<Run> offsets(static_cast<std::size_t>(r + 1), Run{r + 1, -1});  // least and largest |a| of row |b|
    auto add = [&](std::int64_t b, std::int64_t a) {
      Run& o = offsets[static_cast<std::size_t>(b)];
      o = {std::min(o.lo, a), std::max(o.hi, a)};
    };
    for_each_pass(radius, [&](std::int64_t x, std::int64_t y, bool) {
      add(y, x);
      add(x, y);
    });
    for (std::int64_t b = 0; b <= r; ++b) {
      const Run o = offsets[static_cast<std::size_t>(b)];
      if (o.empty()) continue;
      at(b) = at(-b) = {Run{-o.hi, -o.lo}, Run{o.lo, o.hi}};
    }
  }
  thick_circle(canvas, view, xCenter, yCenter, radius, rows, std::min(width, kMaxPointSize), color);
}

}  // namespace paint

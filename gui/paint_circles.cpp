// Circles from the midpoint walk: passes (x, y) from (0, radius) while
// y > x, each giving the eight points (+-x, +-y) and (+-y, +-x) around the
// centre, or with a fill the spans between them. Every circle, outlined or
// filled, of any width, is written as at most two spans a buffer row, each
// pixel once.
#include "gui/paint_circles.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "gui/paint_canvas.h"
#include "gui/paint_plain.h"

namespace epd75::paint {
namespace {

// Calls f(x, y, drops) for each pass; drops tells that y moves down after it.
// Returns x after the last pass; y then equals it or x - 1. Counters are
// 32-bit so that a radius of 65,535 ends.
template <typename F>
[[gnu::always_inline]] inline std::pair<std::uint32_t, std::uint32_t> for_each_pass(std::uint16_t radius, F&& f) {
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
[[gnu::always_inline]] inline void for_each_disc_row(std::uint16_t radius, F&& f) {
  const auto [x, y] = for_each_pass(
      radius, [&](std::uint32_t px, std::uint32_t py, bool drops) __attribute__((always_inline)) {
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

// Offsets lo..hi from the centre; empty when lo > hi.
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

// The circle's points in the axes of the buffer's rows (Rows): the walk's
// point set is the same turned a quarter, so a circle around (xc, yc) is
// one around (uc, vc). Row s holds the offsets |a| of the points (uc + a,
// vc + b) with |b| = s, for s from 0 to the radius: one run lo..hi, the
// same right and left of the centre (for a filled circle lo is 0). Each
// point is the square of pixels a - w .. a + w - 2 by b - w .. b + w - 2
// around the centre. Going away from the centre row, lo and hi never grow,
// and an outline may have one row without points, next to the diagonal
// where the walk stops (never the first or last).
class CircleRows {
 public:
  CircleRows(std::uint16_t radius, bool filled) : radius_(radius) {
    if (radius_ + 1 > static_cast<std::int64_t>(kInline)) {
      heap_.resize(static_cast<std::size_t>(radius_) + 1);
      rows_ = heap_.data();
    }
    // Empty rows: lo above hi.
    std::fill_n(rows_, radius_ + 1, Row{std::numeric_limits<std::int32_t>::max(), -1});
    if (filled) {
      for_each_disc_row(radius, [&](std::uint32_t s, std::uint32_t m) {
        rows_[s] = {0, static_cast<std::int32_t>(m)};
      });
      return;
    }
    // A row's offsets come in rising order: those of the passes that stay
    // on it (their x, below the row's own offset), then the one pass whose
    // x it is (its y, above). So the first is lo and the latest hi.
    auto add = [&](std::uint32_t s, std::uint32_t a) {
      Row& row = rows_[s];
      const auto v = static_cast<std::int32_t>(a);
      row.lo = std::min(row.lo, v);
      row.hi = v;
    };
    for_each_pass(radius, [&](std::uint32_t x, std::uint32_t y, bool) {
      add(y, x);
      add(x, y);
    });
  }
  CircleRows(const CircleRows&) = delete;
  CircleRows& operator=(const CircleRows&) = delete;

  std::int64_t radius() const { return radius_; }
  Run operator[](std::int64_t s) const { return {rows_[s].lo, rows_[s].hi}; }

 private:
  struct Row {
    std::int32_t lo, hi;
  };
  // Most circles' rows fit here; larger ones take the heap.
  static constexpr std::size_t kInline = 256;
  std::int64_t radius_;
  std::array<Row, kInline> inline_;
  std::vector<Row> heap_;
  Row* rows_ = inline_.data();
};

// Where the pixels of a circle around (uc, vc) all land as they are (no
// point dropped, none wrapped), its buffer rows are written directly. Rows
// vc + t and vc - 2 - t take the same point rows (t - w + 2 .. t + w and
// their mirror), so they are written together from t = -1, and buffer
// column cc + c is u = uc + c, or uc - c where the columns flip; a square's
// columns then run e0..e1 from its point's.
class InsideCircle {
 public:
  InsideCircle(const Rows& rows, std::int64_t uc, std::int64_t vc, std::int64_t radius, std::int64_t w)
      : buffer_(rows.view.buffer),
        w_(w),
        cc_(rows.view.flipColumns ? rows.view.memWidth - 1 - uc : uc),
        e0_(rows.view.flipColumns ? 2 - w : -w),
        e1_(rows.view.flipColumns ? w : w - 2),
        rowStep_((rows.view.flipRows ? -1 : 1) * static_cast<std::int64_t>(buffer_.stride)),
        centre_((rows.view.flipRows ? rows.view.memHeight - 1 - vc : vc) * static_cast<std::int64_t>(buffer_.stride)),
        radius_(radius) {}

  // A filled circle: row t takes the disc's row p = max(t - w + 2, 0), the
  // widest of its point rows, m to either side of the centre. Rows are
  // counted here as s = t + 1 either way from the middle row (t = -1).
  [[gnu::always_inline]] void filled(std::uint16_t radius, std::uint16_t color) const {
    if (radius == 0) return;  // the walk makes no pass, so there is no point
    // Copies, kept in registers while the bytes are written.
    const Buffer buffer = buffer_;
    const std::int64_t left = cc_ + e0_, right = cc_ + e1_, step = rowStep_, middle = centre_ - rowStep_;
    auto pair = [&](std::int64_t s, std::int64_t m) __attribute__((always_inline)) {
      const auto l = static_cast<std::uint32_t>(left - m);
      const auto r = static_cast<std::uint32_t>(right + m);
      const std::int64_t offset = s * step;
      write_span(buffer, static_cast<std::size_t>(middle + offset), l, r, color);
      if (offset != 0) write_span(buffer, static_cast<std::size_t>(middle - offset), l, r, color);
    };
    for (std::int64_t s = 0; s < w_ - 1; ++s) pair(s, radius);
    const std::int64_t lift = w_ - 1;
    for_each_disc_row(
        radius, [&](std::int64_t s, std::int64_t m) __attribute__((always_inline)) { pair(s + lift, m); });
  }

  // An outline: as the runs shrink away from the centre row, the union of
  // the right-hand runs of rows t - w + 2 .. t + w is lo(q)..hi(p), p and q
  // the least and largest |b| among them that hold points; the left-hand
  // ones mirror it. With a side of at least 3 the squares of neighbouring
  // rows leave no gap (their runs lie at most two columns apart), and with
  // width 1 each pixel row is one point row.
  [[gnu::always_inline]] void outline(const CircleRows& table, std::uint16_t color) const {
    const std::int64_t r = table.radius();
    // Eight bytes of buffer from the first byte of any of the circle's spans.
    const bool room = std::max(near(radius_ + w_ - 2), far(radius_ + w_ - 2)) + (cc_ + radius_ + w_) / 8 + 8 <=
                      static_cast<std::int64_t>(buffer_.bytes);
    for (std::int64_t t = -1; t <= r + w_ - 2; ++t) {
      std::int64_t p = std::max<std::int64_t>(t - w_ + 2, 0);
      std::int64_t q = std::min(t + w_, r);
      if (table[p].empty()) ++p;
      if (table[q].empty()) --q;
      if (p > q) continue;
      const std::int64_t lo = table[q].lo;
      const std::int64_t hi = table[p].hi;
      if (lo <= w_ - 1) {  // the two sides' squares meet at the centre
        pair(t, hi, color);
        continue;
      }
      // Both rows' left spans before their right ones: where a row's two
      // spans share bytes, the second one's read then finds the first one's
      // store written rather than waiting for it.
      const auto l0 = column(-hi + e0_), l1 = column(-lo + e1_), r0 = column(lo + e0_), r1 = column(hi + e1_);
      const auto nearRow = static_cast<std::size_t>(near(t));
      const auto farRow = static_cast<std::size_t>(far(t));
      if (room && r1 - l0 / 8 * 8 < 64) {  // both sides in one word
        write_word_pair(buffer_, nearRow, l0, l1, r0, r1, color);
        if (t != -1) write_word_pair(buffer_, farRow, l0, l1, r0, r1, color);
        continue;
      }
      // A side is mostly short: one word, untested where the buffer has room.
      const bool words = room && l1 - l0 < kWordSpan && r1 - r0 < kWordSpan;
      auto side = [&](std::size_t row, std::uint32_t a, std::uint32_t b) __attribute__((always_inline)) {
        if (words)
          write_word_span(buffer_, row, a, b, color);
        else
          write_span(buffer_, row, a, b, color);
      };
      side(nearRow, l0, l1);
      if (t != -1) side(farRow, l0, l1);
      side(nearRow, r0, r1);
      if (t != -1) side(farRow, r0, r1);
    }
  }

 private:
  std::uint32_t column(std::int64_t c) const { return static_cast<std::uint32_t>(cc_ + c); }
  std::int64_t near(std::int64_t t) const { return centre_ + t * rowStep_; }
  std::int64_t far(std::int64_t t) const { return centre_ - (t + 2) * rowStep_; }

  // Rows t and its mirror, m to either side of the centre.
  [[gnu::always_inline]] void pair(std::int64_t t, std::int64_t m, std::uint16_t color) const {
    write_span(buffer_, static_cast<std::size_t>(near(t)), column(-m + e0_), column(m + e1_), color);
    if (t != -1) write_span(buffer_, static_cast<std::size_t>(far(t)), column(-m + e0_), column(m + e1_), color);
  }

  Buffer buffer_;
  std::int64_t w_, cc_, e0_, e1_;
  std::int64_t rowStep_, centre_;  // the buffer offsets of one pixel row on and of the centre's row
  std::int64_t radius_;
};

// Any circle: a point is drawn only where its coordinates modulo 65,536
// lie within the logical bounds (u <= uBound, v <= vBound). The points of
// one frame, unwrapped coordinates from 65,536 f to 65,536 f plus the
// bound, are drawn as in that frame's coordinates, and a circle reaches at
// most one frame either side on each axis. Within a frame, a pixel row t
// takes the squares of the point rows t - w + 2 .. t + w, so its left part
// is the union of those rows' left runs widened by the square, and the same
// for the right: the least and largest column over a window of rows, kept
// by monotonic queues. Points that a bound drops leave either part as one
// piece too, since the piece on each side of the gap reaches to the bound.
void any_circle(const Rows& rows, const CircleRows& table, std::int64_t uc, std::int64_t vc, std::int64_t uBound,
                std::int64_t vBound, std::int64_t w, std::uint16_t color) {
  const std::int64_t r = table.radius();
  auto clip = [](Run run, std::int64_t lo, std::int64_t hi) { return Run{std::max(run.lo, lo), std::min(run.hi, hi)}; };
  for (std::int64_t fv = -1; fv <= 1; ++fv) {
    // Point rows b of this frame: vc + b in 65,536 fv .. 65,536 fv + vBound.
    const std::int64_t vBase = vc - kCoordRange * fv;
    const std::int64_t bFirst = std::max(-r, -vBase);
    const std::int64_t bLast = std::min(r, vBound - vBase);
    if (bFirst > bLast) continue;
    for (std::int64_t fu = -1; fu <= 1; ++fu) {
      const std::int64_t uBase = uc - kCoordRange * fu;
      const std::int64_t aLo = -uBase;
      const std::int64_t aHi = uBound - uBase;
      if (std::max(-r, aLo) > std::min(r, aHi)) continue;
      RunWindow left;
      RunWindow right;
      std::int64_t pushed = bFirst;
      for (std::int64_t t = bFirst - w; t <= bLast + w - 2; ++t) {
        for (; pushed <= std::min(bLast, t + w); ++pushed) {
          const Run run = table[std::abs(pushed)];
          left.push(pushed, clip(Run{-run.hi, -run.lo}, aLo, aHi));
          right.push(pushed, clip(run, aLo, aHi));
        }
        left.drop_before(t - w + 2);
        right.drop_before(t - w + 2);
        const std::int64_t v = wrap_signed(vBase + t);
        if (v >= rows.vLimit) continue;
        Run a = left.run();
        Run b = right.run();
        if (!a.empty()) a = {a.lo - w, a.hi + w - 2};
        if (!b.empty()) b = {b.lo - w, b.hi + w - 2};
        if (!a.empty() && !b.empty() && a.hi + 1 >= b.lo) {
          a = {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
          b = {1, 0};
        }
        for (const Run& run : {a, b})
          if (!run.empty()) rows.write_any(v, uBase + run.lo, uBase + run.hi, color);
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
  const Rows rows(view);
  const std::int64_t w = std::min(width, kMaxPointSize);
  const std::int64_t uc = view.turned ? yCenter : xCenter;
  const std::int64_t vc = view.turned ? xCenter : yCenter;
  // The pixels reach r + w left of and above the centre, r + w - 2 right and below.
  const std::int64_t reach = std::int64_t{radius} + w;
  if (uc - reach >= 0 && uc + reach - 2 < rows.uLimit && vc - reach >= 0 && vc + reach - 2 < rows.vLimit) {
    const InsideCircle inside(rows, uc, vc, radius, w);
    auto draw = [&](auto sets) {
      constexpr std::uint16_t ink = decltype(sets)::value ? kInk : 0;
      if (fill == 1)
        inside.filled(radius, ink);
      else
        inside.outline(CircleRows(radius, false), ink);
    };
    if (color == kInk)
      draw(std::true_type{});
    else
      draw(std::false_type{});
    return;
  }
  const CircleRows table(radius, fill == 1);
  const GuiImage& img = canvas.record();
  any_circle(rows, table, uc, vc, view.turned ? img.height : img.width, view.turned ? img.width : img.height, w, color);
}

}  // namespace epd75::paint

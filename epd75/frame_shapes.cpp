// The frame's own shapes: polygons, polylines, ellipses and their parts,
// rounded rectangles. Each is turned into the panel's coordinates first and
// found there row by row, as spans of pixels written to both planes at
// once: the rules that decide a pixel (its centre inside an ellipse or a
// polygon, the steps of a line) give the same pixels whichever way the
// shape is turned or mirrored, so every rotation draws alike and as fast.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "epd75/frame.h"

namespace epd75 {
namespace {

using i64 = std::int64_t;  // NOLINT(readability-identifier-naming): spelled as the integer it stands for

constexpr int kMinCoordinate = -32768;
constexpr int kMaxCoordinate = 32767;
constexpr int kMaxSize = 32767;
constexpr i64 kUnbounded = i64{1} << 40;  // beyond any column

void check_coordinate(int value, const char* what) {
  if (value < kMinCoordinate || value > kMaxCoordinate) {
    throw Error(std::string("frame drawing: ") + what + " " + std::to_string(value) + " is outside " +
                std::to_string(kMinCoordinate) + ".." + std::to_string(kMaxCoordinate));
  }
}

void check_size(int value, const char* what) {
  if (value < 0 || value > kMaxSize) {
    throw Error(std::string("frame drawing: ") + what + " " + std::to_string(value) + " is outside 0.." +
                std::to_string(kMaxSize));
  }
}

// A radius and the width that grows it, both checked.
void check_grown(int radius, int width, const char* what) {
  check_size(radius, what);
  check_size(width, "line width");
  if (width > 0 && radius + (width - 1) > kMaxSize) {
    throw Error(std::string("frame drawing: ") + what + " " + std::to_string(radius) + " grown by a width of " +
                std::to_string(width) + " is above " + std::to_string(kMaxSize));
  }
}

i64 floor_div(i64 a, i64 b) {  // b > 0
  const i64 q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
i64 ceil_div(i64 a, i64 b) { return -floor_div(-a, b); }

// Drawing coordinates to the panel's: (u, v) is (x, y) or, turned a
// quarter, (y, x); a flipped axis counts from the panel's far edge.
struct Placement {
  bool turned, flip_columns, flip_rows;

  static Placement of(int rotation, Mirror mirror) {
    const auto m = static_cast<unsigned>(mirror);
    return {rotation == 90 || rotation == 270, (rotation == 90 || rotation == 180) != ((m & 1u) != 0),
            (rotation == 180 || rotation == 270) != ((m & 2u) != 0)};
  }
  Point point(Point p) const {
    const int u = turned ? p.y : p.x, v = turned ? p.x : p.y;
    return {flip_columns ? kWidth - 1 - u : u, flip_rows ? kHeight - 1 - v : v};
  }
  // An offset from a point, as a direction.
  std::pair<double, double> offset(double dx, double dy) const {
    const double u = turned ? dy : dx, v = turned ? dx : dy;
    return {flip_columns ? -u : u, flip_rows ? -v : v};
  }
  // Radii along the panel's columns and rows.
  std::pair<int, int> radii(int rx, int ry) const { return turned ? std::pair{ry, rx} : std::pair{rx, ry}; }
  // A mirror image: clockwise in the drawing is anticlockwise on the panel.
  bool reflects() const { return turned != (flip_columns != flip_rows); }
};

// Spans of one colour written to both planes: the colour's plane set, the
// other cleared (white clears both). Whatever lies off the panel is dropped.
class Ink {
 public:
  Ink(std::uint8_t* black, std::uint8_t* red, Color color)
      : black_(black),
        red_(red),
        black_bits_(color == Color::black ? 0xFF : 0x00),
        red_bits_(color == Color::red ? 0xFF : 0x00) {}

  // Columns from..to clipped to the panel, as bytes of a row and the masks
  // of the first and last: worked out once for rows that share them.
  struct Columns {
    std::size_t first = 1, last = 0;  // none where first > last
    std::uint8_t head = 0, tail = 0;
  };
  [[gnu::always_inline]] static Columns columns(i64 from, i64 to) {
    from = std::max<i64>(from, 0);
    to = std::min<i64>(to, kWidth - 1);
    if (from > to) return {};
    const auto first = static_cast<std::size_t>(from >> 3), last = static_cast<std::size_t>(to >> 3);
    const auto head = static_cast<std::uint8_t>(0xFFu >> (from & 7));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - (to & 7)));
    return first == last ? Columns{first, last, static_cast<std::uint8_t>(head & tail), 0}
                         : Columns{first, last, head, tail};
  }
  [[gnu::always_inline]] void paint(i64 row, const Columns& c) const {
    if (row < 0 || row >= kHeight || c.first > c.last) return;
    const Row r = row_at(row);
    r.put(c.first, c.head);
    if (c.first == c.last) return;
    r.fill(c.first + 1, c.last - c.first - 1);
    r.put(c.last, c.tail);
  }

  [[gnu::always_inline]] void span(i64 row, i64 from, i64 to) const {
    if (row < 0 || row >= kHeight) return;
    paint(row, columns(from, to));
  }

  // The bits `mask` of byte `at` of both planes.
  [[gnu::always_inline]] void dot(std::size_t at, std::uint8_t mask) const {
    Row{black_, red_, black_bits_, red_bits_}.put(at, mask);
  }

  // One pixel, on the panel.
  [[gnu::always_inline]] void pixel(i64 row, i64 column) const {
    if (row < 0 || row >= kHeight || column < 0 || column >= kWidth) return;
    row_at(row).put(static_cast<std::size_t>(column >> 3), static_cast<std::uint8_t>(0x80u >> (column & 7)));
  }

 private:
  // One row of both planes, held in locals: as far as the compiler knows,
  // a byte stored through the planes could change the Ink's own members.
  struct Row {
    std::uint8_t* black;
    std::uint8_t* red;
    std::uint8_t black_bits, red_bits;

    [[gnu::always_inline]] void put(std::size_t i, std::uint8_t mask) const {
      black[i] = static_cast<std::uint8_t>((black[i] & ~mask) | (mask & black_bits));
      red[i] = static_cast<std::uint8_t>((red[i] & ~mask) | (mask & red_bits));
    }
    // Spans are short: a few stores, the last overlapping the one before,
    // without a call.
    [[gnu::always_inline]] void fill(std::size_t i, std::size_t count) const {
      const std::uint64_t b = black_bits != 0 ? ~std::uint64_t{0} : 0, r = red_bits != 0 ? ~std::uint64_t{0} : 0;
      auto store = [&](std::size_t at, std::size_t bytes) __attribute__((always_inline)) {
        std::memcpy(black + at, &b, bytes);
        std::memcpy(red + at, &r, bytes);
      };
      if (count >= 8) {
        for (std::size_t k = 0; k + 8 < count; k += 8) store(i + k, 8);
        store(i + count - 8, 8);
      } else if (count >= 4) {
        store(i, 4);
        store(i + count - 4, 4);
      } else if (count > 0) {
        store(i, 1);
        store(i + count - 1, 1);
        if (count == 3) store(i + 1, 1);
      }
    }
  };
  [[gnu::always_inline]] Row row_at(i64 row) const {
    const std::size_t base = static_cast<std::size_t>(row) * EPD_ROW_BYTES;
    return {black_ + base, red_ + base, black_bits_, red_bits_};
  }

  std::uint8_t* black_;
  std::uint8_t* red_;
  std::uint8_t black_bits_, red_bits_;
};

// floor(N / D) for N = N0 + S t, t = 0, 1, ..., stepped without dividing.
class FloorSteps {
 public:
  FloorSteps(i64 n0, i64 step, i64 divisor)
      : q_(below(n0, divisor) ? 0 : floor_div(n0, divisor)),
        rest_(n0 - q_ * divisor),
        divisor_(divisor),
        whole_(below(step, divisor) ? 0 : floor_div(step, divisor)),
        part_(step - whole_ * divisor) {}
  i64 quotient() const { return q_; }
  i64 rest() const { return rest_; }
  // Without a branch: where the carry falls is not foreseeable.
  [[gnu::always_inline]] void step() {
    const i64 rest = rest_ + part_;
    const bool carry = rest >= divisor_;
    rest_ = carry ? rest - divisor_ : rest;
    q_ += whole_ + (carry ? 1 : 0);
  }

 private:
  // A quotient of 0 needs no division: a steep line's steps and most starts.
  static bool below(i64 n, i64 divisor) { return n >= 0 && n < divisor; }

  i64 q_, rest_, divisor_, whole_, part_;
};

// The pixels of a line from a to b, as draw_line walks it: along the longer
// axis one pixel a step, the shorter one moving where the step's exact
// position rounds to it, a half away from a. `rows` gives each row's span.
class Walk {
 public:
  Walk(Point a, Point b)
      : ax_(a.x),
        ay_(a.y),
        sx_(b.x >= a.x ? 1 : -1),
        sy_(b.y >= a.y ? 1 : -1),
        dx_(std::abs(i64{b.x} - a.x)),
        dy_(std::abs(i64{b.y} - a.y)) {}

  bool steep() const { return dy_ > dx_; }
  i64 top() const { return sy_ > 0 ? ay_ : ay_ - dy_; }
  i64 bottom() const { return sy_ > 0 ? ay_ + dy_ : ay_; }

  // f(row, from, to) for each of the line's rows from `first` to `last`.
  template <typename F>
  void rows(i64 first, i64 last, F&& f) const {
    const i64 steps = dy_;  // rows after the first
    const i64 t_lo = std::max<i64>(0, sy_ > 0 ? first - ay_ : ay_ - last);
    const i64 t_hi = std::min<i64>(steps, sy_ > 0 ? last - ay_ : ay_ - first);
    if (t_lo > t_hi) return;
    auto column = [&](i64 k) { return ax_ + sx_ * k; };
    if (dy_ == 0) {  // level: one row
      f(ay_, std::min(ax_, column(dx_)), std::max(ax_, column(dx_)));
      return;
    }
    if (dx_ >= dy_) {
      // Row t holds the steps k with n(k) = t: from the first step whose
      // offset reaches t, ceil((2 M t - M) / 2 m), to the next row's first
      // less one (0 and M at the ends).
      const i64 M = dx_, m = dy_;  // NOLINT(readability-identifier-naming): as the formula writes them
      FloorSteps next(2 * M * (t_lo + 1) - M - 1, 2 * M, 2 * m);  // ceil(x / d) = floor((x - 1) / d) + 1
      i64 from = std::max<i64>(0, ceil_div(2 * M * t_lo - M, 2 * m));
      for (i64 t = t_lo; t <= t_hi; ++t) {
        const i64 to = std::min(M, next.quotient());  // the next row's first, less one
        f(ay_ + sy_ * t, std::min(column(from), column(to)), std::max(column(from), column(to)));
        from = to + 1;
        next.step();
      }
      return;
    }
    // One pixel a row, at offset floor((2 m k + M) / 2 M) along x.
    const i64 M = dy_, m = dx_;  // NOLINT(readability-identifier-naming): as the formula writes them
    FloorSteps offset(2 * m * t_lo + M, 2 * m, 2 * M);
    for (i64 t = t_lo; t <= t_hi; ++t) {
      const i64 x = column(offset.quotient());
      f(ay_ + sy_ * t, x, x);
      offset.step();
    }
  }

  // A steep line's pixels (one a row, as rows() finds them) written with
  // `ink`: the rows on the panel only, a byte offset stepped from row to row.
  void dots(Ink ink) const {
    const i64 t_lo = std::max<i64>(0, sy_ > 0 ? -ay_ : ay_ - (kHeight - 1));
    const i64 t_hi = std::min<i64>(dy_, sy_ > 0 ? kHeight - 1 - ay_ : ay_);
    if (t_lo > t_hi) return;
    const i64 M = dy_, m = dx_;  // NOLINT(readability-identifier-naming): as the formula writes them
    FloorSteps offset(2 * m * t_lo + M, 2 * m, 2 * M);
    const i64 stride = sy_ * EPD_ROW_BYTES;
    i64 at = (ay_ + sy_ * t_lo) * EPD_ROW_BYTES;
    for (i64 t = t_lo; t <= t_hi; ++t) {
      const i64 x = ax_ + sx_ * offset.quotient();
      if (x >= 0 && x < kWidth)
        ink.dot(static_cast<std::size_t>(at + (x >> 3)), static_cast<std::uint8_t>(0x80u >> (x & 7)));
      at += stride;
      offset.step();
    }
  }

 private:
  i64 ax_, ay_, sx_, sy_, dx_, dy_;
};

struct Span {
  i64 from, to;
};

// A line from a to b (panel coordinates) stroked with squares of side
// 2 reach + 1 centred on its pixels. The squares of the rows within reach
// of a row cover one span of it: the line's columns move one way only, so
// that span runs from the two end rows' pixels.
void stroke_line(const Ink& ink, Point a, Point b, i64 reach) {
  const Walk walk(a, b);
  if (reach == 0 && walk.steep()) {
    walk.dots(ink);
    return;
  }
  if (reach == 0) {
    walk.rows(
        0, kHeight - 1, [&](i64 row, i64 from, i64 to) __attribute__((always_inline)) {
          if (from == to)
            ink.pixel(row, from);  // a steep line's every row
          else
            ink.span(row, from, to);
        });
    return;
  }
  const i64 first = std::max<i64>(walk.top() - reach, 0), last = std::min<i64>(walk.bottom() + reach, kHeight - 1);
  if (first > last) return;
  const i64 lo = std::max(first - reach, walk.top()), hi = std::min(last + reach, walk.bottom());
  thread_local std::vector<Span> thin;
  thin.assign(static_cast<std::size_t>(hi - lo + 1), Span{});
  walk.rows(lo, hi, [&](i64 row, i64 from, i64 to) { thin[static_cast<std::size_t>(row - lo)] = {from, to}; });
  for (i64 row = first; row <= last; ++row) {
    const Span& p = thin[static_cast<std::size_t>(std::max(row - reach, lo) - lo)];
    const Span& q = thin[static_cast<std::size_t>(std::min(row + reach, hi) - lo)];
    ink.span(row, std::min(p.from, q.from) - reach, std::max(p.to, q.to) + reach);
  }
}

// The inside of a closed polygon by its pixels' centres, even-odd: each row
// through the centres crosses the edges that start at or above it and end
// below it, and the pixels from each odd crossing to the next even one are
// inside. (Pixels whose centres lie on an edge are the outline's.)
void fill_polygon(const Ink& ink, const std::vector<Point>& points) {
  struct Edge {
    i64 x0, y0, y1, dx, dy;
  };
  struct Active {
    i64 y1;
    FloorSteps x;  // floor of the crossing's offset from x0, and the remainder
    i64 x0, dy;
    i64 floor() const { return x0 + x.quotient(); }
    // Left of `other`: the whole parts first, then the fractions rest / dy.
    bool before(const Active& other) const {
      if (floor() != other.floor()) return floor() < other.floor();
      return x.rest() * other.dy < other.x.rest() * dy;
    }
  };
  thread_local std::vector<Edge> edges;
  thread_local std::vector<Active> active;
  edges.clear();
  active.clear();
  for (std::size_t i = 0; i < points.size(); ++i) {
    Point a = points[i], b = points[(i + 1) % points.size()];
    if (a.y == b.y) continue;
    if (a.y > b.y) std::swap(a, b);
    edges.push_back({a.x, a.y, b.y, i64{b.x} - a.x, i64{b.y} - a.y});
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& p, const Edge& q) { return p.y0 < q.y0; });
  i64 bottom = 0;
  for (const Edge& e : edges) bottom = std::max(bottom, e.y1);
  std::size_t next = 0;
  const i64 stop = std::min<i64>(bottom, kHeight);
  for (i64 row = std::max<i64>(edges.front().y0, 0); row < stop;) {
    for (; next < edges.size() && edges[next].y0 <= row; ++next) {
      const Edge& e = edges[next];
      if (e.y1 <= row) continue;
      active.push_back({e.y1, FloorSteps((row - e.y0) * e.dx, e.dx, e.dy), e.x0, e.dy});
    }
    std::erase_if(active, [&](const Active& a) { return a.y1 <= row; });
    if (active.empty() && next == edges.size()) break;
    // The same edges until one ends or another starts.
    i64 end = std::min(next < edges.size() ? edges[next].y0 : stop, stop);
    for (const Active& a : active) end = std::min(end, a.y1);
    if (active.size() == 2) {
      // One span a row from the edge further left to the other, whichever
      // that is.
      Active a = active[0], b = active[1];
      for (; row < end; ++row) {
        const i64 left = std::min(a.floor() + (a.x.rest() != 0 ? 1 : 0), b.floor() + (b.x.rest() != 0 ? 1 : 0));
        ink.span(row, left, std::max(a.floor(), b.floor()));
        a.x.step();
        b.x.step();
      }
      active[0] = a;
      active[1] = b;
      continue;
    }
    for (; row < end; ++row) {
      // Nearly in order from the row before: an insertion sort.
      for (std::size_t i = 1; i < active.size(); ++i)
        for (std::size_t j = i; j > 0 && active[j].before(active[j - 1]); --j) std::swap(active[j], active[j - 1]);
      for (std::size_t i = 0; i + 1 < active.size(); i += 2) {
        const Active& l = active[i];
        const Active& r = active[i + 1];
        ink.span(row, l.floor() + (l.x.rest() != 0 ? 1 : 0), r.floor());
      }
      for (Active& a : active) a.x.step();
    }
  }
}

// The pixels whose centres lie in an ellipse of half-axes rx + 1/2 and
// ry + 1/2 around a pixel's centre: at row offset j, the offsets i with
// 4 i^2 B^2 + 4 j^2 A^2 <= A^2 B^2, A = 2 rx + 1, B = 2 ry + 1 (below 2^16,
// so that every term fits 64 bits unsigned). Rows are asked for from the
// middle outwards or back; each answer steps from the last.
class EllipseRule {
 public:
  EllipseRule(i64 rx, i64 ry)
      : rx_(rx),
        ry_(ry),
        a2_(static_cast<std::uint64_t>(2 * rx + 1) * static_cast<std::uint64_t>(2 * rx + 1)),
        b2_(static_cast<std::uint64_t>(2 * ry + 1) * static_cast<std::uint64_t>(2 * ry + 1)),
        four_b2_(4 * b2_),
        whole_(a2_ * b2_),
        last_j_(-2),
        last_(rx) {}

  i64 ry() const { return ry_; }

  // The largest such i at offset |j| (0 to ry), or -1 where the row lies outside.
  [[gnu::always_inline]] i64 half_width(i64 j) {
    if (j > ry_) return -1;
    const auto uj = static_cast<std::uint64_t>(j);
    const std::uint64_t room = whole_ - 4 * uj * uj * a2_;  // >= 0 as 2 j <= 2 ry < B
    auto fits = [&](i64 i) {
      const auto ui = static_cast<std::uint64_t>(i);
      return four_b2_ * ui * ui <= room;
    };
    i64 h = last_;
    if (j == last_j_ - 1) {  // the next row in: up from the last
      while (h < rx_ && fits(h + 1)) ++h;
    } else if (j != last_j_ + 1) {  // neither: from the root
      const double estimate = std::sqrt(static_cast<double>(room) / static_cast<double>(four_b2_));
      h = std::min<i64>(rx_, static_cast<i64>(estimate) + 1);
    }
    while (h >= 0 && !fits(h)) --h;
    last_j_ = j;
    last_ = h;
    return h;
  }

 private:
  i64 rx_, ry_;
  std::uint64_t a2_, b2_, four_b2_, whole_;
  i64 last_j_, last_;
};

// The column offsets i of a row offset j with alpha i + beta j + gamma >= 0.
// Through the centre (gamma 0), alpha i + beta j is the same two products in
// every rotation and mirroring, up to their order and sign: the bound found
// by dividing is settled by that sum, so that a centre on the edge is in or
// out alike however the shape is turned.
struct HalfPlane {
  double alpha, beta, gamma;
  double inverse = alpha != 0 ? 1 / alpha : 0;

  static constexpr double kFar = 1e6;

  // Tested column by column near the bound (BoundSteps settles most rows
  // without it).
  [[gnu::noinline]] Span at(i64 j) const {
    const double c = beta * static_cast<double>(j) + gamma;
    if (alpha == 0) return c >= 0 ? Span{-kUnbounded, kUnbounded} : Span{kUnbounded, -kUnbounded};
    auto holds = [&](i64 i) { return alpha * static_cast<double>(i) + c >= 0; };
    // Beyond any shape's offsets, all or nothing; else near the bound
    // (truncated, within a step or two of it), then settled.
    const double bound = -c * inverse;
    if (bound > kFar || bound < -kFar) {
      const bool all = (bound < 0) == (alpha > 0);
      return all ? Span{-kUnbounded, kUnbounded} : Span{kUnbounded, -kUnbounded};
    }
    auto i = static_cast<i64>(bound);
    if (alpha > 0) {
      while (!holds(i)) ++i;
      while (holds(i - 1)) --i;
      return {i, kUnbounded};
    }
    while (!holds(i)) --i;
    while (holds(i + 1)) ++i;
    return {-kUnbounded, i};
  }
};

// A half-plane's bound -(beta j + gamma) / alpha on rows j0, j0 + d,
// j0 + 2d, ...: its floor and the rest, stepped by a constant. The rest is
// within `margin` of the threshold that at() tests against (the roundings
// of at()'s terms and of the steps, for offsets below 2^16, bounded above
// with room to spare); where it is further than that from a whole number,
// the row's first column that holds is the floor's next (alpha > 0), its
// last the floor (alpha < 0), and no column needs testing. The other rows
// (a bound on or next to a whole number, or off beyond any shape) are
// tested by at().
class BoundSteps {
 public:
  BoundSteps(const HalfPlane& plane, i64 j0, i64 d) : plane_(&plane), j_(j0), d_(d) {
    if (plane.alpha == 0) return;
    const double start = -(plane.beta * static_cast<double>(j0) + plane.gamma) * plane.inverse;
    const double step = -(plane.beta * static_cast<double>(d)) * plane.inverse;
    constexpr double kLargest = 1e12;
    if (!(std::abs(start) < kLargest && std::abs(step) < kLargest && std::abs(plane.gamma * plane.inverse) < kLargest))
      return;
    constexpr double kRows = 65536;  // beyond any row offset or count of rows
    margin_ = 1e-9 + 1e-14 * (std::abs(step) * kRows + std::abs(plane.gamma * plane.inverse) + std::abs(start));
    if (margin_ > 1e-3) return;
    stepping_ = true;
    const double whole = std::floor(start), whole_step = std::floor(step);
    floor_ = static_cast<i64>(whole);
    rest_ = start - whole;
    whole_step_ = static_cast<i64>(whole_step);
    part_step_ = step - whole_step;
  }

  // The floor of this row's bound where that settles it (see above).
  [[gnu::always_inline]] bool sure() const {
    constexpr i64 kNear = static_cast<i64>(HalfPlane::kFar) - 2;
    return stepping_ && rest_ > margin_ && rest_ < 1 - margin_ && floor_ < kNear && floor_ > -kNear;
  }
  i64 floor() const { return floor_; }
  i64 row() const { return j_; }
  const HalfPlane& plane() const { return *plane_; }

  // The columns of this row on the plane's side, settled.
  [[gnu::always_inline]] Span span() const {
    if (!sure()) return plane_->at(j_);
    return plane_->alpha > 0 ? Span{floor_ + 1, kUnbounded} : Span{-kUnbounded, floor_};
  }

  [[gnu::always_inline]] void step() {
    j_ += d_;
    const double rest = rest_ + part_step_;
    const bool carry = rest >= 1;
    rest_ = carry ? rest - 1 : rest;
    floor_ += whole_step_ + (carry ? 1 : 0);
  }

 private:
  const HalfPlane* plane_;
  i64 j_, d_;
  bool stepping_ = false;
  i64 floor_ = 0, whole_step_ = 0;
  double rest_ = 0, part_step_ = 0, margin_ = 1;
};

// For a half-plane through the centre (gamma 0), the row -j's term is row
// j's negated, and so is its threshold: the bound on rows j (near) and -j
// (far) from one BoundSteps of row j.
[[gnu::always_inline]] inline std::pair<Span, Span> both_rows(const BoundSteps& steps) {
  if (!steps.sure()) return {steps.plane().at(steps.row()), steps.plane().at(-steps.row())};
  const i64 b = steps.floor();  // the far bound's floor is -b - 1
  return steps.plane().alpha > 0 ? std::pair{Span{b + 1, kUnbounded}, Span{-b, kUnbounded}}
                                 : std::pair{Span{-kUnbounded, b}, Span{-kUnbounded, -b - 1}};
}

// The direction of the point of parametric angle `degrees` (clockwise from
// the right) on an ellipse of radii a and b; quarter turns exactly.
std::pair<double, double> on_ellipse(double a, double b, double degrees) {
  const double turn = std::fmod(degrees, 360.0);
  const double d = turn < 0 ? turn + 360.0 : turn;
  if (d == 0) return {a, 0};
  if (d == 90) return {0, b};
  if (d == 180) return {-a, 0};
  if (d == 270) return {0, -b};
  const double r = d * std::numbers::pi / 180.0;
  return {a * std::cos(r), b * std::sin(r)};
}

// The angle from `start` clockwise to `end` on the panel: the half-planes
// that bound it through the centre (both must hold up to half a turn, one
// beyond), or the whole turn.
struct Angle {
  bool whole = false;
  bool wide = false;
  HalfPlane after_start{}, before_end{};
  std::pair<double, double> start_point{}, end_point{};  // on the ellipse of radii rx, ry, panel offsets

  static std::optional<Angle> of(const Placement& place, int rx, int ry, double start, double end) {
    Angle angle;
    const double sweep = end - start;
    if (!std::isfinite(start) || !std::isfinite(end)) throw Error("frame drawing: an angle is not a finite number");
    double part = std::fmod(sweep, 360.0);
    if (part < 0) part += 360.0;
    angle.whole = sweep >= 360.0;
    if (!angle.whole && part == 0) return std::nullopt;
    // Directions on the ellipse of half-axes rx + 1/2, ry + 1/2; the ends
    // on the one of radii rx, ry.
    auto direction = [&](double degrees) {
      const auto [dx, dy] = on_ellipse(rx + 0.5, ry + 0.5, degrees);
      return place.offset(dx, dy);
    };
    auto point = [&](double degrees) {
      const auto [dx, dy] = on_ellipse(rx, ry, degrees);
      return place.offset(dx, dy);
    };
    auto s = direction(start), e = direction(end);
    angle.start_point = point(start);
    angle.end_point = point(end);
    if (place.reflects()) std::swap(s, e);
    // Clockwise on the panel (rows downwards) from s to p: s.x p.y - s.y p.x >= 0.
    angle.after_start = {-s.second, s.first, 0};
    angle.before_end = {e.second, -e.first, 0};
    angle.wide = part > 180.0;
    return angle;
  }

  // The angle's spans on rows j (near) and -j (far), j = j0, j0 + 1, ...
  // in turn (step() to the next): up to two each, apart.
  class Rows {
   public:
    Rows(const Angle& angle, i64 j0)
        : angle_(&angle), after_start_(angle.after_start, j0, 1), before_end_(angle.before_end, j0, 1) {}
    [[gnu::always_inline]] void step() {
      after_start_.step();
      before_end_.step();
    }
    [[gnu::always_inline]] int spans(Span* near, Span* far) const {
      if (angle_->whole) {
        near[0] = far[0] = {-kUnbounded, kUnbounded};
        return 1;
      }
      const auto [a, a_far] = both_rows(after_start_);
      const auto [b, b_far] = both_rows(before_end_);
      if (angle_->wide) {
        // The two sides' union, as spans that do not touch: no pixel
        // written twice.
        const int count = joined(a, b, near);
        if (joined(a_far, b_far, far) == count) return count;
        (count == 1 ? near : far)[1] = {kUnbounded, -kUnbounded};  // the row of one span: an empty second
        return 2;
      }
      near[0] = {std::max(a.from, b.from), std::min(a.to, b.to)};
      far[0] = {std::max(a_far.from, b_far.from), std::min(a_far.to, b_far.to)};
      return 1;
    }

   private:
    [[gnu::always_inline]] static int joined(Span p, Span q, Span* out) {
      if (q.from < p.from) std::swap(p, q);
      if (q.from <= p.to + 1) {
        out[0] = {p.from, std::max(p.to, q.to)};
        return 1;
      }
      out[0] = p, out[1] = q;
      return 2;
    }

    const Angle* angle_;
    BoundSteps after_start_, before_end_;
  };
  Rows rows(i64 j0) const { return {*this, j0}; }
};

// The pixels on one side of a line, as a cut for ellipse_rows.
struct Beyond {
  HalfPlane side;

  class Rows {
   public:
    Rows(const HalfPlane& side, i64 j0) : near_(side, j0, 1), far_(side, -j0, -1) {}
    [[gnu::always_inline]] void step() {
      near_.step();
      far_.step();
    }
    [[gnu::always_inline]] int spans(Span* near, Span* far) const {
      near[0] = near_.span();
      far[0] = far_.span();
      return 1;
    }

   private:
    BoundSteps near_, far_;
  };
  Rows rows(i64 j0) const { return {side, j0}; }
};

// Whole rows, for ellipse_rows.
struct NoClip {};

// No fill under an outline, for ellipse_rows.
struct NoFill {
  struct Rows {
    void step() {}
    int spans(Span*, Span*) const { return 0; }
  };
  Rows rows(i64) const { return {}; }
};

// Rows of an ellipse around (cx, cy) of the given outer radii, less the
// pixels of the inner one (if any), each row's spans cut by clip's rows:
// the offsets |j| from the middle outwards, each the rows above and below.
// With a fill (a cut like clip's), the outer ellipse cut by the fill is
// painted too, as one span a row, and the outline only where it falls
// outside that span.
template <typename Clip, typename Fill = NoFill>
void ellipse_rows(const Ink& ink, i64 cx, i64 cy, EllipseRule outer, std::optional<EllipseRule> inner, const Clip& clip,
                  const Fill& fill = {}) {
  const i64 near = cy < 0 ? -cy : cy >= kHeight ? cy - (kHeight - 1) : 0;
  const i64 far = std::min(outer.ry(), std::max(cy, kHeight - 1 - cy));
  const bool ring = inner.has_value();
  EllipseRule hole = ring ? *inner : EllipseRule(0, 0);
  auto cuts = [&] {
    if constexpr (std::is_same_v<Clip, NoClip>)
      return 0;
    else
      return clip.rows(near);
  }();
  auto fills = fill.rows(near);
  for (i64 j = near; j <= far; ++j) {
    const i64 o = outer.half_width(j);
    const i64 in = ring ? hole.half_width(j) : -1;
    if constexpr (std::is_same_v<Clip, NoClip>) {
      // The rows above and below take the same columns.
      const Ink::Columns left = Ink::columns(cx - o, in < 0 ? cx + o : cx - in - 1);
      const Ink::Columns right = in < 0 ? Ink::Columns{} : Ink::columns(cx + in + 1, cx + o);
      ink.paint(cy - j, left);
      ink.paint(cy - j, right);
      if (j == 0) continue;
      ink.paint(cy + j, left);
      ink.paint(cy + j, right);
    } else {
      const Span parts[2] = {in < 0 ? Span{-o, o} : Span{-o, -in - 1}, Span{in + 1, o}};
      Span below[2], above[2], fill_below[1] = {}, fill_above[1] = {};
      int count = -1;  // the cuts of this j, found when first needed
      const bool filling = fills.spans(fill_below, fill_above) != 0;
      const auto row_at = [&](i64 row, int side, Span under) __attribute__((always_inline)) {
        if (row < 0 || row >= kHeight) return;
        under = {std::max(under.from, -o), std::min(under.to, o)};
        const bool covered = filling && under.from <= under.to;
        if (covered) {
          ink.span(row, cx + under.from, cx + under.to);
          // Nothing to add where the fill's span holds the outline's parts.
          if (under.from <= parts[0].from && under.to >= (in < 0 ? parts[0].to : parts[1].to)) return;
        }
        if (count < 0) count = cuts.spans(below, above);
        const Span* cut = side < 0 ? above : below;
        for (int p = 0; p < (in < 0 ? 1 : 2); ++p)
          for (int k = 0; k < count; ++k) {
            const i64 a = std::max(parts[p].from, cut[k].from), b = std::min(parts[p].to, cut[k].to);
            if (a > b) continue;
            if (!covered) {
              ink.span(row, cx + a, cx + b);
              continue;
            }
            // What the fill's span leaves of it, on either side.
            if (a < under.from) ink.span(row, cx + a, cx + std::min(b, under.from - 1));
            if (b > under.to) ink.span(row, cx + std::max(a, under.to + 1), cx + b);
          }
      };
      row_at(cy - j, -1, fill_above[0]);
      if (j != 0) row_at(cy + j, 1, fill_below[0]);
      cuts.step();
      fills.step();
    }
  }
}

// The inner ellipse of an outline of width w, if any pixel lies in it.
std::optional<EllipseRule> inner_rule(int rx, int ry, int width) {
  if (rx - width < 0 || ry - width < 0) return std::nullopt;
  return EllipseRule(rx - width, ry - width);
}

// std::round of v, a half away from zero, for |v| below 2^52: the whole
// part and the rest (exact), without the library's call.
double round_half_away(double v) {
  const auto whole = static_cast<double>(static_cast<i64>(v));
  const double rest = v - whole;
  return rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
}

// The nearest pixel, a half away from zero. A point whose exact place is a
// half (a corner at 60 degrees) may come out of cos and sin a hair short of
// it: millionths are rounded first.
Point rounded(double x, double y) {
  auto nearest = [](double v) {
    return static_cast<int>(round_half_away(round_half_away(std::clamp(v, -1e6, 1e6) * 1e6) / 1e6));
  };
  return {nearest(x), nearest(y)};
}

// An arc of an ellipse as arcs, chords and pie slices take it, checked and
// turned onto the panel: its centre, the ellipses of its outline of width
// w (the outer grown by w - 1) and its angle. None where nothing is drawn
// (width 0, or an angle of no sweep).
struct ArcOnPanel {
  Point centre;
  EllipseRule outer;
  std::optional<EllipseRule> inner;
  Angle angle;
  int grow;

  static std::optional<ArcOnPanel> of(const Placement& place, int x, int y, int rx, int ry, double start, double end,
                                      int width) {
    check_coordinate(x, "x"), check_coordinate(y, "y");
    check_grown(rx, width, "radius"), check_grown(ry, width, "radius");
    if (width == 0) return std::nullopt;
    const auto angle = Angle::of(place, rx, ry, start, end);
    if (!angle) return std::nullopt;
    const auto [u, v] = place.radii(rx, ry);
    const int grow = width - 1;
    return ArcOnPanel{place.point({x, y}), EllipseRule(u + grow, v + grow), inner_rule(u, v, width), *angle, grow};
  }
};

}  // namespace

void Frame::draw_polyline(std::span<const Point> points, Color color, int width) {
  for (const Point& p : points) check_coordinate(p.x, "x"), check_coordinate(p.y, "y");
  check_size(width, "line width");
  if (width == 0 || points.empty()) return;
  const Placement place = Placement::of(rotation_, mirror_);
  const Ink ink(black_.data(), red_.data(), color);
  if (points.size() == 1) {
    stroke_line(ink, place.point(points[0]), place.point(points[0]), width - 1);
    return;
  }
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    stroke_line(ink, place.point(points[i]), place.point(points[i + 1]), width - 1);
}

namespace {

// A polygon's corners on the panel, and its outline and inside.
void polygon_on(const Ink& ink, const Placement& place, std::span<const Point> points, bool filled, int width) {
  thread_local std::vector<Point> corners;
  corners.clear();
  for (const Point& p : points) corners.push_back(place.point(p));
  if (filled) fill_polygon(ink, corners);
  for (std::size_t i = 0; i < corners.size(); ++i)
    stroke_line(ink, corners[i], corners[(i + 1) % corners.size()], width - 1);
}

}  // namespace

void Frame::draw_polygon(std::span<const Point> points, Color color, bool filled, int width) {
  for (const Point& p : points) check_coordinate(p.x, "x"), check_coordinate(p.y, "y");
  check_size(width, "line width");
  if (width == 0 || points.empty()) return;
  polygon_on(Ink(black_.data(), red_.data(), color), Placement::of(rotation_, mirror_), points, filled, width);
}

void Frame::draw_regular_polygon(int x, int y, int radius, int sides, Color color, double rotation, bool filled,
                                 int width) {
  check_coordinate(x, "x"), check_coordinate(y, "y");
  check_size(radius, "radius");
  check_size(width, "line width");
  if (sides < 3) throw Error("frame drawing: a regular polygon has 3 sides or more, not " + std::to_string(sides));
  if (sides > kMaxSize)
    throw Error("frame drawing: " + std::to_string(sides) + " sides is above " + std::to_string(kMaxSize));
  if (!std::isfinite(rotation)) throw Error("frame drawing: the rotation is not a finite number");
  if (width == 0) return;
  // The first corner is the bottom side's left end; corners go on
  // anticlockwise, as the angles grow. Kept from call to call: no
  // allocation once the thread has drawn as many sides.
  thread_local std::vector<Point> corners;
  corners.clear();
  const double step = 360.0 / sides;
  for (int k = 0; k < sides; ++k) {
    const double degrees = std::fmod(270.0 - step / 2 + rotation + k * step, 360.0);
    const double r = degrees * std::numbers::pi / 180.0;
    corners.push_back(rounded(x + radius * std::cos(r), y - radius * std::sin(r)));
  }
  polygon_on(Ink(black_.data(), red_.data(), color), Placement::of(rotation_, mirror_), corners, filled, width);
}

void Frame::draw_ellipse(int x, int y, int rx, int ry, Color color, bool filled, int width) {
  check_coordinate(x, "x"), check_coordinate(y, "y");
  check_grown(rx, width, "radius"), check_grown(ry, width, "radius");
  if (width == 0) return;
  const Placement place = Placement::of(rotation_, mirror_);
  const Point c = place.point({x, y});
  const auto [u, v] = place.radii(rx, ry);
  const int grow = width - 1;
  ellipse_rows(Ink(black_.data(), red_.data(), color), c.x, c.y, EllipseRule(u + grow, v + grow),
               filled ? std::nullopt : inner_rule(u, v, width), NoClip{});
}

void Frame::draw_arc(int x, int y, int rx, int ry, double start, double end, Color color, int width) {
  const auto arc = ArcOnPanel::of(Placement::of(rotation_, mirror_), x, y, rx, ry, start, end, width);
  if (!arc) return;
  ellipse_rows(Ink(black_.data(), red_.data(), color), arc->centre.x, arc->centre.y, arc->outer, arc->inner,
               arc->angle);
}

void Frame::draw_chord(int x, int y, int rx, int ry, double start, double end, Color color, bool filled, int width) {
  draw_cut(x, y, rx, ry, start, end, color, filled, width, false);
}

void Frame::draw_pie_slice(int x, int y, int rx, int ry, double start, double end, Color color, bool filled,
                           int width) {
  draw_cut(x, y, rx, ry, start, end, color, filled, width, true);
}

void Frame::draw_cut(int x, int y, int rx, int ry, double start, double end, Color color, bool filled, int width,
                     bool pie) {
  const Placement place = Placement::of(rotation_, mirror_);
  const auto arc = ArcOnPanel::of(place, x, y, rx, ry, start, end, width);
  if (!arc) return;
  const Ink ink(black_.data(), red_.data(), color);
  const Point c = arc->centre;
  const Angle& angle = arc->angle;
  const Point from = rounded(c.x + angle.start_point.first, c.y + angle.start_point.second);
  const Point to = rounded(c.x + angle.end_point.first, c.y + angle.end_point.second);
  if (filled && !angle.whole) {
    if (pie) {
      ellipse_rows(ink, c.x, c.y, arc->outer, std::nullopt, angle);
    } else {
      // The side of the line from one end to the other that holds the arc's middle, the line included.
      const double px = angle.start_point.first, py = angle.start_point.second;
      const double dx = angle.end_point.first - px, dy = angle.end_point.second - py;
      // Points p with dx (p.y - py) - dy (p.x - px) on the middle's side:
      // an arc clockwise from one end to the other lies on the same side
      // of that line however far it sweeps.
      const double middle = -1.0;
      const double side = place.reflects() ? -middle : middle;
      const HalfPlane beyond{-dy * side, dx * side, (dy * px - dx * py) * side};
      // The arc with it, row by row.
      ellipse_rows(ink, c.x, c.y, arc->outer, arc->inner, angle, Beyond{beyond});
    }
  } else if (filled) {
    ellipse_rows(ink, c.x, c.y, arc->outer, std::nullopt, NoClip{});
  }
  // A filled slice holds its arc already: the arc lies in its angle, inside its ellipse.
  if (!filled || (angle.whole && !pie)) ellipse_rows(ink, c.x, c.y, arc->outer, arc->inner, angle);
  if (angle.whole) return;
  if (pie) {
    stroke_line(ink, c, from, arc->grow);
    stroke_line(ink, c, to, arc->grow);
  } else {
    stroke_line(ink, from, to, arc->grow);
  }
}

void Frame::draw_rounded_rectangle(int x0, int y0, int x1, int y1, int radius, Color color, bool filled, int width) {
  check_coordinate(x0, "x"), check_coordinate(y0, "y"), check_coordinate(x1, "x"), check_coordinate(y1, "y");
  check_grown(radius, width, "radius");
  if (width == 0) return;
  const Placement place = Placement::of(rotation_, mirror_);
  const Point a = place.point({x0, y0}), b = place.point({x1, y1});
  const i64 left = std::min(a.x, b.x), right = std::max(a.x, b.x);
  const i64 top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
  const i64 r = std::min<i64>({radius, (right - left) / 2, (bottom - top) / 2});
  const Ink ink(black_.data(), red_.data(), color);
  // A box with corners of radius `corner`: row by row, its straight middle
  // or, in a corner's rows, as far as the corner's circle reaches.
  struct Box {
    i64 left, top, right, bottom, corner;
    EllipseRule circle;
    std::optional<Span> at(i64 row) {
      if (row < top || row > bottom) return std::nullopt;
      const i64 j = row < top + corner ? top + corner - row : row > bottom - corner ? row - (bottom - corner) : 0;
      const i64 h = circle.half_width(j);
      return Span{left + corner - h, right - corner + h};
    }
  };
  const i64 grow = width - 1;
  Box outer{left - grow, top - grow, right + grow, bottom + grow, r + grow, EllipseRule(r + grow, r + grow)};
  std::optional<Box> inner;
  const i64 w = width;
  if (!filled && left + w <= right - w && top + w <= bottom - w) {
    const i64 ir = std::max<i64>(r - w, 0);
    inner = Box{left + w, top + w, right - w, bottom - w, ir, EllipseRule(ir, ir)};
  }
  // Between the corners every row takes the same columns: worked out again
  // only where the spans change.
  Span last_outer{1, 0}, last_inner{1, 0};
  Ink::Columns west, east;
  for (i64 row = std::max<i64>(outer.top, 0); row <= std::min<i64>(outer.bottom, kHeight - 1); ++row) {
    const Span o = *outer.at(row);
    const auto in = inner ? inner->at(row) : std::nullopt;
    const Span i = in.value_or(Span{1, 0});
    if (o.from != last_outer.from || o.to != last_outer.to || i.from != last_inner.from || i.to != last_inner.to) {
      west = Ink::columns(o.from, in ? i.from - 1 : o.to);
      east = in ? Ink::columns(i.to + 1, o.to) : Ink::Columns{};
      last_outer = o;
      last_inner = i;
    }
    ink.paint(row, west);
    ink.paint(row, east);
  }
}

}  // namespace epd75

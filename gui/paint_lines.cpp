// Lines. A line of width 1 is written from the closed form of its walk: where
// the buffer rows follow the walk's longer axis, one pixel a row with a
// column that steps with the walk's error term; where they follow the
// shorter axis, one span a row, its ends found by the same closed form.
// Thicker lines are one span a pixel row.
#include "gui/paint_lines.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "gui/paint_canvas.h"
#include "gui/paint_plain.h"

namespace paint {
namespace {

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); }

// The walk's positions in closed form. With M the larger and m the smaller
// of dx and dy, position k (0 to M) lies k steps from the start along the
// longer axis and n(k) = floor((2mk + M) / 2M) steps along the shorter one:
// the error term, dx - dy at the start, is dx (1 + y) - dy (1 + x) after x
// and y steps, and the shorter coordinate moves exactly when this rounds
// k m / M to the nearest whole number, a half away from the start. The
// longer coordinate moves at every step. Where dx = dy both readings agree.
struct ClosedForm {
  std::int64_t M, m;

  // The ends, where a line lies inside the bounds, without a division.
  std::int64_t minor(std::int64_t k) const {
    if (k == 0 || k == M) return k == 0 ? 0 : m;
    return (2 * m * k + M) / (2 * M);
  }
  // The first position whose shorter-axis offset is at least n; M + 1 if none.
  std::int64_t first_with_minor(std::int64_t n) const {
    if (n <= 0) return 0;
    if (n > m) return M + 1;
    return ceil_div(2 * M * n - M, 2 * m);
  }
};

// One axis of the walk: pixel coordinate start + step * offset, which lands
// while it is below limit.
struct Axis {
  std::int64_t start, step, limit;

  // The offsets whose coordinates land: lo..hi, empty when lo > hi.
  std::int64_t lo() const { return step > 0 ? -start : start - limit + 1; }
  std::int64_t hi() const { return step > 0 ? limit - 1 - start : start; }
};

// A buffer coordinate (column or row) as an affine function of the offsets
// (k along the longer axis, n along the shorter).
struct Affine {
  std::int64_t base, perK, perN;
  std::int64_t at(std::int64_t k, std::int64_t n) const { return base + perK * k + perN * n; }
};

// Columns from..to, either way, of the buffer row that starts at byte row.
[[gnu::always_inline]] inline void span_between(const Buffer& buffer, std::int64_t row, std::int64_t from,
                                                std::int64_t to, std::uint16_t color) {
  write_span(buffer, static_cast<std::size_t>(row), static_cast<std::uint32_t>(std::min(from, to)),
             static_cast<std::uint32_t>(std::max(from, to)), color);
}

// Instantiated for each of the two pixel writes, so that the loops below
// do not test the colour at every pixel.
template <bool kSets>
void thin_line(const View& view, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
               bool dotted) {
  constexpr std::uint16_t color = kSets ? kInk : 0;
  const std::int64_t dx = xEnd > xStart ? xEnd - xStart : xStart - xEnd;
  const std::int64_t dy = yEnd > yStart ? yEnd - yStart : yStart - yEnd;
  const std::int64_t sx = xStart > xEnd ? -1 : 1;
  const std::int64_t sy = yStart > yEnd ? -1 : 1;
  const bool xMajor = dx >= dy;
  const ClosedForm walk{std::max(dx, dy), std::min(dx, dy)};
  // Each position's pixel is the one up and left of it.
  const Axis ax{std::int64_t{xStart} - 1, sx, view.xLimit};
  const Axis ay{std::int64_t{yStart} - 1, sy, view.yLimit};
  const Axis& major = xMajor ? ax : ay;
  const Axis& minor = xMajor ? ay : ax;

  const std::int64_t kLo = std::max({std::int64_t{0}, major.lo(), walk.first_with_minor(minor.lo())});
  const std::int64_t kHi = std::min({walk.M, major.hi(), walk.first_with_minor(minor.hi() + 1) - 1});
  if (kLo > kHi) return;

  // The buffer column and row of position (k, n).
  auto x_at = [&](std::int64_t k, std::int64_t n) { return ax.start + sx * (xMajor ? k : n); };
  auto y_at = [&](std::int64_t k, std::int64_t n) { return ay.start + sy * (xMajor ? n : k); };
  auto affine = [&](auto coordinate) {
    const std::int64_t base = coordinate(x_at(0, 0), y_at(0, 0));
    return Affine{base, coordinate(x_at(1, 0), y_at(1, 0)) - base, coordinate(x_at(0, 1), y_at(0, 1)) - base};
  };
  const Affine column = affine([&](std::int64_t x, std::int64_t y) { return view.column(x, y); });
  const Affine row = affine([&](std::int64_t x, std::int64_t y) { return view.row(x, y); });
  const Buffer& buffer = view.buffer;
  const auto stride = static_cast<std::int64_t>(buffer.stride);
  // A pixel's place as one number, its bit in the buffer counted from the
  // first byte's top bit: the walks below step it by one addition, however
  // the row and column move.
  auto bit_of = [&](std::int64_t k, std::int64_t n) { return row.at(k, n) * stride * 8 + column.at(k, n); };
  static constexpr std::array<std::uint8_t, 8> kBit = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
  auto put = [&](std::int64_t bit) { write_bits(buffer.data + (bit >> 3), kBit[bit & 7], color); };

  if (dotted) {
    // Every third position, the start being the first.
    for (std::int64_t k = kLo + (2 - kLo % 3); k <= kHi; k += 3) put(bit_of(k, walk.minor(k)));
    return;
  }

  // The error terms below step by choosing between two values, which the
  // compiler does without a branch. Each walk below goes in two halves side
  // by side, so that the processor steps the two error terms at once rather
  // than waiting on one.
  const std::int64_t twoM = 2 * walk.M;
  const std::int64_t twoMinor = 2 * walk.m;
  const std::int64_t nLo = walk.minor(kLo);
  if (row.perK != 0) {
    // A buffer row a position: the column moves with the walk's error term,
    // (2mk + M) modulo 2M, each time it passes 2M. The term is kept less
    // 2M, so that it moves the column when it reaches zero.
    struct Step {
      std::int64_t bit, rest;
    };
    auto step_at = [&](std::int64_t k) {
      return Step{bit_of(k, walk.minor(k)), (twoM == 0 ? 0 : (twoMinor * k + walk.M) % twoM) - twoM};
    };
    const std::int64_t stay = row.perK * stride * 8;
    const std::int64_t move = stay + column.perN;
    auto advance = [&](Step& p) {
      put(p.bit);
      const std::int64_t rest = p.rest + twoMinor;
      const bool moves = rest >= 0;
      p.rest = moves ? rest - twoM : rest;
      p.bit += moves ? move : stay;
    };
    const std::int64_t half = (kHi - kLo + 1) / 2;
    Step first = step_at(kLo);
    Step second = step_at(kLo + half);
    for (std::int64_t i = 0; i < half; ++i) {
      advance(first);
      advance(second);
    }
    if (kLo + 2 * half == kHi) put(second.bit);
    return;
  }

  // A buffer row for each shorter-axis offset n, holding the positions from
  // first_with_minor(n) up to the next row's first: a span of columns. The
  // first and last rows may be cut by the bounds; each row between holds
  // q = 2M / 2m positions, rounded down, or one more. Row n's first position
  // `first` is kept with first * 2m - rest = 2M n - M, which grows by 2M a
  // row: first by q, or by q + 1 when rest would fall below zero.
  const std::int64_t nHi = walk.minor(kHi);
  const std::int64_t cLo = column.at(kLo, 0);
  const std::int64_t cHi = column.at(kHi, 0);
  const std::int64_t atLo = row.at(kLo, nLo) * stride;
  if (nLo == nHi) {
    span_between(buffer, atLo, cLo, cHi, color);
    return;
  }
  const std::int64_t secondFirst = walk.first_with_minor(nLo + 1);
  const std::int64_t lastFirst = walk.first_with_minor(nHi);
  const std::int64_t atHi = row.at(lastFirst, nHi) * stride;
  span_between(buffer, atLo, cLo, column.at(secondFirst, 0) - column.perK, color);
  span_between(buffer, atHi, column.at(lastFirst, 0), cHi, color);

  struct Run {
    std::int64_t bit, rest;  // the row's first pixel in the walk's order, the error term
  };
  auto run_at = [&](std::int64_t n) {
    const std::int64_t first = walk.first_with_minor(n);
    return Run{bit_of(first, n), first * twoMinor - (twoM * n - walk.M)};
  };
  const std::int64_t q = twoM / twoMinor;
  const std::int64_t stepRest = twoM % twoMinor;
  const std::int64_t bitStep = row.perN * stride * 8;

  // The rows between. write(bit, length, top) writes `length` columns from
  // the pixel at bit, top holding as many bits from the top of a word.
  auto rows_between = [&](auto rightward, auto write) {
    const std::uint64_t shortTop = ~std::uint64_t{0} << (64 - std::min<std::int64_t>(q, 64));
    const std::uint64_t longTop = ~std::uint64_t{0} << (63 - std::min<std::int64_t>(q, 63));
    // The next row's first pixel from this one's, after q or q + 1 columns.
    constexpr std::int64_t way = decltype(rightward)::value ? 1 : -1;
    const std::int64_t shortStep = bitStep + way * q;
    const std::int64_t longStep = shortStep + way;
    auto advance = [&](Run& r) {
      const std::int64_t rest = r.rest - stepRest;
      const bool longer = rest < 0;
      r.rest = longer ? rest + twoMinor : rest;
      const std::int64_t length = longer ? q + 1 : q;
      const std::uint64_t top = longer ? longTop : shortTop;
      // Leftward, a run holds the leftmost pixel of the row before, so that
      // the step gives this row's leftmost; rightward, this row's first.
      if constexpr (decltype(rightward)::value) {
        write(r.bit, length, top);
        r.bit += longer ? longStep : shortStep;
      } else {
        r.bit += longer ? longStep : shortStep;
        write(r.bit, length, top);
      }
    };
    auto start_at = [&](std::int64_t n) {
      Run r = run_at(n);
      if constexpr (!decltype(rightward)::value) r.bit += 1 - bitStep;  // the row before's leftmost, one column on
      return r;
    };
    const std::int64_t half = (nHi - nLo - 1) / 2;
    Run first = start_at(nLo + 1);
    Run second = start_at(nLo + 1 + half);
    for (std::int64_t i = 0; i < half; ++i) {
      advance(first);
      advance(second);
    }
    if (nLo + 1 + 2 * half < nHi) advance(second);
  };
  // Where every row between is a span of at most kWordSpan columns with
  // eight bytes of buffer from its first, those rows are words, untested.
  const bool words = q + 1 <= kWordSpan &&
                     std::max(atLo, atHi) + std::max(cLo, cHi) / 8 + 8 <= static_cast<std::int64_t>(buffer.bytes);
  auto word = [&](std::int64_t bit, std::int64_t, std::uint64_t top) {
    write_word_bits(buffer, static_cast<std::size_t>(bit >> 3), static_cast<std::uint32_t>(bit & 7), top, color);
  };
  auto span = [&](std::int64_t bit, std::int64_t length, std::uint64_t) {
    span_between(buffer, bit >> 3, bit & 7, (bit & 7) + length - 1, color);
  };
  const bool rightward = column.perK > 0;
  if (words && rightward)
    rows_between(std::true_type{}, word);
  else if (words)
    rows_between(std::false_type{}, word);
  else if (rightward)
    rows_between(std::true_type{}, span);
  else
    rows_between(std::false_type{}, span);
}

// Bresenham's walk over a line's positions, one error term for all directions.
struct LineWalk {
  std::int32_t x, y, xEnd, yEnd, dx, dy, sx, sy, err;
  std::uint32_t step = 1;  // the current position's number, the start being 1

  LineWalk(std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd_, std::uint16_t yEnd_)
      : x(xStart),
        y(yStart),
        xEnd(xEnd_),
        yEnd(yEnd_),
        dx(xEnd_ > xStart ? xEnd_ - xStart : xStart - xEnd_),
        dy(yEnd_ > yStart ? yEnd_ - yStart : yStart - yEnd_),
        sx(xStart > xEnd_ ? -1 : 1),
        sy(yStart > yEnd_ ? -1 : 1),
        err(dx - dy) {}

  bool at_end() const { return x == xEnd && y == yEnd; }
  // Moves one position on; returns which axes moved (bit 0 x, bit 1 y).
  unsigned advance() {
    const std::int32_t e2 = 2 * err;
    unsigned moved = 0;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
      moved |= 1;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
      moved |= 2;
    }
    ++step;
    return moved;
  }
};

// The positions of a thick line that draw a point: every step of a solid
// line or every third of a dotted one, among those the point's entry test
// accepts. As x and y move one way only, the accepted ones are consecutive.
struct PointWalk {
  LineWalk walk;
  bool dotted;
  std::int32_t width, height;  // the canvas's logical bounds

  bool drawn() const { return (!dotted || walk.step % 3 == 0) && walk.x <= width && walk.y <= height; }
  // Moves to the next position that draws; false when none is left.
  bool next() {
    while (!walk.at_end()) {
      walk.advance();
      if (drawn()) return true;
    }
    return false;
  }
};

// A line of width w >= 2 as one span a pixel row. Each position's point is
// the square of columns x - w .. x + w - 2 and rows y - w .. y + w - 2. The
// walk moves y one way, so the points that cover a row are the consecutive
// ones whose y lies in a window of 2w - 1 rows; as x moves one way too, they
// cover the columns from the first one's square to the last one's, and with
// a side of at least 3 their squares leave no gap (dotted points lie at most
// 3 apart). Two walks mark the window's ends while the row moves on.
void thick_line(const Canvas& canvas, const View& view, LineWalk walk, std::uint32_t w, bool dotted,
                std::uint16_t color) {
  PointWalk first{walk, dotted, canvas.record().width, canvas.record().height};
  if (!first.drawn() && !first.next()) return;
  const std::int64_t y0 = walk.y;
  const std::int64_t sy = walk.sy;
  auto t = [&](const PointWalk& p) { return sy * (p.walk.y - y0); };  // distance along the walk's rows
  // A point at t covers the rows t - below .. t + above, counted the walk's way.
  const std::int64_t below = sy > 0 ? w : w - 2;
  const std::int64_t above = sy > 0 ? w - 2 : w;

  PointWalk lead = first;   // the last point with t <= row + below
  PointWalk ahead = first;  // the one after it
  bool more = ahead.next();
  PointWalk trail = first;  // the first point with t >= row - above
  for (std::int64_t row = t(first) - below;; ++row) {
    while (more && t(ahead) <= row + below) {
      lead = ahead;
      more = ahead.next();
    }
    if (t(lead) < row - above) return;
    while (t(trail) < row - above) trail.next();
    const std::int64_t lo = std::min(trail.walk.x, lead.walk.x);
    const std::int64_t hi = std::max(trail.walk.x, lead.walk.x);
    const std::int64_t py = y0 + sy * row;
    fill_span_rect(view, lo - w, py, hi + w - 2, py, color);
  }
}

}  // namespace

void fast_line(const Canvas& canvas, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd, std::uint16_t yEnd,
               std::uint16_t color, std::uint32_t width, std::uint32_t style) {
  if ((style != 0 && style != 1) || width == 0) return;  // the walk would draw nothing
  const View view = View::of(canvas);
  if (!view.valid) return;
  const bool dotted = style == 1;
  if (width == 1 && color == kInk)
    thin_line<true>(view, xStart, yStart, xEnd, yEnd, dotted);
  else if (width == 1)
    thin_line<false>(view, xStart, yStart, xEnd, yEnd, dotted);
  else
    thick_line(canvas, view, LineWalk(xStart, yStart, xEnd, yEnd), std::min(width, kMaxPointSize), dotted, color);
}

}  // namespace paint

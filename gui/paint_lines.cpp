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

namespace epd75::paint {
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
  const Buffer buffer = view.buffer;  // a copy: any byte store could change view.buffer, as far as the compiler knows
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

// A line of width w >= 2, found in the axes of the buffer's rows (Rows):
// position k of the walk lies at u = uStart + su B(k), v = vStart + sv A(k),
// where one of A and B is k, the longer-axis offset, and the other n(k),
// the shorter-axis one. Its point is the square of pixels u - w .. u + w - 2
// by v - w .. v + w - 2. As A and B never fall, the positions whose squares
// cover a row are consecutive, first to last, and cover the pixels from the
// first one's square to the last one's: with a side of at least 3 the
// squares leave no gap, dotted points lying at most 3 apart. So each row is
// one span, each pixel written once.
struct ThickWalk {
  ClosedForm walk;
  bool alongLonger;  // A(k) = k, B(k) = n(k); otherwise A(k) = n(k), B(k) = k
  std::int64_t uStart, vStart, su, sv;

  std::int64_t a_of(std::int64_t k) const { return alongLonger ? k : walk.minor(k); }
  std::int64_t b_of(std::int64_t k) const { return alongLonger ? walk.minor(k) : k; }
  // The first position whose A is at least a; above M if none.
  std::int64_t first_with_a(std::int64_t a) const {
    return alongLonger ? std::max<std::int64_t>(a, 0) : walk.first_with_minor(a);
  }
};

// The positions that cover a row, as their B offsets; none where first > last.
struct Cover {
  std::int64_t first, last;
};

// The walk's drawn positions are kA to kB, and the row t (counted from
// vStart in the walk's direction) is covered by those with A from t - d1 to
// t - d0. Each kind of Ends below gives the cover of row t, first at the
// t it is made with, then of the next row at each next(t) with that row's t.

// A solid line whose rows follow its longer axis: the cover runs from
// max(t - d1, kA) to min(t - d0, kB), and n(k) of each end steps with the
// error term (2mk + M) modulo 2M, kept less 2M, so that n moves when the
// term reaches zero.
class LongerEnds {
 public:
  static constexpr bool kMayBeEmpty = false;
  LongerEnds(const ThickWalk& w, std::int64_t kA, std::int64_t kB, std::int64_t d0, std::int64_t d1, std::int64_t t)
      : twoM_(2 * w.walk.M),
        twoMinor_(2 * w.walk.m),
        trailFrom_(kA + d1),
        leadTo_(kB + d0),
        trail_(at(w, std::max(t - d1, kA))),
        lead_(at(w, std::min(t - d0, kB))) {}

  [[gnu::always_inline]] Cover cover() const { return {trail_.n, lead_.n}; }
  [[gnu::always_inline]] void next(std::int64_t t) {
    if (t > trailFrom_) advance(trail_);
    if (t <= leadTo_) advance(lead_);
  }

 private:
  struct End {
    std::int64_t n, rest;
  };
  End at(const ThickWalk& w, std::int64_t k) const {
    return {w.walk.minor(k), twoM_ == 0 ? 0 : (twoMinor_ * k + w.walk.M) % twoM_ - twoM_};
  }
  [[gnu::always_inline]] void advance(End& e) const {
    const std::int64_t rest = e.rest + twoMinor_;
    const bool moves = rest >= 0;
    e.rest = moves ? rest - twoM_ : rest;
    e.n += moves ? 1 : 0;
  }

  std::int64_t twoM_, twoMinor_;
  std::int64_t trailFrom_, leadTo_;  // the rows after which the trail moves, up to which the lead does
  End trail_, lead_;
};

// A solid line whose rows follow its shorter axis: the cover runs from the
// first position with n = t - d1 (kA while that is n(kA) or less) to the
// one before the first with n = t - d0 + 1 (kB past n(kB)). Each first
// position steps by q = 2M / 2m or q + 1, as thin_line's rows do, keeping
// first * 2m - (2M a - M) from 0 to 2m.
class ShorterEnds {
 public:
  static constexpr bool kMayBeEmpty = false;
  ShorterEnds(const ThickWalk& w, std::int64_t kA, std::int64_t kB, std::int64_t d0, std::int64_t d1, std::int64_t t)
      : twoMinor_(2 * w.walk.m),
        q_(w.walk.m == 0 ? 0 : w.walk.M / w.walk.m),
        stepRest_(w.walk.m == 0 ? 0 : (2 * w.walk.M) % twoMinor_),
        kA_(kA),
        kB_(kB),
        trailFrom_(w.a_of(kA) + d1),
        leadTo_(w.a_of(kB) + d0),
        trail_(at(w, std::max(t - d1, trailFrom_ - d1 + 1))),
        lead_(at(w, std::min(t, leadTo_) - d0 + 1)),
        trailMoves_(t > trailFrom_) {}

  [[gnu::always_inline]] Cover cover() const {
    return {trailMoves_ ? trail_.first : kA_, std::min(lead_.first - 1, kB_)};
  }
  [[gnu::always_inline]] void next(std::int64_t t) {
    if (trailMoves_) advance(trail_);
    trailMoves_ = t > trailFrom_;
    if (t <= leadTo_) advance(lead_);
  }

 private:
  struct End {
    std::int64_t first, rest;
  };
  End at(const ThickWalk& w, std::int64_t a) const {
    const std::int64_t first = w.walk.first_with_minor(a);
    return {first, first * twoMinor_ - (2 * w.walk.M * a - w.walk.M)};
  }
  [[gnu::always_inline]] void advance(End& e) const {
    const std::int64_t rest = e.rest - stepRest_;
    const bool longer = rest < 0;
    e.rest = longer ? rest + twoMinor_ : rest;
    e.first += longer ? q_ + 1 : q_;
  }

  std::int64_t twoMinor_, q_, stepRest_, kA_, kB_;
  std::int64_t trailFrom_, leadTo_;  // the rows after which the trail moves, up to which the lead does
  End trail_, lead_;                 // the first positions with n = max(t - d1, n(kA) + 1) and min(t - d0, n(kB)) + 1
  bool trailMoves_;
};

// A dotted line, every third position from kA (kA and kB at such ones):
// each row's ends from the closed form.
class DottedEnds {
 public:
  static constexpr bool kMayBeEmpty = true;  // between dotted positions
  DottedEnds(const ThickWalk& w, std::int64_t kA, std::int64_t kB, std::int64_t d0, std::int64_t d1, std::int64_t t)
      : w_(w), kA_(kA), kB_(kB), lo_(t - d1), hi_(t - d0) {}

  Cover cover() const {
    const std::int64_t first = up(std::max(w_.first_with_a(lo_), kA_));
    const std::int64_t last = down(std::min(w_.first_with_a(hi_ + 1) - 1, kB_));
    if (first > last) return {1, 0};
    return {w_.b_of(first), w_.b_of(last)};
  }
  void next(std::int64_t) {
    ++lo_;
    ++hi_;
  }

 private:
  // The dotted positions at or above, at or below k (k >= -1).
  static std::int64_t up(std::int64_t k) { return k + (5 - k % 3) % 3; }
  static std::int64_t down(std::int64_t k) { return k - (k % 3 + 4) % 3; }

  const ThickWalk& w_;
  std::int64_t kA_, kB_, lo_, hi_;
};

// The rows t0..t1 of the line, each row's v landing at v - shift. The
// spans are found as buffer columns: a position's column is
// cStart + sc B(k), and its square's columns run from e0 to e1 around it.
template <typename Ends>
void thick_rows(const Rows& rows, const ThickWalk& w, std::int64_t kA, std::int64_t kB, std::int64_t d0,
                std::int64_t d1, std::int64_t t0, std::int64_t t1, std::int64_t shift, std::uint32_t width,
                std::uint16_t color) {
  const View& view = rows.view;
  const Buffer buffer = view.buffer;
  const std::int64_t sw = width;
  const bool flip = view.flipColumns;
  const std::int64_t cStart = flip ? view.memWidth - 1 - w.uStart : w.uStart;
  const std::int64_t e0 = flip ? 2 - sw : -sw;
  const std::int64_t e1 = flip ? sw : sw - 2;
  // The columns of the pixels that land.
  const std::int64_t cLo = flip ? view.memWidth - rows.uLimit : 0;
  const std::int64_t cHi = flip ? view.memWidth - 1 : rows.uLimit - 1;
  const std::int64_t v0 = w.vStart + w.sv * t0 - shift;
  const auto stride = static_cast<std::int64_t>(buffer.stride);
  const std::int64_t rowStep = (view.flipRows ? -w.sv : w.sv) * stride;
  const bool rising = (w.su > 0) != flip;  // columns grow with B
  const std::int64_t atFirst = (view.flipRows ? view.memHeight - 1 - v0 : v0) * stride;
  const std::int64_t atLast = atFirst + (t1 - t0) * rowStep;
  // Where every row lands whole, and is a span of at most kWordSpan columns
  // with eight bytes of buffer from its first, the rows are words, untested.
  const std::int64_t bA = w.b_of(kA), bB = w.b_of(kB);
  const std::int64_t cMin = (rising ? cStart + bA : cStart - bB) + e0;
  const std::int64_t cMax = (rising ? cStart + bB : cStart - bA) + e1;
  const std::int64_t longest =
      std::min(kB - kA + 2 * sw - 1,
               w.alongLonger ? 4 * sw - 3 : (2 * sw - 1) * (w.walk.M / std::max<std::int64_t>(w.walk.m, 1) + 2));
  const bool direct = cMin >= cLo && cMax <= cHi && longest <= kWordSpan &&
                      std::max(atFirst, atLast) + cMax / 8 + 8 <= static_cast<std::int64_t>(buffer.bytes);
  Ends ends(w, kA, kB, d0, d1, t0);
  auto walk = [&](auto risingType, auto sets, auto directType) {
    constexpr bool kRising = decltype(risingType)::value;
    constexpr std::uint16_t ink = decltype(sets)::value ? kInk : 0;
    constexpr bool kDirect = decltype(directType)::value;
    std::int64_t at = atFirst;
    for (std::int64_t t = t0; t <= t1; ++t, at += rowStep) {
      const Cover c = ends.cover();
      ends.next(t + 1);
      if (Ends::kMayBeEmpty && c.first > c.last) continue;  // dotted, between points
      const std::int64_t left = kRising ? cStart + c.first + e0 : cStart - c.last + e0;
      const std::int64_t right = kRising ? cStart + c.last + e1 : cStart - c.first + e1;
      if (kDirect) {
        write_word_span(buffer, static_cast<std::size_t>(at), static_cast<std::uint32_t>(left),
                        static_cast<std::uint32_t>(right), ink);
      } else if (left >= cLo && right <= cHi) {
        write_span(buffer, static_cast<std::size_t>(at), static_cast<std::uint32_t>(left),
                   static_cast<std::uint32_t>(right), ink);
      } else {  // wrapped or cut: as the pixels u of the row
        const std::int64_t v = v0 + w.sv * (t - t0);
        rows.write_wrapped(v, flip ? view.memWidth - 1 - right : left, flip ? view.memWidth - 1 - left : right, ink);
      }
    }
  };
  // The loops for each direction, colour and kind of row apart, so that no
  // row tests them.
  auto with_ink = [&](auto risingType, auto directType) {
    if (color == kInk)
      walk(risingType, std::true_type{}, directType);
    else
      walk(risingType, std::false_type{}, directType);
  };
  auto with_rows = [&](auto risingType) {
    if (direct)
      with_ink(risingType, std::true_type{});
    else
      with_ink(risingType, std::false_type{});
  };
  if (rising)
    with_rows(std::true_type{});
  else
    with_rows(std::false_type{});
}

// The first position whose x (or y) offset X is at least a, where X is k
// along the longer axis and n(k) along the shorter.
std::int64_t first_with(const ClosedForm& walk, bool longer, std::int64_t a) {
  return longer ? std::max<std::int64_t>(a, 0) : walk.first_with_minor(a);
}

// The positions whose coordinate start + s X(k) is at most bound, which
// the point's entry test lets through, as the range lo..hi of k.
void entry_range(const ClosedForm& walk, bool longer, std::int64_t start, std::int64_t s, std::int64_t bound,
                 std::int64_t& lo, std::int64_t& hi) {
  if (s > 0)
    hi = std::min(hi, first_with(walk, longer, bound - start + 1) - 1);
  else
    lo = std::max(lo, first_with(walk, longer, start - bound));
}

void thick_line(const Canvas& canvas, const View& view, std::uint16_t xStart, std::uint16_t yStart, std::uint16_t xEnd,
                std::uint16_t yEnd, std::uint32_t width, bool dotted, std::uint16_t color) {
  const std::int64_t dx = xEnd > xStart ? xEnd - xStart : xStart - xEnd;
  const std::int64_t dy = yEnd > yStart ? yEnd - yStart : yStart - yEnd;
  const std::int64_t sx = xStart > xEnd ? -1 : 1;
  const std::int64_t sy = yStart > yEnd ? -1 : 1;
  const bool xMajor = dx >= dy;
  const ClosedForm walk{std::max(dx, dy), std::min(dx, dy)};

  // The positions whose point the entry test lets through (x <= width,
  // y <= height): as x and y move one way only, a range of k.
  std::int64_t kA = 0;
  std::int64_t kB = walk.M;
  entry_range(walk, xMajor, xStart, sx, canvas.record().width, kA, kB);
  entry_range(walk, !xMajor, yStart, sy, canvas.record().height, kA, kB);
  if (dotted) {  // the third, sixth, ... position
    kA += (5 - kA % 3) % 3;
    kB -= (kB % 3 + 4) % 3;
  }
  if (kA > kB) return;

  const Rows rows(view);
  const ThickWalk w =
      view.turned ? ThickWalk{walk, xMajor, yStart, xStart, sy, sx} : ThickWalk{walk, !xMajor, xStart, yStart, sx, sy};
  // Position A covers the rows t from A + d0 to A + d1 (t counts v from
  // vStart in the direction sv), as its square covers v - w .. v + w - 2.
  const std::int64_t sw = width;
  const std::int64_t d0 = w.sv > 0 ? -sw : 2 - sw;
  const std::int64_t d1 = w.sv > 0 ? sw - 2 : sw;
  const std::int64_t tFirst = w.a_of(kA) + d0;
  const std::int64_t tLast = w.a_of(kB) + d1;
  const std::int64_t v0 = w.vStart + w.sv * tFirst;
  const std::int64_t v1 = w.vStart + w.sv * tLast;
  for_each_landing(std::min(v0, v1), std::max(v0, v1), rows.vLimit,
                   [&](std::int64_t a, std::int64_t b, std::int64_t shift) {
                     const std::int64_t t0 = w.sv > 0 ? a - w.vStart : w.vStart - b;
                     const std::int64_t t1 = w.sv > 0 ? b - w.vStart : w.vStart - a;
                     if (dotted)
                       thick_rows<DottedEnds>(rows, w, kA, kB, d0, d1, t0, t1, shift, width, color);
                     else if (w.alongLonger)
                       thick_rows<LongerEnds>(rows, w, kA, kB, d0, d1, t0, t1, shift, width, color);
                     else
                       thick_rows<ShorterEnds>(rows, w, kA, kB, d0, d1, t0, t1, shift, width, color);
                   });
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
    thick_line(canvas, view, xStart, yStart, xEnd, yEnd, std::min(width, kMaxPointSize), dotted, color);
}

}  // namespace epd75::paint

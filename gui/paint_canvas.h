// The pixel mapping of the paint library, shared by the per-pixel walks and
// the fast paths: where a logical pixel lands in a canvas's buffer, which
// logical pixels land at all, and writers for single pixels and whole
// rectangles.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gui/canvas.h"

namespace epd75::paint {

constexpr std::uint16_t kInk = 255;  // the only colour that sets a bit
constexpr std::uint32_t kCoordRange = 65536;

constexpr std::uint16_t wrap(std::uint32_t v) { return static_cast<std::uint16_t>(v); }
constexpr std::uint16_t wrap_signed(std::int64_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

// The byte change of one pixel write: 255 sets the bits of mask, any other colour clears them.
[[gnu::always_inline]] inline void write_bits(std::uint8_t* byte, std::uint8_t mask, std::uint16_t color) {
  if (color == kInk)
    *byte |= mask;
  else
    *byte &= static_cast<std::uint8_t>(~mask);
}

// One pixel through rotation, mirroring and both bounds checks, exactly as
// described for Canvas::set_pixel. Every other writer below gives the same
// result as this one called for each of its pixels.
[[gnu::always_inline]] inline void set_pixel(const Canvas& canvas, std::uint16_t x, std::uint16_t y,
                                             std::uint16_t color) {
  const GuiImage& img = canvas.record();
  if (x >= img.width || y >= img.height) return;

  std::uint16_t bx = x;
  std::uint16_t by = y;
  switch (img.rotate) {
    case 0: break;
    case 90:
      bx = wrap(img.memWidth - 1u - y);
      by = x;
      break;
    case 180:
      bx = wrap(img.memWidth - 1u - x);
      by = wrap(img.memHeight - 1u - y);
      break;
    case 270:
      bx = y;
      by = wrap(img.memHeight - 1u - x);
      break;
    default: return;
  }
  switch (img.mirror) {
    case 0: break;
    case 1: bx = wrap(img.memWidth - 1u - bx); break;
    case 2: by = wrap(img.memHeight - 1u - by); break;
    case 3:
      bx = wrap(img.memWidth - 1u - bx);
      by = wrap(img.memHeight - 1u - by);
      break;
    default: return;
  }
  if (bx >= img.memWidth || by >= img.memHeight) return;

  const std::uint32_t index = bx / 8u + static_cast<std::uint32_t>(by) * img.widthBytes;
  write_bits(img.data + index, static_cast<std::uint8_t>(0x80u >> (bx % 8u)), color);
}

// A canvas's buffer as the writers see it, read from its record once a
// shape: as far as the compiler knows, any byte store could change the record.
struct Buffer {
  std::uint8_t* data;
  std::size_t bytes;
  std::size_t stride;

  static Buffer of(const Canvas& canvas) {
    const GuiImage& img = canvas.record();
    return {img.data, std::size_t{img.widthBytes} * img.heightBytes, img.widthBytes};
  }
};

// The mapping of set_pixel seen as a whole. Rotation and mirroring together
// make buffer column = u or memWidth - 1 - u and buffer row = v or
// memHeight - 1 - v, where (u, v) is (x, y) or, turned a quarter, (y, x).
// Taken modulo 65,536 the buffer check then passes exactly when u < memWidth
// and v < memHeight, so the pixels that land are those with x < xLimit and
// y < yLimit, and inside those limits the mapping never wraps.
struct View {
  bool valid = false;        // rotation and mirror are ones set_pixel maps
  bool turned = false;       // (u, v) = (y, x)
  bool flipColumns = false;  // buffer column = memWidth - 1 - u
  bool flipRows = false;     // buffer row = memHeight - 1 - v
  std::uint32_t xLimit = 0;
  std::uint32_t yLimit = 0;
  std::int64_t memWidth = 0;
  std::int64_t memHeight = 0;
  Buffer buffer{};

  static View of(const Canvas& canvas) {
    const GuiImage& img = canvas.record();
    View v;
    v.buffer = Buffer::of(canvas);
    v.memWidth = img.memWidth;
    v.memHeight = img.memHeight;
    const std::uint16_t r = img.rotate;
    v.valid = (r == 0 || r == 90 || r == 180 || r == 270) && img.mirror <= 3;
    if (!v.valid) return v;
    v.turned = r == 90 || r == 270;
    v.flipColumns = (r == 90 || r == 180) != ((img.mirror & 1u) != 0);
    v.flipRows = (r == 180 || r == 270) != ((img.mirror & 2u) != 0);
    v.xLimit = std::min<std::uint32_t>(img.width, v.turned ? img.memHeight : img.memWidth);
    v.yLimit = std::min<std::uint32_t>(img.height, v.turned ? img.memWidth : img.memHeight);
    return v;
  }

  // The buffer column and row of logical (x, y), inside the limits.
  std::int64_t column(std::int64_t x, std::int64_t y) const {
    const std::int64_t u = turned ? y : x;
    return flipColumns ? memWidth - 1 - u : u;
  }
  std::int64_t row(std::int64_t x, std::int64_t y) const {
    const std::int64_t v = turned ? x : y;
    return flipRows ? memHeight - 1 - v : v;
  }
};

// n bytes of value v from p, in a few stores: runs are mostly short, and
// a library call would cost more than the stores themselves.
[[gnu::always_inline]] inline void fill_bytes(std::uint8_t* p, std::uint32_t n, std::uint8_t v) {
  const std::uint64_t word = v * std::uint64_t{0x0101010101010101};
  auto store = [&](std::uint32_t at, std::size_t size) { std::memcpy(p + at, &word, size); };
  if (n >= 8) {
    for (std::uint32_t i = 0; i + 8 < n; i += 8) store(i, 8);
    store(n - 8, 8);
  } else if (n >= 4) {
    store(0, 4);
    store(n - 4, 4);
  } else if (n >= 2) {
    store(0, 2);
    store(n - 2, 2);
  } else if (n == 1) {
    store(0, 1);
  }
}

// Buffer columns left..right of a buffer row: a partial first byte, whole
// bytes between and a partial last byte.
struct Span {
  std::uint32_t first, last;  // the bytes of the first and last columns
  std::uint8_t head, tail;    // the columns' bits in them

  [[gnu::always_inline]] Span(std::uint32_t left, std::uint32_t right)
      : first(left / 8u),
        last(right / 8u),
        head(static_cast<std::uint8_t>(0xFFu >> (left % 8u))),
        tail(static_cast<std::uint8_t>(0xFFu << (7u - right % 8u))) {
    if (first == last) head &= tail;
  }

  [[gnu::always_inline]] void write(std::uint8_t* row, std::uint16_t color) const {
    write_bits(row + first, head, color);
    if (first == last) return;
    fill_bytes(row + first + 1, last - first - 1, color == kInk ? 0xFF : 0x00);
    write_bits(row + last, tail, color);
  }
};

// The widest span write_span writes as one 64-bit word: its first column
// lies anywhere in the word's first byte.
constexpr std::uint32_t kWordSpan = 57;

// The bits `top` (the leftmost at bit 63, at most kWordSpan of them), moved
// right to start at buffer column left, of the buffer row that starts at
// byte `row`: one 64-bit read-modify-write of the eight bytes from left's,
// which must lie in the buffer; the other bits are written back as they were.
[[gnu::always_inline]] inline void write_word_bits(const Buffer& buffer, std::size_t row, std::uint32_t left,
                                                   std::uint64_t top, std::uint16_t color) {
  std::uint8_t* word = buffer.data + row + left / 8u;
  std::uint64_t bits;
  std::memcpy(&bits, word, 8);
  if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);  // first byte on top
  const std::uint64_t mask = top >> (left % 8u);
  bits = color == kInk ? bits | mask : bits & ~mask;
  if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
  std::memcpy(word, &bits, 8);
}

// Columns left..right the same way: they lie in the eight bytes from
// left's, as any kWordSpan columns from left do.
[[gnu::always_inline]] inline void write_word_span(const Buffer& buffer, std::size_t row, std::uint32_t left,
                                                   std::uint32_t right, std::uint16_t color) {
  write_word_bits(buffer, row, left, ~std::uint64_t{0} << (63u - (right - left)), color);
}

// Columns left..right, at most 2 * kWordSpan of them (more would shift the
// masks past their width), as two words side by side: the eight bytes from
// left's and the eight after them, the second empty where the first holds
// all. A word read that overlapped the bytes just written would wait for
// them.
struct WordPair {
  std::uint32_t left, split;    // the first column of each word's first byte
  std::uint64_t first, second;  // the columns' bits in them, the first column on top

  [[gnu::always_inline]] WordPair(std::uint32_t left_, std::uint32_t right)
      : left(left_),
        split(left_ / 8u * 8u + 64),
        first(~std::uint64_t{0} << (63u - (std::min(right, split - 1) - left))),
        second(~(~std::uint64_t{0} >> (right >= split ? right + 1 - split : 0))) {}

  // Whether the buffer holds both words of the buffer row that starts at byte row.
  bool fits(const Buffer& buffer, std::size_t row) const { return row + split / 8u + 8 <= buffer.bytes; }

  [[gnu::always_inline]] void write(const Buffer& buffer, std::size_t row, std::uint16_t color) const {
    write_word_bits(buffer, row, left, first, color);
    write_word_bits(buffer, row, split, second, color);
  }
};

// Buffer columns left..right of the buffer row that starts at byte `row`:
// as one word or two where it can be, so that the short spans of lines,
// circles and rectangles, whose ends fall anywhere in their bytes, take no
// branch the processor cannot foresee.
[[gnu::always_inline]] inline void write_span(const Buffer& buffer, std::size_t row, std::uint32_t left,
                                              std::uint32_t right, std::uint16_t color) {
  const std::uint32_t columns = right - left + 1;
  if (columns <= kWordSpan && row + left / 8u + 8 <= buffer.bytes) {
    write_word_span(buffer, row, left, right, color);
    return;
  }
  if (columns <= 2 * kWordSpan) {
    const WordPair pair(left, right);
    if (pair.fits(buffer, row)) {
      pair.write(buffer, row, color);
      return;
    }
  }
  Span(left, right).write(buffer.data + row, color);
}

// Two spans of the buffer row that starts at byte `row`, columns l0..l1
// and r0..r1 with l1 < r0 (a circle's two sides), which lie in the eight
// bytes from l0's: one read and write of that word for both, rather than a
// second read that waits on the first one's store.
[[gnu::always_inline]] inline void write_word_pair(const Buffer& buffer, std::size_t row, std::uint32_t l0,
                                                   std::uint32_t l1, std::uint32_t r0, std::uint32_t r1,
                                                   std::uint16_t color) {
  const std::uint32_t top = l0 / 8u * 8u;  // the word's first column
  auto bits = [&](std::uint32_t a, std::uint32_t b) {
    return (~std::uint64_t{0} >> (a - top)) & (~std::uint64_t{0} << (63u - (b - top)));
  };
  write_word_bits(buffer, row, top, bits(l0, l1) | bits(r0, r1), color);
}

// Writes the logical rectangle [x0, x1] x [y0, y1], which lies inside the
// view's limits, as the buffer rectangle it maps to, a span a buffer row.
inline void write_rect(const View& view, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                       std::uint16_t color) {
  const std::int64_t ca = view.column(x0, y0);
  const std::int64_t cb = view.column(x1, y1);
  const std::int64_t ra = view.row(x0, y0);
  const std::int64_t rb = view.row(x1, y1);
  const auto left = static_cast<std::uint32_t>(std::min(ca, cb));
  const auto right = static_cast<std::uint32_t>(std::max(ca, cb));
  const auto top = static_cast<std::uint32_t>(std::min(ra, rb));
  const auto bottom = static_cast<std::uint32_t>(std::max(ra, rb));

  const Buffer buffer = view.buffer;  // a copy: any byte store could change view.buffer, as far as the compiler knows
  const std::size_t stride = buffer.stride;
  if (top == bottom) {
    write_span(buffer, top * stride, left, right, color);
    return;
  }
  std::uint8_t* row = buffer.data + top * stride;
  const Span span(left, right);
  // The loops for each colour apart, so that no row tests it.
  auto rows = [&](auto sets) {
    constexpr std::uint16_t ink = decltype(sets)::value ? kInk : 0;
    if (span.first == span.last) {  // a column of one byte's bits, written once a row
      for (std::uint32_t r = top; r <= bottom; ++r, row += stride) write_bits(row + span.first, span.head, ink);
      return;
    }
    if (right - left < kWordSpan && bottom * stride + left / 8u + 8 <= buffer.bytes) {  // a word a row
      for (std::size_t at = top * stride; at <= bottom * stride; at += stride)
        write_word_span(buffer, at, left, right, ink);
      return;
    }
    if (right - left < 2 * kWordSpan) {  // two words a row
      const WordPair pair(left, right);
      if (pair.fits(buffer, bottom * stride)) {
        for (std::size_t at = top * stride; at <= bottom * stride; at += stride) pair.write(buffer, at, ink);
        return;
      }
    }
    for (std::uint32_t r = top; r <= bottom; ++r, row += stride) span.write(row, ink);
  };
  if (color == kInk)
    rows(std::true_type{});
  else
    rows(std::false_type{});
}

// Calls f(lo, hi) for each run of the coordinates start, start + 1, ...,
// start + count - 1, taken modulo 65,536, that lie below limit: at most two
// runs, as the coordinates may wrap past 65,535 to 0. A count above 65,536
// visits some coordinates twice, so it is cut to 65,536.
template <typename F>
inline void for_each_run_below(std::uint16_t start, std::uint32_t count, std::uint32_t limit, F&& f) {
  count = std::min(count, kCoordRange);
  if (count == 0 || limit == 0) return;
  const std::uint32_t end = start + count - 1;  // may pass 65,535
  if (start < limit) f(std::uint32_t{start}, std::min(end, limit - 1));
  if (end >= kCoordRange) f(std::uint32_t{0}, std::min(end - kCoordRange, limit - 1));
}

// The pixels (x + i, y + j) for i < width and j < height, each coordinate
// modulo 65,536: the same result as set_pixel on each of them.
inline void fill_rect(const View& view, std::uint16_t x, std::uint16_t y, std::uint32_t width, std::uint32_t height,
                      std::uint16_t color) {
  if (!view.valid) return;
  for_each_run_below(y, height, view.yLimit, [&](std::uint32_t y0, std::uint32_t y1) {
    for_each_run_below(x, width, view.xLimit,
                       [&](std::uint32_t x0, std::uint32_t x1) { write_rect(view, x0, y0, x1, y1, color); });
  });
}

// The same from signed corners: the pixels of columns x0..x1 and rows y0..y1
// (x0 <= x1, y0 <= y1), each coordinate taken modulo 65,536.
inline void fill_span_rect(const View& view, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                           std::uint16_t color) {
  if (x1 < x0 || y1 < y0) return;
  if (x0 >= 0 && y0 >= 0 && x1 < view.xLimit && y1 < view.yLimit) {  // nothing wraps or is cut
    write_rect(view, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1),
               static_cast<std::uint32_t>(y1), color);
    return;
  }
  const std::int64_t full = kCoordRange;
  fill_rect(view, wrap_signed(x0), wrap_signed(y0), static_cast<std::uint32_t>(std::min(x1 - x0 + 1, full)),
            static_cast<std::uint32_t>(std::min(y1 - y0 + 1, full)), color);
}

// Calls f(lo', hi', shift) for the parts lo'..hi' of the coordinates
// lo..hi that land below limit taken modulo 65,536: each coordinate v
// there lands at v - shift, shift a multiple of 65,536.
template <typename F>
inline void for_each_landing(std::int64_t lo, std::int64_t hi, std::uint32_t limit, F&& f) {
  if (lo > hi || limit == 0) return;
  const std::int64_t range = kCoordRange;
  // The first multiple of 65,536 at or below lo, floored for negative values too.
  std::int64_t shift = (lo >= 0 ? lo / range : -((-lo + range - 1) / range)) * range;
  for (; shift <= hi; shift += range) {
    const std::int64_t a = std::max(lo, shift);
    const std::int64_t b = std::min(hi, shift + limit - 1);
    if (a <= b) f(a, b, shift);
  }
}

// The logical pixels as the buffer's rows hold them: (u, v) = (x, y), or
// (y, x) on a turned canvas, so that the pixels of one v lie in one buffer
// row. The spans of thick lines and circles are found in these axes.
struct Rows {
  const View& view;
  std::uint32_t uLimit, vLimit;  // the pixels that land: u < uLimit, v < vLimit

  explicit Rows(const View& v)
      : view(v), uLimit(v.turned ? v.yLimit : v.xLimit), vLimit(v.turned ? v.xLimit : v.yLimit) {}

  // Pixels u0..u1 of row v, all of which land.
  [[gnu::always_inline]] void write(std::int64_t v, std::int64_t u0, std::int64_t u1, std::uint16_t color) const {
    const std::int64_t row = view.flipRows ? view.memHeight - 1 - v : v;
    const std::int64_t left = view.flipColumns ? view.memWidth - 1 - u1 : u0;
    const std::int64_t right = view.flipColumns ? view.memWidth - 1 - u0 : u1;
    write_span(view.buffer, static_cast<std::size_t>(row) * view.buffer.stride, static_cast<std::uint32_t>(left),
               static_cast<std::uint32_t>(right), color);
  }

  // Pixels u0..u1 of row v, which lands, each u taken modulo 65,536 and
  // dropped where it does not land.
  void write_wrapped(std::int64_t v, std::int64_t u0, std::int64_t u1, std::uint16_t color) const {
    for_each_landing(u0, u1, uLimit, [&](std::int64_t a, std::int64_t b, std::int64_t shift) {
      write(v, a - shift, b - shift, color);
    });
  }

  // Either of the two, as u0..u1 need.
  [[gnu::always_inline]] void write_any(std::int64_t v, std::int64_t u0, std::int64_t u1, std::uint16_t color) const {
    if (u0 >= 0 && u1 < uLimit)
      write(v, u0, u1, color);
    else
      write_wrapped(v, u0, u1, color);
  }
};

}  // namespace epd75::paint

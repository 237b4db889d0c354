#include "epd75/text.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "epd75/font_face.h"
#include "epd75/font_find.h"
#include "epd75/frame_paint.h"
#include "gui/canvas.h"

namespace epd75 {
namespace {

using text_detail::FaceSize;
using text_detail::Glyph;
using text_detail::Run;

constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts at text[at], `at` moved past it. A maximal
// invalid part (a byte that starts no sequence; a sequence cut short, or
// overlong, a surrogate or past U+10FFFF) is one U+FFFD; the byte that
// showed it invalid starts the next character.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at++);
  if (lead < 0x80) return lead;
  int more = 0;
  char32_t c = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, c = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, c = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return kReplacement;
  }
  for (int i = 0; i < more; ++i, low = 0x80, high = 0xBF) {
    if (at >= text.size() || byte(at) < low || byte(at) > high) return kReplacement;
    c = (c << 6) | (byte(at++) & 0x3Fu);
  }
  return c;
}

// Control characters: no glyph, no advance ('\n' is taken before).
bool draws_nothing(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The pen along one line: each character's glyph placed at it, kerned
// against the one before, whole pixels from the line's start.
class Pen {
 public:
  explicit Pen(const FaceSize& face) : face_(face) {}

  // The glyph of c, placed at glyph_x(); null for characters that draw nothing.
  const Glyph* place(char32_t c) {
    if (draws_nothing(c)) return nullptr;
    const Glyph& glyph = face_.glyph(c);
    if (previous_ != nullptr) x_ += face_.kerning(previous_code_, *previous_, c, glyph);
    glyph_x_ = x_;
    x_ += glyph.advance;
    previous_ = &glyph;
    previous_code_ = c;
    return &glyph;
  }
  std::int64_t glyph_x() const { return glyph_x_; }
  std::int64_t x() const { return x_; }  // the line's advance so far

 private:
  const FaceSize& face_;
  const Glyph* previous_ = nullptr;
  char32_t previous_code_ = 0;
  std::int64_t x_ = 0, glyph_x_ = 0;  // 64 bits: no text is long enough to overflow them
};

struct Placed {
  const Glyph* glyph;
  std::int64_t x;  // the pen, from the line's start
};

struct Line {
  std::vector<Placed> glyphs;
  std::int64_t advance = 0;
};

Line lay_line(const FaceSize& face, std::string_view text) {
  Line line;
  Pen pen(face);
  for (std::size_t at = 0; at < text.size();) {
    if (const Glyph* glyph = pen.place(next_code_point(text, at))) line.glyphs.push_back({glyph, pen.glyph_x()});
  }
  line.advance = pen.x();
  return line;
}

// The lines of a text, split at '\n'.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// Lines laid out and placed on a canvas's drawing: each line's left end,
// and the top of the first one.
struct Layout {
  std::vector<Line> lines;
  std::vector<std::int64_t> lefts;
  std::int64_t top = 0;
};

// The lines at (x, y) as draw_text places them; in a box of `width`
// pixels from x, each aligned in the box.
Layout lay_out(const FaceSize& face, const std::vector<std::string_view>& lines, std::int64_t x, std::int64_t y,
               Align align, std::int64_t width = 0) {
  Layout layout;
  layout.top = y;
  const std::int64_t anchor = align == Align::left ? x : align == Align::center ? x + width / 2 : x + width;
  for (const std::string_view text : lines) {
    Line line = lay_line(face, text);
    const std::int64_t shift = align == Align::left ? 0 : align == Align::center ? line.advance / 2 : line.advance;
    layout.lefts.push_back(anchor - shift);
    layout.lines.push_back(std::move(line));
  }
  return layout;
}

// A box in drawing pixels from 64-bit coordinates, clamped to where the
// clipping gives the same pixels.
frame_paint::Box box_of(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  static constexpr std::int64_t kOff = 1 << 17;  // past any canvas's drawing
  const auto c = [](std::int64_t v) { return static_cast<int>(std::clamp(v, -kOff, kOff)); };
  return {c(x0), c(y0), c(x1), c(y1)};
}

// A glyph's runs with its bitmap's top-left pixel at (x, y), clipped to the drawing.
void draw_glyph(epd75::paint::Canvas& canvas, const Glyph& glyph, std::int64_t x, std::int64_t y, std::uint16_t ink) {
  const std::int64_t width = canvas.record().width, height = canvas.record().height;
  if (!glyph.has_ink() || x + glyph.ink_right < 0 || x + glyph.ink_left >= width || y + glyph.ink_bottom < 0 ||
      y + glyph.ink_top >= height) {
    return;
  }
  for (const Run& run : glyph.runs) {
    const std::int64_t row = y + run.row;
    if (row < 0 || row >= height) continue;
    const std::int64_t left = std::max<std::int64_t>(x + run.left, 0);
    const std::int64_t right = std::min<std::int64_t>(x + run.right, width - 1);
    if (left > right) continue;
    canvas.clear_window(static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(row),
                        static_cast<std::uint16_t>(right + 1), static_cast<std::uint16_t>(row + 1), ink);
  }
}

// The layout's glyphs in `ink`; with a background (not 0) and
// `line_boxes`, each line's box in it first.
void draw_layout(epd75::paint::Canvas& canvas, const FaceSize& face, const Layout& layout, std::uint16_t ink,
                 std::uint16_t background, bool line_boxes) {
  const std::int64_t spacing = face.line_spacing(), box_height = face.ascent() + face.descent();
  if (background != 0 && line_boxes) {
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
      const std::int64_t top = layout.top + static_cast<std::int64_t>(i) * spacing;
      const std::int64_t left = layout.lefts[i];
      if (layout.lines[i].advance > 0) {
        frame_paint::fill_clipped(canvas, box_of(left, top, left + layout.lines[i].advance - 1, top + box_height - 1),
                                  background);
      }
    }
  }
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const std::int64_t baseline = layout.top + face.ascent() + static_cast<std::int64_t>(i) * spacing;
    for (const Placed& placed : layout.lines[i].glyphs) {
      draw_glyph(canvas, *placed.glyph, layout.lefts[i] + placed.x + placed.glyph->left, baseline - placed.glyph->top,
                 ink);
    }
  }
}

// One paragraph (no '\n') broken into lines of at most `width` pixels.
void wrap_paragraph(const FaceSize& face, std::string_view text, int width, std::vector<std::string>& lines) {
  constexpr auto npos = std::string_view::npos;
  const auto skip_spaces = [&](std::size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    return at;
  };
  std::size_t start = 0;  // the paragraph's own leading spaces are kept
  for (;;) {
    Pen pen(face);
    std::size_t word_end = npos;  // the end of the last word followed by a space
    std::size_t overflow = npos, overflow_end = npos;
    bool in_word = false;
    for (std::size_t at = start; at < text.size();) {
      const std::size_t here = at;
      const char32_t c = next_code_point(text, at);
      pen.place(c);
      if (c == ' ') {
        if (in_word) word_end = here;
        in_word = false;
        continue;  // spaces past the width are dropped at the break
      }
      in_word = true;
      if (pen.x() > width) {
        overflow = here, overflow_end = at;
        break;
      }
    }
    if (overflow == npos) {
      const std::size_t end = text.find_last_not_of(' ');
      lines.emplace_back(text.substr(start, end == npos || end < start ? 0 : end + 1 - start));
      return;
    }
    if (word_end != npos) {
      lines.emplace_back(text.substr(start, word_end - start));
      start = skip_spaces(word_end);
    } else {
      // One word wider than the box: broken before the character that
      // does not fit, or after it where it is the line's first.
      const std::size_t end = overflow > start ? overflow : overflow_end;
      lines.emplace_back(text.substr(start, end - start));
      if (end == text.size()) return;
      start = end;
    }
  }
}

void check_size(std::string_view font, int size) {
  if (size < text_detail::kMinFontSize || size > text_detail::kMaxFontSize) {
    throw Error("font " + std::string(font) + ": a size of " + std::to_string(size) + " px is outside " +
                std::to_string(text_detail::kMinFontSize) + ".." + std::to_string(text_detail::kMaxFontSize));
  }
}

}  // namespace

Font::Font(std::shared_ptr<const text_detail::FaceSize> face) : face_(std::move(face)) {}

Font Font::load(std::string_view name_or_path, int size) {
  if (name_or_path.empty()) throw Error("a font is loaded by its name or its file's path, not by \"\"");
  if (text_detail::names_a_file(name_or_path)) return load_file(std::filesystem::path(name_or_path), size);
  check_size(name_or_path, size);
  const text_detail::FoundFont found = text_detail::find_font(name_or_path);
  return Font(text_detail::open_face(found.file, found.index, size));
}

Font Font::load_file(const std::filesystem::path& path, int size, int index) {
  check_size(path.string(), size);
  if (index < 0) throw Error("font " + path.string() + ": no face " + std::to_string(index));
  return Font(text_detail::open_face(path, index, size));
}

int Font::size() const { return face_->size(); }
int Font::ascent() const { return face_->ascent(); }
int Font::descent() const { return face_->descent(); }
int Font::line_spacing() const { return face_->line_spacing(); }
const std::string& Font::family() const { return face_->family(); }
const std::string& Font::style() const { return face_->style(); }
const std::filesystem::path& Font::file() const { return face_->file(); }

TextBox Font::measure(std::string_view text) const {
  const std::vector<std::string_view> lines = split_lines(text);
  const auto clamped = [](std::int64_t v) {
    return static_cast<int>(
        std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  TextBox box;
  box.ascent = ascent();
  box.descent = descent();
  box.lines = clamped(static_cast<std::int64_t>(lines.size()));
  bool inked = false;
  std::int64_t advance = 0, left = 0, top = 0, right = 0, bottom = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line line = lay_line(*face_, lines[i]);
    advance = std::max(advance, line.advance);
    const std::int64_t baseline = ascent() + static_cast<std::int64_t>(i) * line_spacing();
    for (const Placed& placed : line.glyphs) {
      const Glyph& glyph = *placed.glyph;
      if (!glyph.has_ink()) continue;
      const std::int64_t x = placed.x + glyph.left, y = baseline - glyph.top;
      left = inked ? std::min(left, x + glyph.ink_left) : x + glyph.ink_left;
      top = inked ? std::min(top, y + glyph.ink_top) : y + glyph.ink_top;
      right = inked ? std::max(right, x + glyph.ink_right) : x + glyph.ink_right;
      bottom = inked ? std::max(bottom, y + glyph.ink_bottom) : y + glyph.ink_bottom;
      inked = true;
    }
  }
  box.advance = clamped(advance);
  if (inked) {
    box.left = clamped(left), box.top = clamped(top);
    box.width = clamped(right - left + 1), box.height = clamped(bottom - top + 1);
  }
  return box;
}

std::vector<std::string> Font::wrap(std::string_view text, int width) const {
  if (width < 1) throw Error("text wraps into a width of at least 1 pixel, not " + std::to_string(width));
  std::vector<std::string> lines;
  for (const std::string_view paragraph : split_lines(text)) wrap_paragraph(*face_, paragraph, width, lines);
  return lines;
}

void Font::draw(epd75::paint::Canvas& canvas, int x, int y, std::string_view text, std::uint16_t foreground,
                std::uint16_t background, Align align) const {
  draw_layout(canvas, *face_, lay_out(*face_, split_lines(text), x, y, align), foreground, background, true);
}

void Frame::draw_text(int x, int y, std::string_view text, const Font& font, Color color,
                      std::optional<Color> background, Align align) {
  // Laid out once, drawn on each plane.
  const Layout layout = lay_out(font.face(), split_lines(text), x, y, align);
  paint(color, background, [&](epd75::paint::Canvas& canvas, std::uint16_t ink, std::uint16_t back) {
    draw_layout(canvas, font.face(), layout, ink, back, true);
  });
}

int Frame::draw_text_box(int x, int y, int width, int height, std::string_view text, const Font& font, Color color,
                         std::optional<Color> background, Align align) {
  if (height < 0) throw Error("a text box is at least 0 pixels high, not " + std::to_string(height));
  const std::vector<std::string> wrapped = font.wrap(text, width);
  // The lines whose boxes fit the height whole.
  std::vector<std::string_view> lines;
  const std::int64_t box_height = font.ascent() + font.descent();
  for (const std::string& line : wrapped) {
    if (static_cast<std::int64_t>(lines.size()) * font.line_spacing() + box_height > height) break;
    lines.emplace_back(line);
  }
  const Layout layout = lay_out(font.face(), lines, x, y, align, width);
  const std::int64_t x0 = x, y0 = y;
  paint(color, background, [&](epd75::paint::Canvas& canvas, std::uint16_t ink, std::uint16_t back) {
    if (back != 0 && height > 0)
      frame_paint::fill_clipped(canvas, box_of(x0, y0, x0 + width - 1, y0 + height - 1), back);
    draw_layout(canvas, font.face(), layout, ink, back, false);
  });
  return static_cast<int>(lines.size());
}

}  // namespace epd75

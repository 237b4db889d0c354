/*
 * Turns RGBA pictures into palette indices, one byte a pixel, packs those into 1-bit rows or glyph
 * cells, and writes and reads the bytes as C++ array source. Indexed is the middle form:
 * threshold(), quantise() and dither_gray() produce it, pack() and pack_glyphs() consume it, and
 * the unpack functions rebuild it. Transparency is composited over white before a colour is
 * judged. to_source() and parse_source() are the two ends of the text form, so what one writes has
 * to stay readable for the other. A wrong size or a malformed list ends in an Error.
 */
#include "tools/epd-image/convert.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

#include "epd75/diffusion.h"

namespace epd75::image {
namespace {

using epd75::diffusion::channel_bytes;
using epd75::diffusion::Diffusion;
using epd75::diffusion::kNarrowRows;

std::string size_text(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// Both factors are widened before the multiplication, so the product is not limited to the range
// of int. A negative size would wrap to a huge count, which is why unpack() refuses one first.
std::size_t pixel_count(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// A channel's value over white at opacity `alpha` (255: the value itself).
std::uint8_t blend_over_white(unsigned value, unsigned alpha) {
  // Adding 127 rounds the division to the nearest value. Black at alpha 128 gives (0 + 255 * 127 +
  // 127) / 255 = 127, and alpha 0 gives 255 whatever the value.
  return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Eight pixels' indices to a byte, pixel 0 in the most significant bit: 1
// where the index is `ink`. A byte of the word a pixel, 0 where it is ink;
// then 0x80 in each byte that is 0 (no carry crosses from one byte to the
// next); then the multiplication moves the flag of byte i to bit 63 - i, with
// nothing else landing in the top byte.
std::uint8_t pack_eight(const std::uint8_t* pixels, std::uint8_t ink) {
  // With ink 1 and pixels 1 0 0 0 0 0 0 1, bytes 0 and 7 of `other` are 0, so is_ink shifted by 7
  // holds bits 0 and 56. The multiplier copies bit 0 to bit 63 and leaves a copy of bit 56 in
  // place, and the top byte reads 0x81.
  constexpr std::uint64_t kOnes = 0x0101010101010101, kLow7 = 0x7F7F7F7F7F7F7F7F;
  std::uint64_t word = 0;
#pragma GCC unroll 8
  // Built with shifts, so pixel 0 lands in the lowest byte whatever the byte order of the host.
  for (unsigned i = 0; i < 8; ++i) word |= std::uint64_t{pixels[i]} << (8 * i);
  const std::uint64_t other = word ^ (kOnes * ink);
  // Adding 0x7F to the low seven bits sets a byte's top bit unless those bits are all 0. Or-ing
  // `other` back in covers the value 0x80, whose low bits are 0 although the byte is not.
  const std::uint64_t is_ink = ~(((other & kLow7) + kLow7) | other) & ~kLow7;
  return static_cast<std::uint8_t>(((is_ink >> 7) * 0x8040201008040201) >> 56);
}

// Error diffusion over a picture: `fill_row(y, put)` calls put(x,
// channel_bytes(...)) for each pixel of row y.
template <std::size_t Channels, std::size_t Count, class FillRow>
Indexed diffuse(int width, int height, FillRow fill_row, const std::array<std::array<int, Channels>, Count>& levels,
                bool dither) {
  Indexed out{width, height, std::vector<std::uint8_t>(pixel_count(width, height))};
  // A picture without pixels returns here, before the buffer's pointer, which may be null for an
  // empty vector, reaches the diffusion.
  if (out.index.empty()) return out;
  // The height alone picks the integer type: 32 bits up to kNarrowRows rows, 64 bits above that.
  if (height <= kNarrowRows) {
    Diffusion<std::int32_t, Channels, Count>(levels, width, height).run(fill_row, out.index.data(), dither);
  } else {
    Diffusion<std::int64_t, Channels, Count>(levels, width, height).run(fill_row, out.index.data(), dither);
  }
  return out;
}

}  // namespace

void require_size(const epd75::png::Rgba& image, int width, int height) {
  require_size(image.width, image.height, width, height);
}

// The size found comes first, the size wanted second. The hint about --fit is added only when a
// whole frame was wanted, since the import options do not apply to glyph strips. This form needs
// no pixels, so a caller can use it before decoding.
void require_size(int got_width, int got_height, int width, int height) {
  if (got_width != width || got_height != height) {
    throw Error("expected " + size_text(width, height) + ", got " + size_text(got_width, got_height) +
                (width == kFrameWidth && height == kFrameHeight
                     ? ": --fit contain, cover or stretch takes a picture of any size"
                     : ""));
  }
}

// `pixel` counts pixels, not bytes: pixel 3 starts at byte 12. It is not checked against the
// picture's size.
epd75::png::Rgb over_white(const epd75::png::Rgba& image, std::size_t pixel) {
  const std::uint8_t* p = &image.pixels[pixel * 4];
  return {blend_over_white(p[0], p[3]), blend_over_white(p[1], p[3]), blend_over_white(p[2], p[3])};
}

// The weights add up to 1000, so white stays 255, and the 500 rounds to nearest. Pure red gives
// (299 * 255 + 500) / 1000 = 76, which the default threshold of 128 turns black.
int luminance(epd75::png::Rgb c) { return (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000; }

Indexed threshold(const epd75::png::Rgba& image, int threshold) {
  Indexed out{image.width, image.height, std::vector<std::uint8_t>(pixel_count(image.width, image.height))};
  // The comparison is strict and luminance ends at 255, so threshold 0 leaves the whole picture
  // white and 256 makes it all black.
  for (std::size_t i = 0; i < out.index.size(); ++i) {
    out.index[i] = luminance(over_white(image, i)) < threshold ? 1 : 0;
  }
  return out;
}

// The indices that come out are positions in `palette`. Compositing happens inside fill_row, as
// the diffusion asks for rows, so no composited copy of the picture is made first.
Indexed quantise(const epd75::png::Rgba& image, std::span<const epd75::png::Rgb> palette, bool dither) {
  const auto fill_row = [&](std::size_t y, auto put) {
    const std::uint8_t* p = image.pixels.data() + y * static_cast<std::size_t>(image.width) * 4;
    for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x, p += 4) {
      // Blending at alpha 255 would return the same value, so this branch only saves the
      // arithmetic.
      if (p[3] == 255) {  // opaque: the colour itself, its alpha unread
        put(x, channel_bytes(p));
      } else {
        put(x, channel_bytes(blend_over_white(p[0], p[3]), blend_over_white(p[1], p[3]), blend_over_white(p[2], p[3])));
      }
    }
  };
  const auto level = [&](std::size_t i) { return std::array<int, 3>{palette[i][0], palette[i][1], palette[i][2]}; };
  // The number of colours is a template argument of diffuse(), so each accepted size needs a
  // branch of its own here.
  if (palette.size() == 3) {
    const std::array<std::array<int, 3>, 3> levels{level(0), level(1), level(2)};
    return diffuse(image.width, image.height, fill_row, levels, dither);
  }
  if (palette.size() != 2) throw Error("a palette of 2 or 3 colours");
  const std::array<std::array<int, 3>, 2> levels{level(0), level(1)};
  return diffuse(image.width, image.height, fill_row, levels, dither);
}

// Pixels are reduced to luminance before the diffusion, so the error is spread in one channel
// instead of three.
Indexed dither_gray(const epd75::png::Rgba& image) {
  const auto fill_row = [&](std::size_t y, auto put) {
    const std::size_t first = y * static_cast<std::size_t>(image.width);
    for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x) {
      put(x, channel_bytes(static_cast<std::uint32_t>(luminance(over_white(image, first + x)))));
    }
  };
  // This order makes black index 1, as in threshold(), so a caller can pack either result with ink
  // 1.
  static constexpr std::array<std::array<int, 1>, 2> kLevels{{{255}, {0}}};  // white, black
  return diffuse(image.width, image.height, fill_row, kLevels, true);
}

// Each row starts on a fresh byte: a width of 800 gives (800 + 7) / 8 = 100 bytes, a width of 10
// gives 2. picture.index must hold width * height entries, which is not checked here.
std::vector<std::uint8_t> pack(const Indexed& picture, std::uint8_t ink) {
  const std::size_t width = static_cast<std::size_t>(picture.width);
  const std::size_t row_bytes = (width + 7) / 8;
  std::vector<std::uint8_t> out(row_bytes * static_cast<std::size_t>(picture.height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y) {
    const std::uint8_t* in = picture.index.data() + y * width;
    std::uint8_t* bytes = out.data() + y * row_bytes;
    std::size_t x = 0;
    // 800 and 48 are multiples of 8, so frames and glyphs are packed entirely by this loop and
    // skip the tail below.
    for (; x + 8 <= width; x += 8) *bytes++ = pack_eight(in + x, ink);
    if (x < width) {  // the row's last pixels, in the high bits of its last byte
      unsigned byte = 0;
      // For width 10 the two pixels left go to bits 7 and 6, and the six padding bits stay 0
      // whichever ink is asked for.
      for (std::size_t bit = 0; x + bit < width; ++bit) byte |= static_cast<unsigned>(in[x + bit] == ink) << (7 - bit);
      *bytes = static_cast<std::uint8_t>(byte);
    }
  }
  return out;
}

Indexed unpack(std::span<const std::uint8_t> bytes, int width, int height, std::uint8_t ink, std::uint8_t blank) {
  // Has to come before the casts below, which would turn -1 into a huge size.
  if (width < 0 || height < 0) throw Error("expected a picture size, got " + size_text(width, height));
  const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
  // An exact match and not a minimum: it keeps the reads below inside `bytes` and also refuses
  // data of another size.
  if (bytes.size() != row_bytes * static_cast<std::size_t>(height)) {
    throw Error("expected " + std::to_string(row_bytes * static_cast<std::size_t>(height)) + " bytes for " +
                size_text(width, height) + ", got " + std::to_string(bytes.size()));
  }
  Indexed out{width, height, std::vector<std::uint8_t>(pixel_count(width, height))};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixel 10 of a row is in byte 1 at bit 7 - 2 = 5. Padding bits at the end of a row are
      // never read, so their value does not matter.
      const bool set =
          (bytes[static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1u;
      out.index[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          set ? ink : blank;
    }
  }
  return out;
}

// pack() works on whole pictures, so each glyph is first copied out of the strip into a cell of
// its own, then packed and appended. That puts glyph 3 at byte 1872.
std::vector<std::uint8_t> pack_glyphs(const Indexed& strip) {
  // Width 0 needs its own test, because 0 % 48 is 0 as well.
  if (strip.height != kGlyphHeight || strip.width <= 0 || strip.width % kGlyphWidth != 0) {
    throw Error("expected a strip of 48 x 104 glyphs, got " + size_text(strip.width, strip.height));
  }
  const std::size_t count = static_cast<std::size_t>(strip.width / kGlyphWidth);
  std::vector<std::uint8_t> out;
  out.reserve(count * kGlyphBytes);
  for (std::size_t g = 0; g < count; ++g) {
    // 624 bytes of 8 pixels are the 48 * 104 = 4992 pixels of one cell.
    Indexed glyph{kGlyphWidth, kGlyphHeight, std::vector<std::uint8_t>(kGlyphBytes * 8)};
    for (int y = 0; y < kGlyphHeight; ++y) {
      // In a strip of 10 glyphs, 480 pixels wide, row 1 of glyph 2 starts at 1 * 480 + 2 * 48 =
      // 576.
      const auto row = strip.index.begin() +
                       static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * static_cast<std::size_t>(strip.width) +
                                                   g * kGlyphWidth);
      std::copy(row, row + kGlyphWidth, glyph.index.begin() + static_cast<std::ptrdiff_t>(y) * kGlyphWidth);
    }
    const std::vector<std::uint8_t> bits = pack(glyph, 0);  // background as 1 bits, ink as 0
    out.insert(out.end(), bits.begin(), bits.end());
  }
  return out;
}

Indexed unpack_glyphs(std::span<const std::uint8_t> bytes) {
  // Empty input would pass the remainder test, so it is refused on its own and the strip has at
  // least one glyph.
  if (bytes.empty() || bytes.size() % kGlyphBytes != 0) {
    throw Error("expected a multiple of 624 bytes for 48 x 104 glyphs, got " + std::to_string(bytes.size()));
  }
  const std::size_t count = bytes.size() / kGlyphBytes;
  const int width = static_cast<int>(count) * kGlyphWidth;
  Indexed strip{width, kGlyphHeight, std::vector<std::uint8_t>(pixel_count(width, kGlyphHeight))};
  for (std::size_t g = 0; g < count; ++g) {
    // Glyph bytes hold ink as 0 bits, so the last two arguments are the reverse of a frame
    // plane's: a 1 bit becomes index 0, a 0 bit index 1.
    const Indexed glyph = unpack(bytes.subspan(g * kGlyphBytes, kGlyphBytes), kGlyphWidth, kGlyphHeight, 0, 1);
    for (int y = 0; y < kGlyphHeight; ++y) {
      std::copy_n(
          glyph.index.begin() + y * kGlyphWidth, kGlyphWidth,
          strip.index.begin() + static_cast<std::ptrdiff_t>(
                                    static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + g * kGlyphWidth));
    }
  }
  return strip;
}

namespace {

// The bytes as `0xNN,` items, kBytesPerLine to a line, each line indented by
// four spaces; written by table, without a formatted call per byte.
void append_hex_lines(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t start = out.size();
  // An upper bound: six characters an item and four an indent, counting one line too many when the
  // size is a multiple of 16. For 16 bytes that is 104 characters, of which 100 are used; the last
  // resize cuts the rest.
  out.resize(start + bytes.size() * 6 + (bytes.size() / kBytesPerLine + 1) * 4);
  // Growing `out` could move its buffer and leave this pointer stale, so nothing may be appended
  // until the loop is over.
  char* p = out.data() + start;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % kBytesPerLine == 0) p = std::copy_n("    ", 4, p);
    *p++ = '0';
    *p++ = 'x';
    *p++ = kDigits[bytes[i] >> 4];
    *p++ = kDigits[bytes[i] & 0xF];
    *p++ = ',';
    // The last item ends its line even when the line is short, so the closing brace starts a new
    // one.
    const bool line_end = i % kBytesPerLine == kBytesPerLine - 1 || i + 1 == bytes.size();
    *p++ = line_end ? '\n' : ' ';
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

// Header lines and comments get a single "// " each, so they must not contain line breaks. Names
// are written as they come, so the caller has to check them with is_identifier(). The comma after
// the last element is legal C++ and parse_source() accepts it.
std::string to_source(std::span<const std::string> header, std::span<const Array> arrays) {
  std::string out;
  for (const std::string& line : header) out += "// " + line + "\n";
  out += "#include \"images.h\"\n\n#include <cstdint>\n";
  for (const Array& a : arrays) {
    out += "\n";
    if (!a.comment.empty()) out += "// " + a.comment + "\n";
    out += "const std::uint8_t " + a.name + "[" + std::to_string(a.bytes.size()) + "] = {\n";
    append_hex_lines(out, a.bytes);
    out += "};\n";
  }
  return out;
}

// Letters are compared by range, so the answer does not depend on the locale, and a byte outside
// ASCII is refused. The keyword test also lets parse_source() skip `std::uint8_t const`, where the
// next word is no name.
bool is_identifier(std::string_view name) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty() || !alpha(name.front())) return false;
  if (!std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || digit(c); })) return false;
  static constexpr std::string_view kKeywords[] = {
      "alignas",     "alignof",   "and",        "and_eq",    "asm",      "auto",         "bitand",
      "bitor",       "bool",      "break",      "case",      "catch",    "char",         "char8_t",
      "char16_t",    "char32_t",  "class",      "compl",     "concept",  "const",        "consteval",
      "constexpr",   "constinit", "const_cast", "continue",  "co_await", "co_return",    "co_yield",
      "decltype",    "default",   "delete",     "do",        "double",   "dynamic_cast", "else",
      "enum",        "explicit",  "export",     "extern",    "false",    "float",        "for",
      "friend",      "goto",      "if",         "inline",    "int",      "long",         "mutable",
      "namespace",   "new",       "noexcept",   "not",       "not_eq",   "nullptr",      "operator",
      "or",          "or_eq",     "private",    "protected", "public",   "register",     "reinterpret_cast",
      "requires",    "return",    "short",      "signed",    "sizeof",   "static",       "static_assert",
      "static_cast", "struct",    "switch",     "template",  "this",     "thread_local", "throw",
      "true",        "try",       "typedef",    "typeid",    "typename", "union",        "unsigned",
      "using",       "virtual",   "void",       "volatile",  "wchar_t",  "while",        "xor",
      "xor_eq"};
  return std::find(std::begin(kKeywords), std::end(kKeywords), name) == std::end(kKeywords);
}

namespace {

// The source with comments replaced by spaces (string literals are not
// expected in an array file and are not treated specially).
std::string strip_comments(std::string_view text) {
  // The copy keeps its length, and the spaces keep apart two words that only a comment separated.
  std::string out(text);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '/' && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out[i] == '/' && out[i + 1] == '*') {
      const std::size_t end = out.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(stop), ' ');
      // The loop's ++i then goes on right after the comment.
      i = stop - 1;
    }
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The cast is needed because isalnum() is undefined for negative char values.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// u or U, and l, L, ll, LL, z or Z, either or both, in either order.
bool is_integer_suffix(std::string_view suffix) {
  const auto take_u = [&] {
    const bool u = !suffix.empty() && (suffix[0] == 'u' || suffix[0] == 'U');
    if (u) suffix.remove_prefix(1);
    return u;
  };
  // The u is looked for on both sides but taken once: "ull" and "llu" pass, while "ulu" leaves a u
  // behind and fails. A mixed "lL" fails too, because only one l is removed.
  const bool u_first = take_u();
  if (suffix.starts_with("ll") || suffix.starts_with("LL")) {
    suffix.remove_prefix(2);
  } else if (!suffix.empty() && std::string_view("lLzZ").find(suffix[0]) != std::string_view::npos) {
    suffix.remove_prefix(1);
  }
  if (!u_first) take_u();
  return suffix.empty();
}

// Splits the token into prefix, digits and suffix and converts the bare digits: "0x1F" is base 16
// with digits "1F", "017" is base 8 with digits "17", so 15. `value` counts only when true is
// returned.
bool parse_integer_literal(std::string_view token, unsigned long& value) {
  int base = 10;
  std::size_t digits_from = 0;
  if (token.size() > 1 && token[0] == '0') {
    const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(token[1])));
    base = kind == 'x' ? 16 : kind == 'b' ? 2 : 8;
    digits_from = base == 8 ? 1 : 2;
  }
  auto is_digit = [&](char c) {
    // What is neither a digit nor a to f maps to 99, above all three bases, and so ends the run of
    // digits where the suffix begins.
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : std::isxdigit(static_cast<unsigned char>(c))
                      ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                      : 99;
    return d < base;
  };
  std::size_t end = digits_from;
  std::string digits;
  while (end < token.size() && (is_digit(token[end]) || token[end] == '\'')) {
    if (token[end] == '\'') {  // a separator stands between two digits
      // So "1'000" collects 1000, while "1''0" and "1'" are refused.
      if (end == digits_from || end + 1 >= token.size() || !is_digit(token[end + 1])) return false;
    } else {
      digits += token[end];
    }
    ++end;
  }
  // An empty token or a plain name arrives here in base 10 without digits, which is how number()
  // reports that there is no literal.
  if (digits.empty()) {
    if (base != 8) return false;  // 0x or 0b with no digits
    digits = "0";                 // the literal 0 (with a suffix, perhaps)
  }
  if (!is_integer_suffix(token.substr(end))) return false;
  // from_chars() accepts neither prefix nor separators, hence the digits collected apart. A value
  // too large for unsigned long sets `ec` and makes the literal fail as well.
  const auto [last, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  return ec == std::errc() && last == digits.data() + digits.size();
}

// A cursor over text it does not own: the string must outlive the scanner and the views that
// word() returns. eat(), word() and number() skip blanks first. A failed eat() consumes nothing
// else, so alternatives can be tried in turn, but number() moves past the token even when it
// fails.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool eat(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Empty when the next character belongs to no word, such as the star in `std::uint8_t* p`;
  // is_identifier() then refuses it.
  std::string_view word() {
    skip_space();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // An integer literal as C++ reads it: decimal, 0 octal, 0x hex or 0b
  // binary, with ' separators and the suffixes u, l, ll, z in any case and
  // order C++ allows; false if there is none or it is malformed.
  bool number(unsigned long& value) {
    skip_space();
    // The whole run is taken before it is judged, so "12abc" fails instead of reading as 12 with
    // something left over.
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (is_word_char(text_[pos_]) || text_[pos_] == '\'')) ++pos_;
    return parse_integer_literal(text_.substr(start, pos_ - start), value);
  }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t p) { pos_ = p; }
  bool done() const { return pos_ >= text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Searches for the type name and tries to read a definition behind it. Up to the opening brace a
// mismatch only means a declaration of another kind, which is skipped; past the brace it is an
// Error. Comments are gone before the search, so Array::comment comes back empty.
std::vector<Array> parse_source(std::string_view text) {
  const std::string code = strip_comments(text);
  std::vector<Array> arrays;
  static constexpr std::string_view kType = "std::uint8_t";
  for (std::size_t at = code.find(kType); at != std::string::npos; at = code.find(kType, at + 1)) {
    Scanner s(code);
    s.seek(at + kType.size());
    const std::string_view name = s.word();
    if (!is_identifier(name) || !s.eat('[')) continue;  // a declaration of another shape
    unsigned long size = 0;
    // `extern const std::uint8_t A[4];` stops at the missing '=', and `A[] = {` at the missing
    // size.
    if (!s.number(size) || !s.eat(']') || !s.eat('=') || !s.eat('{')) continue;
    Array a{std::string(name), "", {}};
    for (;;) {
      // Ends an empty list, and a list with a comma after its last element, as to_source() writes
      // it.
      if (s.eat('}')) break;
      unsigned long value = 0;
      // Elements are counted from 0 in the messages: before the push_back the size is the position
      // of this one, afterwards it takes the - 1 below.
      if (!s.number(value) || value > 0xFF) {
        throw Error("array " + a.name + ": element " + std::to_string(a.bytes.size()) + " is not a byte value");
      }
      a.bytes.push_back(static_cast<std::uint8_t>(value));
      if (s.eat('}')) break;
      if (!s.eat(','))
        throw Error("array " + a.name + ": expected ',' after element " + std::to_string(a.bytes.size() - 1));
    }
    if (!s.eat(';')) throw Error("array " + a.name + ": expected ';' after the list");
    // C++ would fill a short list with zeros; here the count must match exactly, so a list cut
    // short is noticed.
    if (a.bytes.size() != size) {
      throw Error("array " + a.name + ": declared " + std::to_string(size) + " bytes, holds " +
                  std::to_string(a.bytes.size()));
    }
    arrays.push_back(std::move(a));
    at = s.pos();
  }
  return arrays;
}

}  // namespace epd75::image

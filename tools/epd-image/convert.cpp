#include "convert.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

namespace epd_image {
namespace {

std::string size_text(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

std::size_t pixel_count(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Error diffusion (or plain nearest colour) over pixels of `Channels` values
// each. `values` holds the pixels' channel values and is used as the working
// buffer; `levels` the palette in the same channels.
template <std::size_t Channels>
Indexed diffuse(int width, int height, std::vector<int> values, std::span<const std::array<int, Channels>> levels,
                bool dither) {
  Indexed out{width, height, std::vector<std::uint8_t>(pixel_count(width, height))};
  auto at = [&](int x, int y) {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * Channels;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t p = at(x, y);
      std::size_t best = 0;
      long best_distance = std::numeric_limits<long>::max();
      for (std::size_t i = 0; i < levels.size(); ++i) {
        long d = 0;
        for (std::size_t c = 0; c < Channels; ++c) {
          const long diff = values[p + c] - levels[i][c];
          d += diff * diff;
        }
        if (d < best_distance) {
          best_distance = d;
          best = i;
        }
      }
      out.index[p / Channels] = static_cast<std::uint8_t>(best);
      if (!dither) continue;
      for (std::size_t c = 0; c < Channels; ++c) {
        const int error = values[p + c] - levels[best][c];
        const int right = error * 7 / 16;
        const int below_left = error * 3 / 16;
        const int below = error * 5 / 16;
        const int below_right = error - right - below_left - below;
        if (x + 1 < width) values[at(x + 1, y) + c] += right;
        if (y + 1 < height) {
          if (x > 0) values[at(x - 1, y + 1) + c] += below_left;
          values[at(x, y + 1) + c] += below;
          if (x + 1 < width) values[at(x + 1, y + 1) + c] += below_right;
        }
      }
    }
  }
  return out;
}

}  // namespace

void require_size(const epd_png::Rgba& image, int width, int height) {
  if (image.width != width || image.height != height) {
    throw Error("expected " + size_text(width, height) + ", got " + size_text(image.width, image.height));
  }
}

epd_png::Rgb over_white(const epd_png::Rgba& image, std::size_t pixel) {
  const std::uint8_t* p = &image.pixels[pixel * 4];
  const int alpha = p[3];
  epd_png::Rgb c{};
  for (std::size_t i = 0; i < 3; ++i) {
    c[i] = static_cast<std::uint8_t>((p[i] * alpha + 255 * (255 - alpha) + 127) / 255);
  }
  return c;
}

int luminance(epd_png::Rgb c) { return (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000; }

Indexed threshold(const epd_png::Rgba& image, int threshold) {
  Indexed out{image.width, image.height, std::vector<std::uint8_t>(pixel_count(image.width, image.height))};
  for (std::size_t i = 0; i < out.index.size(); ++i) {
    out.index[i] = luminance(over_white(image, i)) < threshold ? 1 : 0;
  }
  return out;
}

Indexed quantise(const epd_png::Rgba& image, std::span<const epd_png::Rgb> palette, bool dither) {
  const std::size_t n = pixel_count(image.width, image.height);
  std::vector<int> values(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const epd_png::Rgb c = over_white(image, i);
    std::copy(c.begin(), c.end(), values.begin() + static_cast<std::ptrdiff_t>(i * 3));
  }
  std::vector<std::array<int, 3>> levels;
  for (const epd_png::Rgb& c : palette) levels.push_back({c[0], c[1], c[2]});
  return diffuse<3>(image.width, image.height, std::move(values), std::span<const std::array<int, 3>>(levels), dither);
}

Indexed dither_gray(const epd_png::Rgba& image) {
  const std::size_t n = pixel_count(image.width, image.height);
  std::vector<int> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = luminance(over_white(image, i));
  static constexpr std::array<std::array<int, 1>, 2> kLevels{{{255}, {0}}};  // white, black
  return diffuse<1>(image.width, image.height, std::move(values), std::span<const std::array<int, 1>>(kLevels), true);
}

std::vector<std::uint8_t> pack(const Indexed& picture, std::uint8_t ink) {
  const std::size_t row_bytes = (static_cast<std::size_t>(picture.width) + 7) / 8;
  std::vector<std::uint8_t> out(row_bytes * static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (picture.index[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                        static_cast<std::size_t>(x)] == ink) {
        out[static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(x) / 8] |=
            static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return out;
}

Indexed unpack(std::span<const std::uint8_t> bytes, int width, int height, std::uint8_t ink, std::uint8_t blank) {
  if (width < 0 || height < 0) throw Error("expected a picture size, got " + size_text(width, height));
  const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
  if (bytes.size() != row_bytes * static_cast<std::size_t>(height)) {
    throw Error("expected " + std::to_string(row_bytes * static_cast<std::size_t>(height)) + " bytes for " +
                size_text(width, height) + ", got " + std::to_string(bytes.size()));
  }
  Indexed out{width, height, std::vector<std::uint8_t>(pixel_count(width, height))};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool set =
          (bytes[static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1u;
      out.index[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          set ? ink : blank;
    }
  }
  return out;
}

std::vector<std::uint8_t> pack_glyphs(const Indexed& strip) {
  if (strip.height != kGlyphHeight || strip.width <= 0 || strip.width % kGlyphWidth != 0) {
    throw Error("expected a strip of 48 x 104 glyphs, got " + size_text(strip.width, strip.height));
  }
  const std::size_t count = static_cast<std::size_t>(strip.width / kGlyphWidth);
  std::vector<std::uint8_t> out;
  out.reserve(count * kGlyphBytes);
  for (std::size_t g = 0; g < count; ++g) {
    Indexed glyph{kGlyphWidth, kGlyphHeight, std::vector<std::uint8_t>(kGlyphBytes * 8)};
    for (int y = 0; y < kGlyphHeight; ++y) {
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
  if (bytes.empty() || bytes.size() % kGlyphBytes != 0) {
    throw Error("expected a multiple of 624 bytes for 48 x 104 glyphs, got " + std::to_string(bytes.size()));
  }
  const std::size_t count = bytes.size() / kGlyphBytes;
  const int width = static_cast<int>(count) * kGlyphWidth;
  Indexed strip{width, kGlyphHeight, std::vector<std::uint8_t>(pixel_count(width, kGlyphHeight))};
  for (std::size_t g = 0; g < count; ++g) {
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

std::string to_source(std::span<const std::string> header, std::span<const Array> arrays) {
  std::string out;
  for (const std::string& line : header) out += "// " + line + "\n";
  out += "#include \"images.h\"\n\n#include <cstdint>\n";
  for (const Array& a : arrays) {
    out += "\n";
    if (!a.comment.empty()) out += "// " + a.comment + "\n";
    out += "const std::uint8_t " + a.name + "[" + std::to_string(a.bytes.size()) + "] = {\n";
    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x,", a.bytes[i]);
      out += (i % kBytesPerLine == 0) ? "    " : " ";
      out += hex;
      if (i % kBytesPerLine == kBytesPerLine - 1 || i + 1 == a.bytes.size()) out += "\n";
    }
    out += "};\n";
  }
  return out;
}

bool is_identifier(std::string_view name) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty() || !alpha(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || digit(c); });
}

namespace {

// The source with comments replaced by spaces (string literals are not
// expected in an array file and are not treated specially).
std::string strip_comments(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '/' && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out[i] == '/' && out[i + 1] == '*') {
      const std::size_t end = out.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(stop), ' ');
      i = stop - 1;
    }
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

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
  std::string_view word() {
    skip_space();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // An unsigned integer literal, decimal or 0x hex; false if there is none.
  bool number(unsigned long& value) {
    skip_space();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
    std::string_view token = text_.substr(start, pos_ - start);
    int base = 10;
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
      token.remove_prefix(2);
      base = 16;
    }
    if (token.empty()) return false;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, base);
    return ec == std::errc() && end == token.data() + token.size();
  }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t p) { pos_ = p; }
  bool done() const { return pos_ >= text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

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
    if (!s.number(size) || !s.eat(']') || !s.eat('=') || !s.eat('{')) continue;
    Array a{std::string(name), "", {}};
    for (;;) {
      if (s.eat('}')) break;
      unsigned long value = 0;
      if (!s.number(value) || value > 0xFF) {
        throw Error("array " + a.name + ": element " + std::to_string(a.bytes.size()) + " is not a byte value");
      }
      a.bytes.push_back(static_cast<std::uint8_t>(value));
      if (s.eat('}')) break;
      if (!s.eat(','))
        throw Error("array " + a.name + ": expected ',' after element " + std::to_string(a.bytes.size() - 1));
    }
    if (!s.eat(';')) throw Error("array " + a.name + ": expected ';' after the list");
    if (a.bytes.size() != size) {
      throw Error("array " + a.name + ": declared " + std::to_string(size) + " bytes, holds " +
                  std::to_string(a.bytes.size()));
    }
    arrays.push_back(std::move(a));
    at = s.pos();
  }
  return arrays;
}

}  // namespace epd_image

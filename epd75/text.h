// Scalable text: fonts read through FreeType at any pixel size, found by
// name through fontconfig or opened as files, and text in them measured,
// wrapped and drawn crisp in 1 bit: hinted for monochrome output, kerned,
// from UTF-8. Frame::draw_text and Frame::draw_text_box take these fonts
// beside the paint library's bitmap ones (frame.h); Font::draw draws on any
// paint canvas.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "epd75/frame.h"

namespace epd75::paint {
class Canvas;
}

namespace epd75 {

namespace text_detail {
class FaceSize;
}

// The box a text takes, drawn at (x, y) left-aligned: (x, y) is the top of
// its first line, the first baseline lies `ascent` rows below it, and each
// line after the first one line spacing lower.
struct TextBox {
  // The pixels drawn: columns x + left to x + left + width - 1, rows y + top
  // to y + top + height - 1 (0 x 0 where the text draws nothing, such as
  // spaces). A glyph may reach left of x or above y: left, top < 0.
  int left = 0, top = 0;
  int width = 0, height = 0;
  int advance = 0;  // how far the pen moves along the widest line, kerning included
  int ascent = 0;   // the font's, above the baseline
  int descent = 0;  // the font's, below it
  int lines = 1;    // lines of text: one more than the '\n's
};

// A font at one size in pixels (the em, as Pillow's ImageFont.truetype and
// FreeType's FT_Set_Pixel_Sizes take it). A cheap handle: copies share one
// face, and one face is opened per file and size for the whole process
// (loading the same font again finds it open). Measuring and drawing with
// a font, or its copies, from any number of threads at once is safe: the
// FreeType face is used under its own lock, and the glyphs it renders are
// kept, a set per font, for every thread to draw.
//
// Text is UTF-8: a byte sequence that is not UTF-8 draws as U+FFFD (the
// replacement character), one for each maximal invalid part; characters
// the font lacks draw as its missing-glyph mark; '\n' starts a new line;
// other control characters draw nothing. Glyphs are placed on whole
// pixels: their hinted advances, and the font's kerning (its kern table,
// through FT_Get_Kerning, grid-fitted) between neighbours.
class Font {
 public:
  // A font by name or by path, at `size` pixels (1 to 1,000). A path holds
  // a '/' or ends in a font file's extension (".ttf", ".otf", ".pcf.gz",
  // ...), and is opened as a file (load_file); anything else is a
  // fontconfig name: a family and, after ':', properties ("DejaVu Sans",
  // "DejaVu Sans:bold", "DejaVu Serif:italic", "monospace"). A name finds
  // its own family or, for a generic one (sans-serif, serif, monospace,
  // ...), whatever fontconfig picks; the default font's family, "DejaVu
  // Sans" (fonts-dejavu-core), is also found at its usual path where the
  // system has no fontconfig configuration. Throws Error naming the font
  // where it is not found or cannot be read.
  static Font load(std::string_view name_or_path, int size);
  // A font file, face `index` of it (a collection holds several), at
  // `size` pixels. Regular files only: a FIFO, a device or a folder is
  // refused at once, without blocking. Scalable fonts take any size, bitmap
  // fonts one of theirs. Throws Error naming the file.
  static Font load_file(const std::filesystem::path& path, int size, int index = 0);
  static constexpr std::string_view kDefault = "DejaVu Sans";

  int size() const;
  int ascent() const;                 // pixels above the baseline the font's lines take
  int descent() const;                // and below it
  int line_spacing() const;           // baseline to baseline
  const std::string& family() const;  // the face's own names: "DejaVu Sans", "Bold"
  const std::string& style() const;
  const std::filesystem::path& file() const;

  // The box of `text` (TextBox).
  TextBox measure(std::string_view text) const;

  // `text` broken into lines no wider than `width` pixels (by their
  // advance): at '\n', and at spaces where the next word would not fit,
  // the spaces at a break dropped. A word wider than `width` on its own is
  // broken between characters, each line holding at least one. Throws
  // Error for a width below 1.
  std::vector<std::string> wrap(std::string_view text, int width) const;

  // Draws `text` on a paint canvas (its logical coordinates, rotation and
  // mirroring), in the paint library's colours: 255 sets a bit, any other
  // clears it; a background of 0 is none (transparent), any other fills
  // each line's box, its advance wide and ascent + descent high, before the
  // glyphs. (x, y) is the top of the first line at its left end, its
  // centre or its right end, as `align` says. Whatever falls off the
  // canvas is clipped.
  void draw(epd75::paint::Canvas& canvas, int x, int y, std::string_view text, std::uint16_t foreground,
            std::uint16_t background = 0, Align align = Align::left) const;

  // The face this font draws with: for the drawing code (text.cpp).
  const text_detail::FaceSize& face() const { return *face_; }

 private:
  explicit Font(std::shared_ptr<const text_detail::FaceSize> face);
  std::shared_ptr<const text_detail::FaceSize> face_;
};

}  // namespace epd75

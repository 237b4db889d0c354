// Scalable text: boxes and pixels against FreeType's own rendering of the
// same glyphs, alignment and wrapping, every rotation and mirror mode,
// invalid UTF-8, fonts that cannot be had, and threads sharing a font.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "epd75/frame.h"
#include "epd75/text.h"
#include "gui/canvas.h"

using epd75::Align;
using epd75::Color;
using epd75::Font;
using epd75::Frame;
using epd75::Mirror;

namespace {

const std::filesystem::path kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::filesystem::path kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The file fontconfig's own fc-match gives for `pattern`: what a name finds
// depends on the fonts the machine has, not only on those the build installs.
std::string fc_match_file(const std::string& pattern) {
  const std::string command = "fc-match -f '%{file}' '" + pattern + "'";
  FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the test asks fc-match itself
  if (pipe == nullptr) return {};
  std::string file;
  char chunk[256];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) file.append(chunk, n);
  return pclose(pipe) == 0 ? file : std::string();
}

// Pixels (x0..x1, y0..y1 inclusive); empty where x1 < x0.
struct Ink {
  // The defaults leave x1 below x0, the empty state, so Ink{} equals the result of a scan that
  // found no pixel.
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool operator==(const Ink&) const = default;
  void add(int x, int y) {
    // The first pixel replaces the whole box. Taken through min and max instead, a first pixel at
    // (5, 7) would give (0, 0)-(5, 7), because the default corner would stay in.
    if (x1 < x0) {
      *this = {x, y, x, y};
      return;
    }
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
};

// GoogleTest prints both sides of a failed EXPECT_EQ through this operator; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Ink& ink) {
  return out << "(" << ink.x0 << ", " << ink.y0 << ")-(" << ink.x1 << ", " << ink.y1 << ")";
}

// The pixels of `color` on a frame, or all that are not white, in panel coordinates.
Ink ink_of(const Frame& frame, std::optional<Color> color = Color::black) {
  Ink ink;
  for (int y = 0; y < epd75::kHeight; ++y)
    for (int x = 0; x < epd75::kWidth; ++x)
      if (color ? frame.pixel(x, y) == *color : frame.pixel(x, y) != Color::white) ink.add(x, y);
  return ink;
}

// FreeType itself, without the text layer: glyphs hinted for monochrome and
// rendered 1-bit, at pens that move by their hinted advances and
// FT_Get_Kerning's grid-fitted kerning, in whole pixels.
class Reference {
 public:
  // Opens the file a second time, apart from any Font under test, so that neither the face nor its
  // glyph slot is shared with the code being compared.
  Reference(const std::filesystem::path& file, int size) {
    EXPECT_EQ(FT_Init_FreeType(&library_), 0);
    EXPECT_EQ(FT_New_Face(library_, file.c_str(), 0, &face_), 0);
    // A width of 0 tells FreeType to use the height for both.
    EXPECT_EQ(FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size)), 0);
    // FreeType's metrics are in 1/64 pixel. Adding 32 and shifting right by 6 rounds to the
    // nearest pixel: 1069 units, or 16.7 px, become 17.
    ascent_ = static_cast<int>((face_->size->metrics.ascender + 32) >> 6);
  }
  // The face goes first: FT_Done_FreeType also destroys the faces still open in the library, which
  // would leave face_ dangling.
  ~Reference() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  // A copy would hold the same two handles, and the second destructor would release them again.
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // Calls set(x, y) for each pixel of `text`, its line's top-left at (x, y);
  // returns the advance.
  template <typename Set>
  int draw(const std::u32string& text, int x, int y, const Set& set) {
    int pen = 0;
    // Index 0 is the font's missing-glyph entry, so 0 can stand for "no glyph before this one".
    // Neither the first character nor one after a missing glyph gets kerning.
    FT_UInt previous = 0;
    for (const char32_t c : text) {
      const FT_UInt index = FT_Get_Char_Index(face_, c);
      if (previous != 0) {
        FT_Vector kerning{};
        FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &kerning);
        // Kerning is mostly negative, and the rounding holds there too: -70 + 32 = -38, which
        // shifts down to -1 pixel.
        pen += static_cast<int>((kerning.x + 32) >> 6);
      }
      // Each load overwrites the face's single glyph slot, so the bitmap and the advance must be
      // used before the next character is loaded.
      EXPECT_EQ(FT_Load_Glyph(face_, index, FT_LOAD_TARGET_MONO | FT_LOAD_RENDER), 0);
      const FT_GlyphSlot slot = face_->glyph;
      EXPECT_EQ(slot->bitmap.pixel_mode, FT_PIXEL_MODE_MONO);
      // Rows lie pitch bytes apart and the leftmost pixel is the highest bit: column 10 is in byte
      // 1, shifted right by 5. bitmap_top counts upwards from the baseline, so with an ascent of
      // 17 a glyph whose top is 13 starts 4 rows below the line's top.
      for (unsigned row = 0; row < slot->bitmap.rows; ++row)
        for (unsigned column = 0; column < slot->bitmap.width; ++column)
          if ((slot->bitmap.buffer[row * static_cast<unsigned>(slot->bitmap.pitch) + column / 8] >> (7 - column % 8)) &
              1)
            set(x + pen + slot->bitmap_left + static_cast<int>(column),
                y + ascent_ - slot->bitmap_top + static_cast<int>(row));
      pen += static_cast<int>((slot->advance.x + 32) >> 6);
      previous = index;
    }
    return pen;
  }
  // Runs the same loop as draw with a callback that ignores the pixels, so the width and the
  // drawing cannot disagree about kerning.
  int advance(const std::u32string& text) {
    return draw(text, 0, 0, [](int, int) {});
  }
  // Coordinates are relative to the line's top-left, and x0 can be negative where the first glyph
  // reaches left of the pen.
  Ink ink(const std::u32string& text) {
    Ink ink;
    draw(text, 0, 0, [&](int x, int y) { ink.add(x, y); });
    return ink;
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  int ascent_ = 0;
};

// The same text twice: Font takes UTF-8 and Reference takes code points. Change both together, or
// the comparison is between different texts.
struct BoxCase {
  const char* utf8;
  std::u32string text;
  int size;
};

const std::vector<BoxCase> kBoxCases = {
    {"°", U"°", 18}, {"é", U"é", 18}, {"AV", U"AV", 18}, {"To", U"To", 96}, {"21°C", U"21°C", 40}, {"Wä", U"Wä", 7},
};

TEST(Text, BoxesAreFreeTypesOwn) {
  for (const BoxCase& c : kBoxCases) {
    SCOPED_TRACE(std::string(c.utf8) + " at " + std::to_string(c.size));
    const Font font = Font::load_file(kSans, c.size);
    Reference reference(kSans, c.size);
    const epd75::TextBox box = font.measure(c.utf8);
    EXPECT_EQ(box.advance, reference.advance(c.text));
    const Ink ink = reference.ink(c.text);
    // TextBox gives a corner and a size while Ink has inclusive corners, hence the - 1: left 1 and
    // width 5 cover columns 1 to 5.
    EXPECT_EQ((Ink{box.left, box.top, box.left + box.width - 1, box.top + box.height - 1}), ink);
    EXPECT_EQ(box.lines, 1);
    EXPECT_EQ(box.ascent + box.descent, font.ascent() + font.descent());
    EXPECT_GT(box.ascent, box.top);  // the ink reaches the baseline's side of the line's top
  }
}

TEST(Text, KerningPullsPairsTogether) {
  for (const int size : {18, 96}) {
    const Font font = Font::load_file(kSans, size);
    for (const char* pair : {"AV", "To"}) {
      SCOPED_TRACE(std::string(pair) + " at " + std::to_string(size));
      // Measured one character at a time there is no pair to kern, so the sum is the unkerned
      // width, and the pair measured whole must come out narrower.
      const int apart = font.measure(std::string(1, pair[0])).advance + font.measure(std::string(1, pair[1])).advance;
      EXPECT_LT(font.measure(pair).advance, apart);
    }
  }
}

TEST(Text, MetricsAndEmptyText) {
  const Font font = Font::load_file(kSans, 18);
  EXPECT_EQ(font.size(), 18);
  EXPECT_EQ(font.family(), "DejaVu Sans");
  EXPECT_EQ(font.style(), "Book");
  // DejaVu Sans: ascender 1901, descender -483, line gap 0 of 2048 units an em.
  EXPECT_EQ(font.ascent(), 17);
  // 483 * 18 / 2048 is 4.2, and the descent is taken up to 5 where the nearest pixel would be 4.
  EXPECT_EQ(font.descent(), 5);
  // (1901 + 483) * 18 / 2048 is 20.95, so 21. That is one less than ascent plus descent, 22, so
  // the boxes of neighbouring lines overlap by one row.
  EXPECT_EQ(font.line_spacing(), 21);
  // Spaces move the pen but leave no ink, so the ink box is empty while the advance is not.
  const epd75::TextBox blank = font.measure("   ");
  EXPECT_EQ(blank.width, 0);
  EXPECT_EQ(blank.height, 0);
  EXPECT_GT(blank.advance, 0);
  const epd75::TextBox two = font.measure("x\nxx");
  EXPECT_EQ(two.lines, 2);
  // The advance of several lines is that of the widest one, here the second.
  EXPECT_EQ(two.advance, font.measure("xx").advance);
  // Both lines have their lowest ink at the same depth, so the bottom of the whole box is the
  // bottom of a single "x" moved down by one line spacing.
  EXPECT_EQ(two.top + two.height - 1, font.measure("x").top + font.measure("x").height - 1 + font.line_spacing());
}

// Each case draws on a frame and is compared with FreeType's pixels at the same place.
TEST(Text, DrawnPixelsAreFreeTypesMonoRendering) {
  struct DrawCase {
    int size, x, y;
    Color color;
    std::optional<Color> background;
  };
  const std::vector<DrawCase> cases = {
      {18, 10, 20, Color::black, {}}, {96, 3, 100, Color::red, {}}, {13, 797 - 20, 0, Color::black, Color::red}};
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.size);
    const Font font = Font::load_file(kSans, c.size);
    Reference reference(kSans, c.size);
    Frame drawn;
    drawn.draw_text(c.x, c.y, "21°C AVé", font, c.color, c.background);
    Frame expected;
    // The background has to be laid down before the glyphs, or it would cover them. It spans the
    // full advance and ascent plus descent, not just the ink.
    if (c.background) {
      const int advance = reference.advance(U"21°C AVé");
      for (int y = c.y; y < c.y + font.ascent() + font.descent(); ++y)
        for (int x = c.x; x < c.x + advance; ++x) expected.set_pixel(x, y, *c.background);
    }
    reference.draw(U"21°C AVé", c.x, c.y, [&](int x, int y) { expected.set_pixel(x, y, c.color); });
    EXPECT_TRUE(drawn == expected);
    // Two blank frames would also be equal; this makes sure that text was really drawn.
    EXPECT_NE(ink_of(drawn, c.color), Ink{});
  }
}

// Drawing pixel (x, y) on the panel, for each rotation and mirror mode, as
// the paint library maps it: the rotation first, then the mirroring.
std::pair<int, int> panel_pixel(int rotation, Mirror mirror, int x, int y) {
  // Each rotation line computes px and py from the untouched x and y, and at most one of them
  // applies. The mirror lines then work on the rotated result: at 90 degrees with a horizontal
  // mirror, (2, 5) goes to (w - 6, 2) and then to (5, 2).
  constexpr int w = epd75::kWidth, h = epd75::kHeight;
  int px = x, py = y;
  if (rotation == 90) px = w - 1 - y, py = x;
  if (rotation == 180) px = w - 1 - x, py = h - 1 - y;
  if (rotation == 270) px = y, py = h - 1 - x;
  if (mirror == Mirror::horizontal || mirror == Mirror::both) px = w - 1 - px;
  if (mirror == Mirror::vertical || mirror == Mirror::both) py = h - 1 - py;
  return {px, py};
}

TEST(Text, EveryRotationAndMirrorPutsThePixelsWhereTheDrawingSays) {
  const Font font = Font::load_file(kSans, 30);
  Reference reference(kSans, 30);
  for (const int rotation : {0, 90, 180, 270}) {
    for (const Mirror mirror : {Mirror::none, Mirror::horizontal, Mirror::vertical, Mirror::both}) {
      SCOPED_TRACE(std::to_string(rotation) + " mirror " + std::to_string(static_cast<int>(mirror)));
      Frame drawn;
      drawn.set_rotation(rotation);
      drawn.set_mirror(mirror);
      // Partly off the drawing's left edge: clipped there, in every orientation.
      drawn.draw_text(-7, 5, "Tö°", font, Color::black);
      Frame expected;
      reference.draw(U"Tö°", -7, 5, [&](int x, int y) {
        // A negative x lies outside the panel in each orientation, for example px = -1 unrotated
        // and px = w at 180 degrees, so these pixels are left out of the expected frame.
        if (x < 0) return;
        const auto [px, py] = panel_pixel(rotation, mirror, x, y);
        expected.set_pixel(px, py, Color::black);
      });
      EXPECT_TRUE(drawn == expected);
    }
  }
}

TEST(Text, AlignmentPutsTheLineAtItsLeftCentreOrRight) {
  const Font font = Font::load_file(kSans, 24);
  const epd75::TextBox box = font.measure("Hello");
  // The shift is how far the line starts to the left of the anchor at x = 400. Halving rounds
  // down: an advance of 61 starts at 370, with 30 columns before the anchor and 31 from it on.
  for (const auto& [align, shift] :
       {std::pair{Align::left, 0}, std::pair{Align::center, box.advance / 2}, std::pair{Align::right, box.advance}}) {
    SCOPED_TRACE(static_cast<int>(align));
    Frame frame;
    frame.draw_text(400, 50, "Hello", font, Color::black, Color::red, align);
    const int left = 400 - shift;
    // Red behind black keeps the two boxes apart: black alone gives the ink, and all that is not
    // white gives the background.
    EXPECT_EQ(ink_of(frame, Color::black),
              (Ink{left + box.left, 50 + box.top, left + box.left + box.width - 1, 50 + box.top + box.height - 1}));
    // The background: the line's box, its advance wide and ascent + descent high.
    EXPECT_EQ(ink_of(frame, std::nullopt),
              (Ink{left, 50, left + box.advance - 1, 50 + font.ascent() + font.descent() - 1}));
  }
}

// DejaVu Sans Mono: every character the same advance, no kerning, so that
// widths are counted in characters.
TEST(Text, WrapBreaksAtSpacesAndWordsOnlyWhereTheyAloneAreTooWide) {
  const Font font = Font::load_file(kMono, 18);
  const int a = font.measure("x").advance;
  // The widths below are multiples of a, so the cases mean nothing unless ten characters are
  // exactly ten times as wide as one; the test stops here if not.
  ASSERT_EQ(font.measure("xxxxxxxxxx").advance, 10 * a);
  struct WrapCase {
    const char* text;
    int width;  // pixels
    std::vector<std::string> lines;
  };
  // At 7 * a "one two" fits exactly, and one pixel less moves "two" down. A word too wide for a
  // line starts on a new one, although "go a" would fit in 4 * a, and its tail "ij" stays alone
  // because "ij ok" needs 5. Spaces at a break or at the end are dropped, those at the start of
  // the text are kept.
  const std::vector<WrapCase> cases = {
      {"one two three", 7 * a, {"one two", "three"}},
      {"one two three", 7 * a - 1, {"one", "two", "three"}},
      {"one two three", 13 * a, {"one two three"}},
      {"abcdefghij", 4 * a, {"abcd", "efgh", "ij"}},
      {"go abcdefghij ok", 4 * a, {"go", "abcd", "efgh", "ij", "ok"}},
      {"  indented words", 10 * a, {"  indented", "words"}},
      {"word   spaced  ", 6 * a, {"word", "spaced"}},
      {"a\n\nb c", 1 * a, {"a", "", "b", "c"}},
      {"°é€", 1, {"°", "é", "€"}},  // each wider than the box: one a line
      {"", 5, {""}},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    EXPECT_EQ(font.wrap(c.text, c.width), c.lines);
  }
  // A width of 0 is refused, whereas a width of 1 is accepted and gives one character a line.
  EXPECT_THROW(font.wrap("x", 0), epd75::Error);
}

TEST(Text, TextBoxDrawsTheLinesThatFitAlignedInTheBox) {
  const Font font = Font::load(kSans.string(), 20);
  const std::string text = "Rain later, clearing by the evening with a light breeze from the west";
  const std::vector<std::string> lines = font.wrap(text, 150);
  // There must be more lines than the box can hold, so that the count of 2 below comes from the
  // height and not from the text running out.
  ASSERT_GE(lines.size(), 4U);
  // Room for two whole lines and most of a third.
  const int height = font.line_spacing() * 2 + font.ascent() + font.descent() - 1;
  for (const Align align : {Align::left, Align::center, Align::right}) {
    SCOPED_TRACE(static_cast<int>(align));
    Frame boxed;
    // The third line would end at two line spacings plus ascent plus descent, one row past the
    // height, so it is left out whole and not cut.
    EXPECT_EQ(boxed.draw_text_box(30, 40, 150, height, text, font, Color::black, Color::red, align), 2);
    Frame expected;
    // The background fills the whole box, including the rows under the last line drawn. The
    // corners are inclusive, hence the - 1.
    expected.draw_rectangle(30, 40, 30 + 150 - 1, 40 + height - 1, Color::red, true);
    // The anchor is the left edge, the middle, or one past the last column: the box covers columns
    // 30 to 179 and the right anchor is 180.
    const int anchor = align == Align::left ? 30 : align == Align::center ? 30 + 75 : 30 + 150;
    for (int i = 0; i < 2; ++i)
      expected.draw_text(anchor, 40 + i * font.line_spacing(), lines[static_cast<std::size_t>(i)], font, Color::black,
                         std::nullopt, align);
    EXPECT_TRUE(boxed == expected);
  }
  Frame frame;
  // One row too short for even the first line: nothing is drawn and the count is 0, which is not
  // an error. A negative height, below, is.
  EXPECT_EQ(frame.draw_text_box(0, 0, 150, font.ascent() + font.descent() - 1, text, font, Color::black), 0);
  EXPECT_TRUE(frame == Frame());
  EXPECT_THROW(frame.draw_text_box(0, 0, 150, -1, text, font, Color::black), epd75::Error);
}

TEST(Text, InvalidUtf8DrawsAsReplacementCharacters) {
  const Font font = Font::load_file(kSans, 16);
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // A sequence that starts well and is cut short becomes one U+FFFD, while bytes that cannot
  // belong together become one each: 0xA0 may not follow 0xED, so the surrogate gives three. The
  // literal "a\xFF" is split from "b" because a hex escape takes in all the hex digits that
  // follow, and b is one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xFF"
       "b",
       "a" + r + "b"},  // a byte that starts nothing
      {"\xE2\x82"
       "x",
       r + "x"},                                 // cut short
      {"\xC0\xAF", r + r},                       // overlong
      {"\xED\xA0\x80", r + r + r},               // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},       // past U+10FFFF
      {"\xE2\x82\xAC\xE2", "\xE2\x82\xAC" + r},  // a whole one, then a cut one at the end
      {"\x80\x80", r + r},                       // continuation bytes alone
  };
  for (const auto& [bad, replaced] : cases) {
    SCOPED_TRACE(replaced);
    Frame a, b;
    a.draw_text(5, 5, bad, font, Color::black);
    b.draw_text(5, 5, replaced, font, Color::black);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(font.measure(bad).advance, font.measure(replaced).advance);
  }
  // Any bytes at all: measured, wrapped and drawn, one line a '\n'.
  std::mt19937 random(7);  // NOLINT(cert-msc51-cpp): the same bytes every run
  // The distribution is over int because the standard does not allow character types there; the
  // value is cast to char below.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < 300; ++n) {
    // Lengths run from 0 to 39, so the empty text comes up too and counts as one line.
    std::string text(static_cast<std::size_t>(n % 40), '\0');
    for (char& c : text) c = static_cast<char>(byte(random));
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    EXPECT_EQ(font.measure(text).lines, lines);
    // Wrapping keeps the breaks at '\n' and can only add more, so the count is a lower bound.
    EXPECT_GE(static_cast<int>(font.wrap(text, 40).size()), lines);
    Frame frame;
    // Nothing is compared here: the drawing only has to return, as an exception would fail the
    // test.
    frame.draw_text(400, 200, text, font, Color::red, Color::black, Align::center);
  }
}

// Equal frames mean that these characters take no width either, since b and c land exactly where
// they do in "abc".
TEST(Text, ControlCharactersDrawNothing) {
  const Font font = Font::load_file(kSans, 16);
  Frame a, b;
  a.draw_text(5, 5, "a\tb\rc\x7F", font, Color::black);
  b.draw_text(5, 5, "abc", font, Color::black);
  EXPECT_TRUE(a == b);
}

TEST(Text, FontsFoundByNameAndKept) {
  const Font sans = Font::load("DejaVu Sans", 18);
  EXPECT_EQ(sans.family(), "DejaVu Sans");
  EXPECT_EQ(sans.style(), "Book");
  EXPECT_EQ(Font::load("DejaVu Sans:bold", 18).style(), "Bold");
  const std::string mono = fc_match_file("monospace");
  ASSERT_FALSE(mono.empty()) << "fc-match (package fontconfig) found nothing for monospace";
  EXPECT_EQ(Font::load("monospace", 18).file().string(), mono);
  // One face per file and size: the name and the path find the one already open.
  EXPECT_EQ(&Font::load_file(sans.file(), 18).face(), &sans.face());
  EXPECT_EQ(&Font::load(std::string(Font::kDefault), 18).face(), &sans.face());
  EXPECT_NE(&Font::load("DejaVu Sans", 19).face(), &sans.face());
}

TEST(Text, FontsThatCannotBeHadAreErrorsNamingThem) {
  const std::filesystem::path folder = testing::TempDir() + "text_test_fonts";
  std::filesystem::create_directories(folder);
  const std::filesystem::path fifo = folder / "font.ttf";
  // A FIFO left by an interrupted run would make mkfifo fail.
  std::filesystem::remove(fifo);
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a loader
  // that simply opened the path would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path not_font = folder / "notes.otf";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // load below.
  std::ofstream(not_font) << "not a font at all";
  struct FailCase {
    std::string name;
    int size;
    std::string message;  // a part of it
  };
  // The two size cases name fonts that other tests load, so only the size can be the reason for
  // the error.
  const std::vector<FailCase> cases = {
      {"No Such Family Anywhere", 18, "\"No Such Family Anywhere\" not found"},
      {"/no/such/folder/font.ttf", 18, "/no/such/folder/font.ttf: cannot open"},
      {fifo.string(), 18, fifo.string() + ": is not a regular file"},
      {folder.string(), 18, folder.string() + ": is a folder"},
      {not_font.string(), 18, not_font.string() + ": not a font file FreeType reads"},
      {"DejaVu Sans", 0, "size of 0 px"},
      {kSans.string(), 1001, "size of 1001 px"},
      {"", 18, "not by \"\""},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    try {
      Font::load(c.name, c.size);
      ADD_FAILURE() << "loaded";
    } catch (const epd75::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // a FIFO does not block
  }
  std::filesystem::remove_all(folder);
}

TEST(Text, ThreadsDrawingOneFontGetItsPixels) {
  // A size no other test opens: the threads find its glyphs and kerning
  // uncached and render them at once.
  constexpr int kSize = 29;
  const std::string text = "Größe 21°C AV To €→Ω ✓";
  const std::u32string code_points = U"Größe 21°C AV To €→Ω ✓";
  Frame expected;
  Reference(kSans, kSize).draw(code_points, 3, 10, [&](int x, int y) { expected.set_pixel(x, y, Color::red); });

  constexpr int kThreads = 8;
  // Both vectors get their full length before any thread starts and each thread writes only its
  // own element, so no lock is needed.
  std::vector<Frame> frames(kThreads);
  std::vector<const void*> faces(kThreads);
  // Holds the threads until all eight have arrived, so that they open the font and render its
  // first glyphs at the same moment.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const Font font = Font::load_file(kSans, kSize);
      faces[static_cast<std::size_t>(t)] = &font.face();
      for (int round = 0; round < 20; ++round) {
        // Wipes the previous round; the comparison after the join therefore sees the last of the
        // 20 rounds.
        frames[static_cast<std::size_t>(t)].fill(Color::white);
        frames[static_cast<std::size_t>(t)].draw_text(3, 10, text, font, Color::red);
      }
    });
  }
  // The frames and faces may be read only after the joins, which make the threads' writes visible
  // here.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(frames[static_cast<std::size_t>(t)] == expected);
    EXPECT_EQ(faces[static_cast<std::size_t>(t)], faces[0]);
  }
}

TEST(Text, DrawsOnAnyPaintCanvas) {
  const Font font = Font::load_file(kSans, 20);
  std::vector<std::uint8_t> buffer(40 * 30 / 8, 0);
  epd75::paint::Canvas canvas(buffer.data(), 40, 30);
  font.draw(canvas, 20, 2, "A°", 255, 0, Align::center);
  std::vector<std::uint8_t> expected(buffer.size(), 0);
  const int left = 20 - font.measure("A°").advance / 2;
  Reference(kSans, 20).draw(U"A°", left, 2, [&](int x, int y) {
    expected[static_cast<std::size_t>(y) * 5 + static_cast<std::size_t>(x / 8)] |=
        static_cast<std::uint8_t>(0x80u >> (x % 8));
  });
  EXPECT_EQ(buffer, expected);
}

}  // namespace

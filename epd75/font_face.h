// A font file opened with FreeType at one pixel size, and the glyphs it
// gives, hinted for 1-bit output and kept as runs of set pixels. The text
// layer's own (text.h): faces are opened through open_face, which keeps
// them for reuse.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace epd75::text_detail {

// Set pixels left..right (inclusive) of one row of a glyph's bitmap.
struct Run {
  int row;
  int left, right;
};

// One glyph at the face's size: its bitmap's place against the pen (the
// bitmap's left column at pen + left, its top row `top` rows above the
// baseline, as FreeType gives them), its set pixels a run at a time, row by
// row, the box those pixels take, and the advance.
struct Glyph {
  unsigned index = 0;  // FreeType's glyph index, for kerning
  int left = 0, top = 0;
  int advance = 0;                                                 // whole pixels the pen moves on
  std::vector<Run> runs;                                           // rows top to bottom, runs left to right
  int ink_left = 0, ink_top = 0, ink_right = -1, ink_bottom = -1;  // in bitmap pixels; empty: right < left
  bool has_ink() const { return ink_right >= ink_left; }
};

// The faces' limits: sizes in pixels.
inline constexpr int kMinFontSize = 1;
inline constexpr int kMaxFontSize = 1000;

// A face at one pixel size. Made and destroyed by one thread; everything
// else may be called from any number of threads at once: the FreeType face
// is used under its own lock, and the glyphs and kerning values it gave are
// kept (never changed or dropped while the face lives) under another.
class FaceSize {
 public:
  // The font in `bytes` (a whole font file, face `index` of it), read from
  // `file`, at `size` pixels an em. Throws epd75::Error naming the file
  // where FreeType cannot open it or it has no such size.
  FaceSize(std::shared_ptr<const std::vector<std::uint8_t>> bytes, int index, int size, std::filesystem::path file);
  ~FaceSize();
  FaceSize(const FaceSize&) = delete;
  FaceSize& operator=(const FaceSize&) = delete;

  int size() const { return size_; }
  int ascent() const { return ascent_; }    // pixels above the baseline
  int descent() const { return descent_; }  // pixels below it
  int line_spacing() const { return line_spacing_; }
  const std::string& family() const { return family_; }
  const std::string& style() const { return style_; }
  const std::filesystem::path& file() const { return file_; }

  // The glyph of code point c: the font's missing-glyph mark where it has
  // none. The reference lives as long as the face.
  const Glyph& glyph(char32_t c) const;
  // Whole pixels added between glyphs a and b (of code points ca and cb)
  // where the font kerns them.
  int kerning(char32_t ca, const Glyph& a, char32_t cb, const Glyph& b) const;

 private:
  struct FreeType;

  Glyph render(char32_t c) const;  // with face_lock_ held
  int kerning_of(unsigned a, unsigned b) const;

  // Code points below this are found without a lock.
  static constexpr char32_t kDirect = 0x300;
  // Kerning between code points below this is kept in a table, found without a lock.
  static constexpr char32_t kKernDirect = 0x80;
  static constexpr std::int32_t kUnknownKerning = std::numeric_limits<std::int32_t>::min();

  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;  // FreeType reads the file from here
  std::filesystem::path file_;
  std::unique_ptr<FreeType> freetype_;
  int size_ = 0, ascent_ = 0, descent_ = 0, line_spacing_ = 0;
  std::string family_, style_;
  bool kerns_ = false;

  mutable std::mutex face_lock_;          // the FreeType library and face
  mutable std::shared_mutex cache_lock_;  // glyphs_ and kerning_
  mutable std::unordered_map<char32_t, std::unique_ptr<const Glyph>> glyphs_;
  mutable std::unordered_map<std::uint64_t, int> kerning_;
  mutable std::array<std::atomic<const Glyph*>, kDirect> direct_{};
  mutable std::array<std::atomic<std::int32_t>, kKernDirect * kKernDirect> direct_kerning_;
};

// The face of font file `file` (face `index` of it) at `size` pixels,
// opened once and shared: a face is kept while anything holds it, and the
// last few opened are kept a while longer. A file changed since (its time
// or size) is read again. Throws epd75::Error naming the file: it cannot be
// read (FIFOs, devices and folders are refused without blocking), FreeType
// does not take it, or it has no such size.
std::shared_ptr<const FaceSize> open_face(const std::filesystem::path& file, int index, int size);

}  // namespace epd75::text_detail

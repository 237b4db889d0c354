#include "epd75/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "epd75/frame.h"
#include "pngio/error.h"
#include "pngio/file_read.h"

namespace epd75::text_detail {
namespace {

// FreeType's 26.6 fixed point to whole pixels, rounded.
int pixels(FT_Pos value) { return static_cast<int>((value + 32) >> 6); }

std::string freetype_error(FT_Error error) {
  const char* text = FT_Error_String(error);  // null where FreeType was built without its messages
  return text != nullptr ? text : "FreeType error " + std::to_string(error);
}

// Whether pixel x of a bitmap row is set: 1-bit rows, most significant bit
// leftmost; grey and colour ones at half coverage or more.
bool pixel_set(const FT_Bitmap& bitmap, const std::uint8_t* row, unsigned x) {
  constexpr unsigned kHalf = 128;
  switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_MONO: return ((row[x / 8] >> (7 - x % 8)) & 1u) != 0;
    case FT_PIXEL_MODE_GRAY: return row[x] >= kHalf;
    case FT_PIXEL_MODE_BGRA: return row[x * 4 + 3] >= kHalf;  // its alpha
    default: return false;
  }
}

// The set pixels of a rendered bitmap as runs, and their box.
void take_runs(const FT_Bitmap& bitmap, Glyph& glyph) {
  const auto stride = static_cast<std::ptrdiff_t>(bitmap.pitch);
  for (unsigned y = 0; y < bitmap.rows; ++y) {
    // A negative pitch: the buffer holds the bottom row first.
    const std::ptrdiff_t at = stride >= 0 ? static_cast<std::ptrdiff_t>(y) * stride
                                          : static_cast<std::ptrdiff_t>(bitmap.rows - 1 - y) * -stride;
    const std::uint8_t* row = bitmap.buffer + at;
    for (unsigned x = 0; x < bitmap.width;) {
      if (!pixel_set(bitmap, row, x)) {
        ++x;
        continue;
      }
      const unsigned left = x;
      while (x < bitmap.width && pixel_set(bitmap, row, x)) ++x;
      const Run run{static_cast<int>(y), static_cast<int>(left), static_cast<int>(x - 1)};
      if (!glyph.has_ink()) {
        glyph.ink_left = run.left, glyph.ink_right = run.right, glyph.ink_top = run.row;
      }
      glyph.ink_left = std::min(glyph.ink_left, run.left);
      glyph.ink_right = std::max(glyph.ink_right, run.right);
      glyph.ink_bottom = run.row;
      glyph.runs.push_back(run);
    }
  }
}

}  // namespace

struct FaceSize::FreeType {
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  FreeType() = default;
  ~FreeType() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;
};

FaceSize::FaceSize(std::shared_ptr<const std::vector<std::uint8_t>> bytes, int index, int size,
                   std::filesystem::path file)
    : bytes_(std::move(bytes)), file_(std::move(file)), freetype_(std::make_unique<FreeType>()), size_(size) {
  const std::string name = "font " + file_.string();
  if (size < kMinFontSize || size > kMaxFontSize) {
    throw Error(name + ": a size of " + std::to_string(size) + " px is outside " + std::to_string(kMinFontSize) + ".." +
                std::to_string(kMaxFontSize));
  }
  // A library of its own: faces of different libraries are used from
  // different threads at once without a shared lock.
  if (const FT_Error error = FT_Init_FreeType(&freetype_->library)) {
    throw Error(name + ": FreeType does not start (" + freetype_error(error) + ")");
  }
  if (const FT_Error error = FT_New_Memory_Face(freetype_->library, bytes_->data(),
                                                static_cast<FT_Long>(bytes_->size()), index, &freetype_->face)) {
    throw Error(name + ": not a font file FreeType reads (" + freetype_error(error) + ")");
  }
  FT_Face face = freetype_->face;
  if (FT_IS_SCALABLE(face)) {
    if (const FT_Error error = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size))) {
      throw Error(name + ": no " + std::to_string(size) + " px size (" + freetype_error(error) + ")");
    }
  } else {
    // A bitmap font: one of the sizes it holds.
    std::string sizes;
    bool selected = false;
    for (FT_Int i = 0; i < face->num_fixed_sizes && !selected; ++i) {
      const int strike = pixels(face->available_sizes[i].y_ppem);
      sizes += (sizes.empty() ? "" : ", ") + std::to_string(strike);
      selected = strike == size && FT_Select_Size(face, i) == 0;
    }
    if (!selected) throw Error(name + ": a bitmap font of " + sizes + " px, not " + std::to_string(size));
  }
  const FT_Size_Metrics& metrics = face->size->metrics;
  ascent_ = pixels(metrics.ascender);
  descent_ = pixels(-metrics.descender);
  line_spacing_ = pixels(metrics.height);
  if (line_spacing_ <= 0) line_spacing_ = ascent_ + descent_;
  family_ = face->family_name != nullptr ? face->family_name : "";
  style_ = face->style_name != nullptr ? face->style_name : "";
  kerns_ = FT_HAS_KERNING(face);
  for (auto& value : direct_kerning_) value.store(kUnknownKerning, std::memory_order_relaxed);
}

FaceSize::~FaceSize() = default;

Glyph FaceSize::render(char32_t c) const {
  FT_Face face = freetype_->face;
  Glyph glyph;
  glyph.index = FT_Get_Char_Index(face, c);
  // Hinted for 1-bit output, then rendered 1-bit: no grey to threshold
  // (but for a font's own grey or colour bitmaps).
  if (FT_Load_Glyph(face, glyph.index, FT_LOAD_TARGET_MONO) != 0) return glyph;  // nothing to draw, no advance
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return glyph;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.advance = pixels(slot->advance.x);
  take_runs(slot->bitmap, glyph);
  return glyph;
}

const Glyph& FaceSize::glyph(char32_t c) const {
  if (c < kDirect) {
    if (const Glyph* known = direct_[c].load(std::memory_order_acquire)) return *known;
  }
  {
    const std::shared_lock lock(cache_lock_);
    if (const auto found = glyphs_.find(c); found != glyphs_.end()) return *found->second;
  }
  auto made = [&] {
    const std::lock_guard lock(face_lock_);
    return std::make_unique<const Glyph>(render(c));
  }();
  const std::unique_lock lock(cache_lock_);
  // Another thread may have made it meanwhile: the first one stays.
  const Glyph* kept = glyphs_.try_emplace(c, std::move(made)).first->second.get();
  if (c < kDirect) direct_[c].store(kept, std::memory_order_release);
  return *kept;
}

int FaceSize::kerning_of(unsigned a, unsigned b) const {
  const std::lock_guard lock(face_lock_);
  FT_Vector delta{};
  if (FT_Get_Kerning(freetype_->face, a, b, FT_KERNING_DEFAULT, &delta) != 0) return 0;
  return pixels(delta.x);
}

int FaceSize::kerning(char32_t ca, const Glyph& a, char32_t cb, const Glyph& b) const {
  if (!kerns_) return 0;
  if (ca < kKernDirect && cb < kKernDirect) {
    // Every thread finds the same value: a plain store is enough.
    auto& slot = direct_kerning_[ca * kKernDirect + cb];
    std::int32_t value = slot.load(std::memory_order_relaxed);
    if (value == kUnknownKerning) {
      value = kerning_of(a.index, b.index);
      slot.store(value, std::memory_order_relaxed);
    }
    return value;
  }
  const std::uint64_t pair = (std::uint64_t{a.index} << 32) | b.index;
  {
    const std::shared_lock lock(cache_lock_);
    if (const auto found = kerning_.find(pair); found != kerning_.end()) return found->second;
  }
  const int value = kerning_of(a.index, b.index);
  const std::unique_lock lock(cache_lock_);
  kerning_.try_emplace(pair, value);
  return value;
}

namespace {

// The faces opened so far, by file (as its canonical path, its time and
// size) and size; and the files' bytes, shared by their sizes.
class Faces {
 public:
  std::shared_ptr<const FaceSize> open(const std::filesystem::path& file, int index, int size) {
    const std::optional<FileKey> file_key = key_of(file);
    const std::lock_guard lock(lock_);
    if (file_key) {
      if (auto face = faces_[{*file_key, index, size}].lock()) return face;
    }
    std::shared_ptr<const std::vector<std::uint8_t>> contents = file_key ? files_[*file_key].lock() : nullptr;
    if (!contents) contents = read(file);
    auto face = std::make_shared<const FaceSize>(contents, index, size, file);
    if (file_key) {
      forget_unused();
      files_[*file_key] = contents;
      faces_[{*file_key, index, size}] = face;
      recent_.push_back(face);
      if (recent_.size() > kRecent) recent_.pop_front();
    }
    return face;
  }

 private:
  using FileKey = std::tuple<std::string, std::filesystem::file_time_type::rep, std::uintmax_t>;
  using FaceKey = std::tuple<FileKey, int, int>;
  // Faces kept after their last user lets go: a program that loads its
  // fonts anew for each screen finds them still open.
  static constexpr std::size_t kRecent = 8;

  // The file as its canonical path, its time and size; none where it
  // cannot be looked at (reading it then says why).
  static std::optional<FileKey> key_of(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path name = std::filesystem::weakly_canonical(file, error);
    if (error) return std::nullopt;
    const auto time = std::filesystem::last_write_time(name, error);
    if (error) return std::nullopt;
    const std::uintmax_t bytes = std::filesystem::file_size(name, error);
    if (error) return std::nullopt;
    return FileKey{name.string(), time.time_since_epoch().count(), bytes};
  }

  static std::shared_ptr<const std::vector<std::uint8_t>> read(const std::filesystem::path& file) {
    try {
      return std::make_shared<const std::vector<std::uint8_t>>(epd75::png::read_file(file));
    } catch (const epd75::png::Error& e) {
      throw Error(std::string("font ") + e.what());
    }
  }

  void forget_unused() {
    std::erase_if(faces_, [](const auto& entry) { return entry.second.expired(); });
    std::erase_if(files_, [](const auto& entry) { return entry.second.expired(); });
  }

  std::mutex lock_;
  std::map<FaceKey, std::weak_ptr<const FaceSize>> faces_;
  std::map<FileKey, std::weak_ptr<const std::vector<std::uint8_t>>> files_;
  std::deque<std::shared_ptr<const FaceSize>> recent_;
};

}  // namespace

std::shared_ptr<const FaceSize> open_face(const std::filesystem::path& file, int index, int size) {
  static Faces faces;
  return faces.open(file, index, size);
}

}  // namespace epd75::text_detail

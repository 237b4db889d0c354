#include "epd75/exif_orientation.h"

#include <array>
#include <cstring>
#include <utility>

namespace epd75 {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kEntryBytes = 12;
constexpr std::array<std::uint8_t, 6> kExif = {'E', 'x', 'i', 'f', 0, 0};

// The TIFF structure after "Exif\0\0", read in its own byte order; every
// read is checked against its end.
class Tiff {
 public:
  explicit Tiff(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool valid() const {
    return bytes_.size() >= 8 && (big_endian() || (bytes_[0] == 'I' && bytes_[1] == 'I')) && u16(2) == 42;
  }
  bool fits(std::size_t at, std::size_t size) const { return at <= bytes_.size() && size <= bytes_.size() - at; }
  std::uint16_t u16(std::size_t at) const {
    const unsigned a = bytes_[at], b = bytes_[at + 1];
    return static_cast<std::uint16_t>(big_endian() ? a << 8 | b : b << 8 | a);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t high = u16(big_endian() ? at : at + 2), low = u16(big_endian() ? at + 2 : at);
    return high << 16 | low;
  }

 private:
  bool big_endian() const { return bytes_[0] == 'M' && bytes_[1] == 'M'; }
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

bool is_exif(std::span<const std::uint8_t> app1) {
  return app1.size() >= kExif.size() && std::memcmp(app1.data(), kExif.data(), kExif.size()) == 0;
}

int exif_orientation(std::span<const std::uint8_t> app1) {
  if (!is_exif(app1)) return 1;
  const Tiff tiff(app1.subspan(kExif.size()));
  if (!tiff.valid()) return 1;
  const std::size_t ifd = tiff.u32(4);  // the first image's directory
  if (!tiff.fits(ifd, 2)) return 1;
  const std::size_t entries = tiff.u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = ifd + 2 + i * kEntryBytes;
    if (!tiff.fits(at, kEntryBytes)) return 1;
    if (tiff.u16(at) != kOrientationTag) continue;
    if (tiff.u16(at + 2) != kShortType || tiff.u32(at + 4) != 1) return 1;
    const int value = tiff.u16(at + 8);  // a single short sits at the start of the value field
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

Orientation Orientation::from_exif(int orientation) {
  // Indexed by the orientation: as stored, mirrored left to right, turned
  // half round, mirrored top to bottom, transposed, stored a quarter turn
  // anticlockwise (shown turned clockwise), transposed across the other
  // diagonal, stored a quarter turn clockwise.
  static constexpr std::array<Orientation, 9> kExifOrientations{{
      {},
      {},
      {false, true, false},
      {false, true, true},
      {false, false, true},
      {true, false, false},
      {true, true, false},
      {true, true, true},
      {true, false, true},
  }};
  return orientation >= 1 && orientation <= 8 ? kExifOrientations[static_cast<std::size_t>(orientation)]
                                              : Orientation{};
}

Orientation Orientation::clockwise(int degrees) {
  switch (degrees) {
    case 90: return {true, true, false};
    case 180: return {false, true, true};
    case 270: return {true, false, true};
    default: return {};
  }
}

namespace {

// The eight orientations; a composition is the one that moves the corners
// of a picture that is not square as the two steps do.
constexpr std::array<Orientation, 8> all_orientations() {
  std::array<Orientation, 8> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = {(i & 4) != 0, (i & 2) != 0, (i & 1) != 0};
  return all;
}

bool moves_like(const Orientation& candidate, const Orientation& first, const Orientation& second) {
  constexpr int kW = 2, kH = 3;
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}}) {
    const Orientation::Point a = first.map(x, y, kW, kH);
    const int w = first.transpose ? kH : kW, h = first.transpose ? kW : kH;
    const Orientation::Point b = second.map(a.x, a.y, w, h);
    const Orientation::Point c = candidate.map(x, y, kW, kH);
    if (b.x != c.x || b.y != c.y) return false;
  }
  return true;
}

}  // namespace

Orientation Orientation::then(const Orientation& next) const {
  for (const Orientation& o : all_orientations())
    if (moves_like(o, *this, next)) return o;
  return {};  // not reached: the eight form a group
}

Orientation Orientation::inverse() const {
  for (const Orientation& o : all_orientations())
    if (then(o) == Orientation{}) return o;
  return {};  // not reached
}

}  // namespace epd75

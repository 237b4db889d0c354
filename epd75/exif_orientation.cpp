#include "epd75/exif_orientation.h"

#include <array>
#include <cstring>

namespace epd75 {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kEntryBytes = 12;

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

int exif_orientation(std::span<const std::uint8_t> app1) {
  static constexpr std::array<std::uint8_t, 6> kExif = {'E', 'x', 'i', 'f', 0, 0};
  if (app1.size() < kExif.size() || std::memcmp(app1.data(), kExif.data(), kExif.size()) != 0) return 1;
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

OrientedPlacement oriented_placement(int orientation, int width, int height) {
  const bool turned = orientation >= 5;  // 5 to 8 swap the sides
  const std::ptrdiff_t w = turned ? height : width, h = turned ? width : height;
  const std::ptrdiff_t last_row = (h - 1) * w, last = h * w - 1;
  struct Steps {
    std::ptrdiff_t first, x, y;
  };
  Steps s{0, 1, w};  // 1: as stored
  switch (orientation) {
    case 2: s = {w - 1, -1, w}; break;     // mirrored left to right
    case 3: s = {last, -1, -w}; break;     // turned half round
    case 4: s = {last_row, 1, -w}; break;  // mirrored top to bottom
    case 5: s = {0, w, 1}; break;          // transposed
    case 6: s = {w - 1, w, -1}; break;     // stored a quarter turn anticlockwise: turned clockwise
    case 7: s = {last, -w, -1}; break;     // transposed across the other diagonal
    case 8: s = {last_row, -w, 1}; break;  // stored a quarter turn clockwise: turned anticlockwise
    default: break;
  }
  return {static_cast<int>(w), static_cast<int>(h), s.first, s.x, s.y};
}

}  // namespace epd75

// Inside the picture import: the bytes a decoder reads, and how it hands
// its rows on, a row at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "epd75/exif_orientation.h"
#include "pngio/file_read.h"

namespace epd75 {

// A picture's bytes, in memory or read from a regular file a piece at a time.
class PictureInput {
 public:
  PictureInput(std::span<const std::uint8_t> bytes, std::string name);
  explicit PictureInput(const std::filesystem::path& path);  // throws Error: see epd75::png::FileReader

  const std::string& name() const { return name_; }
  // The first bytes (up to 16), by which formats are told apart; read()
  // still starts at the beginning.
  std::span<const std::uint8_t> start() const { return {data_ + at_, std::min<std::size_t>(end_ - at_, 16)}; }
  // Fills `into` from where the reading is; fewer bytes only at the end.
  std::size_t read(std::span<std::uint8_t> into);
  // The rest, whole.
  std::vector<std::uint8_t> read_rest();

 private:
  void refill();
  std::string name_;
  std::unique_ptr<epd75::png::FileReader> file_;  // none: the bytes are in memory
  std::vector<std::uint8_t> buffer_;              // a file's bytes, a piece at a time
  const std::uint8_t* data_ = nullptr;            // the bytes in memory, or buffer_
  std::size_t at_ = 0, end_ = 0;
};

// Where a decoder puts its rows.
class RowTarget {
 public:
  virtual ~RowTarget() = default;
  // The stored size and the orientation that shows the picture upright,
  // before any pixel is decoded; returns the least scale (up to 1) at which
  // the rows are still as large as what is made of them. Throws to refuse.
  virtual double scale_for(int width, int height, const Orientation& upright) = 0;
  // The rows to come: the stored size at the scale the decoder chose (at
  // least the one asked for), and whether any pixel may be transparent.
  virtual void begin(int width, int height, bool opaque) = 0;
  // Each row, top to bottom as stored: width pixels of RGBA.
  virtual void row(const std::uint8_t* rgba) = 0;
};

// The decoder the first bytes name: JPEG (picture_jpeg.h), PNG (pngio) or
// WebP (picture_webp.h). Throws Error naming the input for anything none of
// them reads.
void decode_any(PictureInput& input, RowTarget& target);

}  // namespace epd75

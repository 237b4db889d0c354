// Files read for their contents: regular files only, opened without
// blocking, with a cap on their size. A FIFO, a device such as /dev/zero or
// a folder given as input fails at once with its name, and a FIFO without a
// writer cannot hold the caller up in open().
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace epd75::png {

// Larger files are refused without being read.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

// A regular file open for reading, a piece at a time. The file is opened
// with O_NONBLOCK, checked with fstat, and only then read. Throws
// epd75::png::Error naming the file: cannot open, a folder, not a regular file,
// more than max_bytes.
class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& path, std::size_t max_bytes = kMaxFileBytes);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Fills `into` from the file; fewer bytes only at its end (0 there).
  // Throws Error on a read error, or once more than max_bytes were read
  // (a file that grows while it is read).
  std::size_t read(std::span<std::uint8_t> into);
  // The size fstat gave when the file was opened.
  std::size_t size() const { return size_; }
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::size_t size_ = 0;
  std::size_t max_bytes_;
  std::size_t read_ = 0;
  std::string name_;
};

// Called with the file's first bytes (up to 16, fewer only for a shorter
// file) before the rest is read; throws to refuse the file.
using StartCheck = std::function<void(std::span<const std::uint8_t> start)>;

// The whole file through FileReader (the same refusals).
std::vector<std::uint8_t> read_file(const std::filesystem::path& path, const StartCheck& check_start = {},
                                    std::size_t max_bytes = kMaxFileBytes);

}  // namespace epd75::png

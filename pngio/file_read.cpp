/*
 * Reads regular files under a size cap and reports each failure as an Error that begins with the
 * file's name. FileReader does its checks on the open descriptor, so what was checked is what is
 * read, and it counts the bytes as they come in case the file grows. read_file builds on it: it
 * reads the first 16 bytes, lets the caller refuse them, and only then reads the rest.
 */
#include "pngio/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "pngio/error.h"

namespace epd75::png {
namespace {

constexpr std::size_t kStartBytes = 16;

[[noreturn]] void fail(const std::string& name, const std::string& what) { throw Error(name + ": " + what); }

// The shift rounds down to whole MiB: 256 << 20 bytes reads as "256 MiB".
std::string larger_than(std::size_t max_bytes) { return "is larger than " + std::to_string(max_bytes >> 20) + " MiB"; }

}  // namespace

FileReader::FileReader(const std::filesystem::path& path, std::size_t max_bytes)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)),
      max_bytes_(max_bytes),
      name_(path.string()) {
  if (fd_ < 0) fail(name_, std::string("cannot open (") + std::strerror(errno) + ")");
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    // Saved first, because close may change errno. The close is by hand here and below: a
    // constructor that throws does not run the destructor.
    const int error = errno;
    ::close(fd_);
    fail(name_, std::string("cannot read (") + std::strerror(error) + ")");
  }
  std::string refusal;
  if (S_ISDIR(st.st_mode)) {
    refusal = "is a folder, not a file";
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "is not a regular file (a FIFO, socket or device)";
  } else if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    refusal = larger_than(max_bytes);
  }
  if (!refusal.empty()) {
    ::close(fd_);
    fail(name_, refusal);
  }
  size_ = static_cast<std::size_t>(st.st_size);
}

FileReader::~FileReader() { ::close(fd_); }

std::size_t FileReader::read(std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::read(fd_, into.data() + got, into.size() - got);
    // A signal came before any byte was read; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(name_, std::string("cannot read (") + std::strerror(errno) + ")");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  read_ += got;
  // Counted over all calls, so a file read in pieces meets the same cap.
  if (read_ > max_bytes_) fail(name_, larger_than(max_bytes_));
  return got;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path, const StartCheck& check_start,
                                    std::size_t max_bytes) {
  FileReader file(path, max_bytes);
  std::vector<std::uint8_t> bytes(kStartBytes);
  bytes.resize(file.read(bytes));
  if (check_start) check_start(bytes);
  // A short first read means the end was reached.
  if (bytes.size() < kStartBytes) return bytes;
  // The size fstat gave, and one more byte to see the end (or growth).
  std::size_t want = std::max(file.size(), kStartBytes) + 1;
  for (;;) {
    const std::size_t had = bytes.size();
    // A 100-byte file gives a target of 101; 84 more bytes arrive, 100 is less than 101, and the
    // file is complete. The limit of max_bytes + 1 lets a growing file pass the cap by one byte,
    // at which FileReader::read throws, so the loop cannot run on.
    const std::size_t target = std::min(std::max(want, had * 2), max_bytes + 1);
    bytes.resize(target);
    bytes.resize(had + file.read(std::span(bytes).subspan(had)));
    if (bytes.size() < target) return bytes;
    want = target * 2;
  }
}

}  // namespace epd75::png

#include "pngio/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "pngio/error.h"

namespace epd_png {
namespace {

constexpr std::size_t kStartBytes = 16;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
  throw Error(path.string() + ": " + what);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until `want` bytes are in or the file ends; false at the end.
bool read_up_to(int fd, std::vector<std::uint8_t>& out, std::size_t want, const std::filesystem::path& path) {
  while (out.size() < want) {
    const std::size_t had = out.size();
    out.resize(want);
    const ssize_t n = ::read(fd, out.data() + had, want - had);
    if (n < 0 && errno == EINTR) {
      out.resize(had);
      continue;
    }
    if (n < 0) {
      const int error = errno;
      fail(path, std::string("cannot read (") + std::strerror(error) + ")");
    }
    out.resize(had + static_cast<std::size_t>(n));
    if (n == 0) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::filesystem::path& path, const StartCheck& check_start,
                                    std::size_t max_bytes) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) fail(path, std::string("cannot open (") + std::strerror(errno) + ")");
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) fail(path, std::string("cannot read (") + std::strerror(errno) + ")");
  if (S_ISDIR(st.st_mode)) fail(path, "is a folder, not a file");
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    fail(path, "is larger than " + std::to_string(max_bytes >> 20) + " MiB");
  }
  std::vector<std::uint8_t> bytes;
  bool more = read_up_to(fd.get(), bytes, kStartBytes, path);
  if (check_start) check_start(bytes);
  std::size_t want = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{1} << 16;
  while (more) {
    want = std::min(std::max(want, bytes.size() * 2), max_bytes + 1);
    more = read_up_to(fd.get(), bytes, want, path);
    if (bytes.size() > max_bytes) fail(path, "is larger than " + std::to_string(max_bytes >> 20) + " MiB");
  }
  return bytes;
}

}  // namespace epd_png

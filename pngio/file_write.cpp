/*
 * Writes a file by one of two routes and clears up temporaries that were left behind.
 * write_file_atomic resolves symlinks, then looks at what is there: a missing file or a regular
 * one with a single name goes through replace, other non-folders through write_in_place. replace
 * fills a temporary and renames it only after every earlier step has succeeded, so until then the
 * old contents stay untouched. Errors name the path the caller gave, not the resolved target. The
 * temporary's mark and letter count are shared by replace and is_temporary_name, which must agree
 * on them.
 */
#include "pngio/file_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "pngio/error.h"

namespace epd_png {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryLetters = 6;  // mkstemp's XXXXXX
constexpr int kMaxLinkHops = 40;              // as the kernel's own limit

[[noreturn]] void fail(const fs::path& path, const std::string& what, int error) {
  throw Error(path.string() + ": " + what + " (" + std::strerror(error) + ")");
}

// SIGINT and SIGTERM wait while this lives; they arrive once it is gone.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    // Only the calling thread's mask changes. The old mask is kept so that signals blocked before
    // stay blocked afterwards.
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~HoldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t previous_{};
};

// The file a chain of symlinks ends at (the path itself when it is none).
fs::path follow_links(const fs::path& path) {
  fs::path at = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    // A path that does not exist ends the chain too, so writing through a dangling link creates
    // the file it names.
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) fail(path, "cannot read the link", ec.value());
    // A relative link counts from the link's own folder: /a/b pointing to c becomes /a/c.
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  fail(path, "cannot write", ELOOP);
}

// Tries /proc first because the umask belongs to the whole process: setting it, even briefly,
// affects files other threads create. The value is octal, so "0022" gives 022.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  const mode_t mask = umask(022);  // no /proc: read it by setting it, then put it back
  umask(mask);
  return mask;
}

void write_all(int fd, std::span<const std::uint8_t> bytes, const fs::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path, "cannot write", errno);
    done += static_cast<std::size_t>(n);
  }
}

// Opens an existing file as it is and writes the bytes over its contents.
void write_in_place(const fs::path& target, std::span<const std::uint8_t> bytes, const fs::path& shown) {
  // Without O_CREAT the target must already exist, and O_TRUNC empties a regular file before the
  // first byte is written.
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail(shown, "cannot write", errno);
  try {
    write_all(fd, bytes, shown);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) fail(shown, "cannot write", errno);
}

// The temporary beside the target, then the rename over it.
void replace(const fs::path& target, const std::optional<struct stat>& old, std::span<const std::uint8_t> bytes,
             const fs::path& shown) {
  // Declared first and so destroyed last: the signals stay held until the temporary has been
  // renamed or removed.
  const HoldSignals hold;
  std::string name = target.string();
  name += kTemporaryMark;
  name.append(kTemporaryLetters, 'X');
  std::vector<char> temporary(name.begin(), name.end());
  temporary.push_back('\0');
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail(shown, "cannot create a temporary file beside it", errno);
  // Takes the error as an argument because unlink may change errno. It does not return, and fd
  // must be closed before the call.
  const auto give_up = [&](int error) {
    ::unlink(temporary.data());
    fail(shown, "cannot write", error);
  };
  // mkostemp creates the file with mode 0600, so the final mode has to be set explicitly. A new
  // file under umask 022 gets 0644.
  const mode_t mode = old ? (old->st_mode & 07777) : (0666 & ~current_umask());
  // The owner goes before the mode, since a change of owner can clear the set-user-ID and
  // set-group-ID bits that fchmod then restores.
  if (old && (old->st_uid != geteuid() || old->st_gid != getegid())) {
    (void)!fchown(fd, old->st_uid, old->st_gid);  // allowed for root (and for a group one belongs to)
  }
  if (fchmod(fd, mode) != 0) {
    const int error = errno;
    ::close(fd);
    give_up(error);
  }
  try {
    write_all(fd, bytes, shown);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.data());
    throw;
  }
  // close can report a write error that came late, so it is checked before the rename gives up the
  // old file.
  if (::close(fd) != 0) give_up(errno);
  if (std::rename(temporary.data(), target.c_str()) != 0) give_up(errno);
}

}  // namespace

void write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) throw Error("cannot write a file with an empty name");
  const fs::path target = follow_links(path);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    // Only a missing file counts as new; any other failure, such as a folder that may not be
    // searched, is reported.
    if (errno != ENOENT) fail(path, "cannot write", errno);
    replace(target, std::nullopt, bytes, path);
  } else if (S_ISDIR(st.st_mode)) {
    fail(path, "cannot write", EISDIR);
  } else if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
    write_in_place(target, bytes, path);
  } else {
    replace(target, st, bytes, path);
  }
}

void write_file_atomic(const fs::path& path, const std::string& text) {
  write_file_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool is_temporary_name(const std::string& file_name) {
  const std::size_t tail = kTemporaryMark.size() + kTemporaryLetters;
  // Something must stand before the mark. The tail is 5 + 6 = 11 characters, so in
  // "a.png.tmp-Ab12Cd" the mark starts at 5.
  if (file_name.size() <= tail) return false;
  const std::size_t mark = file_name.size() - tail;
  if (file_name.compare(mark, kTemporaryMark.size(), kTemporaryMark) != 0) return false;
  for (std::size_t i = mark + kTemporaryMark.size(); i < file_name.size(); ++i) {
    const char c = file_name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
}

// Goes by name and type alone, so the temporary of a write still in progress matches too; call it
// while nothing is writing to the folder.
std::size_t remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (const fs::directory_entry& entry : it) {
    if (!is_temporary_name(entry.path().filename().string())) continue;
    // Looks at the entry itself, not at what a link points to; folders with a matching name are
    // left alone.
    const fs::file_status s = entry.symlink_status(ec);
    if (ec || !(fs::is_regular_file(s) || fs::is_symlink(s))) continue;
    if (fs::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

}  // namespace epd_png

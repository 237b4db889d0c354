/*
 * Writes files by filling a temporary in the target's folder and renaming it over the target, so a
 * reader sees the old contents or the new. write_file_atomic resolves symlinks, looks at what the
 * target is, and picks either this replacement or, for special files and files with several hard
 * links, a write in place. replace_at does the replacement relative to an open folder and reports
 * an errno, which the path-based callers turn into an Error. The names it gives temporaries are
 * the ones remove_stale_temporaries later recognises.
 */
#include "pngio/file_write.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "pngio/error.h"

namespace epd75::png {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryLetters = 6;  // mkstemp's XXXXXX
constexpr int kTemporaryAttempts = 64;        // names tried before giving up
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
    // The mask belongs to the calling thread. The earlier one is kept and put back, so a signal
    // the caller had already blocked stays blocked afterwards.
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
    // A path that cannot be examined is returned too, a missing one included: a link to a file not
    // there yet thus leads to that file being created, with the link kept.
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) fail(path, "cannot read the link", ec.value());
    // A relative link counts from the folder the link is in, not from the working folder:
    // /a/b/link holding ../c becomes /a/b/../c.
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  // Links that point at each other end here instead of going round forever.
  fail(path, "cannot write", ELOOP);
}

// Six letters or digits for a temporary's name, from a generator of this
// thread's own.
std::string temporary_letters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::uint64_t state =
      (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ static_cast<std::uint64_t>(::getpid());
  std::string letters;
  for (std::size_t i = 0; i < kTemporaryLetters; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so the upper ones are used. The
    // - 1 leaves out the literal's closing NUL, which gives 62 characters.
    letters += kLetters[(state >> 33) % (sizeof kLetters - 1)];
  }
  return letters;
}

// All of `bytes` through `put` (a write or a send), on after EINTR.
template <typename Put>
bool put_all(std::span<const std::uint8_t> bytes, Put put) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = put(bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // No progress and no error would loop forever, so it counts as a failure, with an errno set
    // for the caller to report.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Opens an existing file as it is and writes the bytes over its contents.
void write_in_place(const fs::path& target, std::span<const std::uint8_t> bytes, const fs::path& shown) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail(shown, "cannot write", errno);
  // The write's errno is taken before close can change it. A failed close counts only if the write
  // went well, since a delayed write error may first show there.
  const int error = write_all(fd, bytes) ? 0 : errno;
  if (::close(fd) != 0 && error == 0) fail(shown, "cannot write", errno);
  if (error != 0) fail(shown, "cannot write", error);
}

// The temporary beside the target, then the rename over it, in the
// target's folder as the path names it.
void replace(const fs::path& target, const struct stat* old, std::span<const std::uint8_t> bytes,
             const fs::path& shown) {
  // A bare name such as out.png has an empty parent path, which open would refuse.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail(shown, "cannot write", errno);
  const Replaced replaced = replace_at(dir, target.filename().string(), bytes, old);
  ::close(dir);
  if (replaced.error != 0)
    fail(shown, replaced.no_temporary ? "cannot create a temporary file beside it" : "cannot write", replaced.error);
}

}  // namespace

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  return put_all(bytes, [fd](const std::uint8_t* p, std::size_t n) { return ::write(fd, p, n); });
}

bool send_all(int fd, std::span<const std::uint8_t> bytes) {
  return put_all(bytes, [fd](const std::uint8_t* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

Replaced replace_at(int dir, const std::string& name, std::span<const std::uint8_t> bytes, const struct stat* keep) {
  // Declared first and so destroyed last: a held signal arrives only after the temporary has been
  // renamed or removed.
  const HoldSignals hold;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
    temporary = name;
    temporary += kTemporaryMark;
    temporary += temporary_letters();
    fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try; a missing permission or a full disk would
    // fail for the next name as well.
    if (fd < 0 && errno != EEXIST) return {errno, true};
  }
  if (fd < 0) return {EEXIST, true};
  int error = 0;
  if (keep != nullptr) {
    // The owner goes before the mode because a change of owner can clear the set-user-ID and
    // set-group-ID bits. Its failure is ignored, and the file then keeps the writer's owner.
    if (keep->st_uid != geteuid() || keep->st_gid != getegid())
      (void)!fchown(fd, keep->st_uid, keep->st_gid);  // allowed for root (and for a group one belongs to)
    // The mask drops the file type from st_mode: 0100644 becomes 0644. Unlike the mode given to
    // openat, this one is not reduced by the umask.
    if (fchmod(fd, keep->st_mode & 07777) != 0) error = errno;
  }
  if (error == 0 && !write_all(fd, bytes)) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  // Reached only when the write and the close both succeeded, so an incomplete file never takes
  // the name. Both names are relative to the same folder, which keeps the rename within one file
  // system.
  if (error == 0 && ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) error = errno;
  if (error != 0) ::unlinkat(dir, temporary.c_str(), 0);
  return {error, false};
}

void write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) throw Error("cannot write a file with an empty name");
  const fs::path target = follow_links(path);
  struct stat st {};
  // Only ENOENT means a new file. Any other failure leaves unknown what is there, so nothing is
  // written.
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) fail(path, "cannot write", errno);
    replace(target, nullptr, bytes, path);
  } else if (S_ISDIR(st.st_mode)) {
    fail(path, "cannot write", EISDIR);
  } else if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
    // A rename would put a regular file in a device's place, or part this name from its other hard
    // links.
    write_in_place(target, bytes, path);
  } else {
    replace(target, &st, bytes, path);
  }
}

void write_file_atomic(const fs::path& path, const std::string& text) {
  write_file_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool is_temporary_name(const std::string& file_name) {
  const std::size_t tail = kTemporaryMark.size() + kTemporaryLetters;
  // The tail is 5 + 6 = 11 characters. For a.tmp-Ab3xYz, 12 long, the mark starts at 1; the tail
  // alone, with no name before it, is not accepted.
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

std::size_t remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (const fs::directory_entry& entry : it) {
    if (!is_temporary_name(entry.path().filename().string())) continue;
    // Looks at the entry itself, not through a link: a matching symlink is removed and its target
    // left alone, and a folder with such a name is skipped. Age is not considered, so the
    // temporary of a write still under way matches too.
    const fs::file_status s = entry.symlink_status(ec);
    if (ec || !(fs::is_regular_file(s) || fs::is_symlink(s))) continue;
    if (fs::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

}  // namespace epd75::png

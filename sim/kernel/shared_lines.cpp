#include "sim/kernel/shared_lines.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "sim/kernel/scenario.h"

namespace epd75::kernel {

// One line of one process. The same layout on every processor the
// emulator runs on: an arm program under qemu-user and this machine's
// gpioinfo share the file.
struct SharedLines::Entry {
  std::int32_t chip;
  std::uint32_t offset;
  std::int32_t pid;
  std::uint32_t unused;  // keeps `start` at the same place on 32-bit processors
  std::uint64_t start;   // the process's start, in clock ticks since boot (/proc/PID/stat)
  std::uint64_t flags;
  char consumer[32];  // the kernel's GPIO_MAX_NAME_SIZE, with its NUL
};
static_assert(sizeof(SharedLines::Entry) == 64);

namespace {

// The shared file of this Pi: the folder's file for the scenario, or empty
// without a folder (or without a valid scenario: the device opens report it).
const std::string& shared_file() {
  static const std::string& path = *new std::string([] {
    const char* folder = std::getenv(kSharedFolderVariable);
    if (folder == nullptr || folder[0] == '\0') return std::string();
    const ParsedScenario parsed = scenario_from_environment();
    if (!parsed.value) return std::string();
    return std::string(folder) + "/lines-" + parsed.value->names();
  }());
  return path;
}

int open_shared_file(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// A process's start time, as its /proc/PID/stat gives it, while it lives;
// std::nullopt once it is gone or a zombie (a zombie holds no fds).
std::optional<std::uint64_t> live_start(int pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  // "pid (name) state ppid ...": the state is field 3, the start time field 22.
  const char* end = std::strrchr(text, ')');
  if (end == nullptr || end[1] != ' ') return std::nullopt;
  const char* field = end + 2;
  if (*field == 'Z' || *field == 'X' || *field == 'x') return std::nullopt;
  for (int i = 3; i < 22 && field != nullptr; ++i) {
    field = std::strchr(field, ' ');
    if (field != nullptr) ++field;
  }
  if (field == nullptr) return std::nullopt;
  return std::strtoull(field, nullptr, 10);
}

std::uint64_t own_start() {
  static const std::uint64_t start = live_start(getpid()).value_or(0);
  return start;
}

// How far a start time may be from the one recorded: qemu-user gives its
// guest a /proc/self/stat of its own, a few ticks off the kernel's. A pid
// used again within a second of its last process's start is not met.
std::uint64_t start_slack() {
  static const std::uint64_t slack = static_cast<std::uint64_t>(std::max(1L, sysconf(_SC_CLK_TCK)));
  return slack;
}

}  // namespace

SharedLines::SharedLines(Access access) : change_(access == Access::change), pid_(getpid()) {
  const std::string& path = shared_file();
  if (path.empty()) return;
  fd_ = open_shared_file(path);
  if (fd_ < 0) return;
  if (flock(fd_, change_ ? LOCK_EX : LOCK_SH) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0 || st.st_size <= 0) return;
  entries_.resize(static_cast<std::size_t>(st.st_size) / sizeof(Entry));
  const auto bytes = static_cast<ssize_t>(entries_.size() * sizeof(Entry));
  if (pread(fd_, entries_.data(), static_cast<std::size_t>(bytes), 0) != bytes) {
    entries_.clear();
    return;
  }
  // The entries of processes that are gone count for nothing.
  std::map<int, bool> alive;
  const auto lives = [&](const Entry& e) {
    const auto [it, made] = alive.try_emplace(e.pid, false);
    if (made) {
      const auto start = live_start(e.pid);
      it->second = start && (e.start == 0 || (*start > e.start ? *start - e.start : e.start - *start) <= start_slack());
    }
    return it->second;
  };
  const std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const Entry& e) { return !lives(e); });
  changed_ = entries_.size() != before;
}

SharedLines::~SharedLines() {
  if (fd_ < 0) return;
  if (change_ && changed_) {
    const std::size_t bytes = entries_.size() * sizeof(Entry);
    if (pwrite(fd_, entries_.data(), bytes, 0) == static_cast<ssize_t>(bytes))
      (void)ftruncate(fd_, static_cast<off_t>(bytes));
  }
  close(fd_);  // and the lock with it
}

std::optional<OtherHolder> SharedLines::other_holder(int chip, std::uint32_t offset) const {
  for (const Entry& e : entries_)
    if (e.chip == chip && e.offset == offset && e.pid != pid_)
      return OtherHolder{e.flags, std::string(e.consumer, strnlen(e.consumer, sizeof e.consumer))};
  return std::nullopt;
}

void SharedLines::hold(int chip, std::uint32_t offset, std::uint64_t flags, const std::string& consumer) {
  release(chip, offset);
  Entry e{chip, offset, pid_, 0, own_start(), flags, {}};
  std::snprintf(e.consumer, sizeof e.consumer, "%s", consumer.c_str());
  entries_.push_back(e);
  changed_ = true;
}

void SharedLines::release(int chip, std::uint32_t offset) {
  const std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const Entry& e) { return e.chip == chip && e.offset == offset && e.pid == pid_; });
  changed_ |= entries_.size() != before;
}

std::string shared_lines_problem() {
  const char* folder = std::getenv(kSharedFolderVariable);
  if (folder == nullptr || folder[0] == '\0') return {};
  const std::string name = std::string(kSharedFolderVariable) + ": ";
  if (folder[0] != '/') return name + "\"" + folder + "\" is not an absolute path";
  const std::string& path = shared_file();
  if (path.empty()) return {};
  const int fd = open_shared_file(path);
  if (fd < 0) return name + "cannot use " + path + ": " + std::strerror(errno);
  close(fd);
  return {};
}

}  // namespace epd75::kernel

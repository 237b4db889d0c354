// The C library functions the kernel emulator takes over (LD_PRELOAD): the
// opens of the emulated paths, the calls on the fds they give, and the
// board's clocks for CLOCK_REALTIME and CLOCK_BOOTTIME and relative sleeps. Everything else goes
// to the next definition (the C library's), found with dlsym(RTLD_NEXT).
//
// The names are the C library's own, whatever the build's file offset and
// time sizes: on 32-bit processors both the plain and the 64-bit variants
// are defined.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim/kernel/devices.h"

namespace {

// Inside the emulator (or the board behind it) every call goes to the real
// function: the board's own files, clock and sleeps are the machine's.
thread_local int t_depth __attribute__((tls_model("initial-exec"))) = 0;

struct Inside {
  Inside() { ++t_depth; }
  ~Inside() { --t_depth; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

bool outside() { return t_depth == 0; }

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
#define NEXT(name, type) static const auto real = next<type>(name)

// A result of the emulator (>= 0 or -errno) as the C library gives it.
template <typename T>
T with_errno(T result) {
  if (result >= 0) return result;
  errno = static_cast<int>(-result);
  return -1;
}

bool wants_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// An open the emulator serves, or std::nullopt for the real one.
std::optional<int> emulated_open(const char* path, int flags) {
  if (!outside() || path == nullptr || path[0] != '/') return std::nullopt;
  const Inside inside;
  auto fd = epd_kernel::open_path(path, flags);
  if (fd) *fd = with_errno(*fd);
  return fd;
}

// fopen's mode as open's flags.
int open_flags(const char* mode) {
  int flags = O_RDONLY;
  if (mode[0] == 'w') flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags = O_WRONLY | O_CREAT | O_APPEND;
  for (const char* m = mode + 1; *m != '\0' && *m != ','; ++m) {
    if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (*m == 'e') flags |= O_CLOEXEC;
  }
  return flags;
}

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

bool valid(std::int64_t seconds, long nanoseconds) {
  return seconds >= 0 && nanoseconds >= 0 && nanoseconds < kNsPerSecond;
}

double as_seconds(std::int64_t seconds, long nanoseconds) {
  return static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9;
}

// A relative sleep of a program's thread on the board, once it exists.
bool board_sleep(double seconds) {
  if (!outside()) return false;
  const Inside inside;
  return epd_kernel::sleep_on_board(seconds);
}

bool is_relative_sleep(clockid_t clock, int flags) {
  return (flags & TIMER_ABSTIME) == 0 &&
         (clock == CLOCK_REALTIME || clock == CLOCK_MONOTONIC || clock == CLOCK_BOOTTIME);
}

// CLOCK_MONOTONIC stays the machine's: lgpio's own thread and Python's
// time.sleep pace absolute sleeps on it.
std::optional<std::int64_t> board_clock(clockid_t clock) {
  if (!outside() || (clock != CLOCK_REALTIME && clock != CLOCK_BOOTTIME)) return std::nullopt;
  const Inside inside;
  return clock == CLOCK_REALTIME ? epd_kernel::board_realtime_ns() : epd_kernel::board_boottime_ns();
}

// poll over fds some of which are the emulator's: those report their events
// at once (and never more), the others are polled for real — without waiting
// when an emulated one is ready.
template <typename Poll>
int poll_with(pollfd* fds, nfds_t count, bool wait_allowed, Poll real_poll) {
  bool any = false;
  for (nfds_t i = 0; i < count && !any; ++i) any = epd_kernel::is_emulated(fds[i].fd);
  if (!outside() || !any) return real_poll(fds, count, true);
  const Inside inside;
  std::vector<pollfd> others(fds, fds + count);
  std::vector<short> emulated(count, -1);
  bool ready = false;
  for (nfds_t i = 0; i < count; ++i) {
    if (!epd_kernel::is_emulated(fds[i].fd)) continue;
    emulated[i] = epd_kernel::poll_events(fds[i].fd, fds[i].events);
    ready |= emulated[i] != 0;
    others[i].fd = -1;  // poll skips it
  }
  const int result = real_poll(others.data(), count, wait_allowed && !ready);
  if (result < 0) return result;
  int with_events = 0;
  for (nfds_t i = 0; i < count; ++i) {
    fds[i].revents = emulated[i] >= 0 ? emulated[i] : others[i].revents;
    if (fds[i].revents != 0) ++with_events;
  }
  return with_events;
}

int fcntl_with(int fd, int command, unsigned long argument, int (*real)(int, int, ...)) {
  const int result = real(fd, command, argument);
  if (outside() && result >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC) && epd_kernel::is_emulated(fd)) {
    const Inside inside;
    return with_errno(epd_kernel::after_dup(fd, result));
  }
  return result;
}

int ioctl_with(int fd, unsigned long request, void* argument, int (*real)(int, unsigned long, ...)) {
  // The VFS's own requests act on the fd itself.
  const bool fd_request = request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC;
  if (!outside() || fd_request || !epd_kernel::is_emulated(fd)) return real(fd, request, argument);
  const Inside inside;
  return with_errno(epd_kernel::ioctl_fd(fd, request, argument));
}

// A 64-bit timespec as 32-bit processors' time64 calls take it.
struct Timespec64 {
  std::int64_t tv_sec;
  std::int32_t tv_nsec;
  std::int32_t padding;
};

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// ---- opens ----

#define OPEN_BODY(name, path, flags, ...)               \
  if (auto fd = emulated_open(path, flags)) return *fd; \
  NEXT(name, int (*)(__VA_ARGS__, ...));                \
  return real

EXPORT int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (wants_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  OPEN_BODY("open", path, flags, const char*, int)(path, flags, mode);
}

EXPORT int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (wants_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  OPEN_BODY("open64", path, flags, const char*, int)(path, flags, mode);
}

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (wants_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  OPEN_BODY("openat", path, flags, int, const char*, int)(dirfd, path, flags, mode);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (wants_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  OPEN_BODY("openat64", path, flags, int, const char*, int)(dirfd, path, flags, mode);
}

// The fortified opens (_FORTIFY_SOURCE) of programs built with optimisation.
EXPORT int __open_2(const char* path, int flags) {
  if (auto fd = emulated_open(path, flags)) return *fd;
  NEXT("__open_2", int (*)(const char*, int));
  return real(path, flags);
}

EXPORT int __open64_2(const char* path, int flags) {
  if (auto fd = emulated_open(path, flags)) return *fd;
  NEXT("__open64_2", int (*)(const char*, int));
  return real(path, flags);
}

EXPORT int __openat_2(int dirfd, const char* path, int flags) {
  if (auto fd = emulated_open(path, flags)) return *fd;
  NEXT("__openat_2", int (*)(int, const char*, int));
  return real(dirfd, path, flags);
}

EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
  if (auto fd = emulated_open(path, flags)) return *fd;
  NEXT("__openat64_2", int (*)(int, const char*, int));
  return real(dirfd, path, flags);
}

EXPORT FILE* fopen(const char* path, const char* mode) {
  if (mode != nullptr)
    if (auto fd = emulated_open(path, open_flags(mode))) return *fd < 0 ? nullptr : fdopen(*fd, mode);
  NEXT("fopen", FILE * (*)(const char*, const char*));
  return real(path, mode);
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
  if (mode != nullptr)
    if (auto fd = emulated_open(path, open_flags(mode))) return *fd < 0 ? nullptr : fdopen(*fd, mode);
  NEXT("fopen64", FILE * (*)(const char*, const char*));
  return real(path, mode);
}

// ---- calls on fds ----

EXPORT int close(int fd) {
  if (outside() && epd_kernel::is_emulated(fd)) {
    const Inside inside;
    return with_errno(epd_kernel::close_fd(fd));
  }
  NEXT("close", int (*)(int));
  return real(fd);
}

EXPORT ssize_t read(int fd, void* buffer, size_t count) {
  if (outside() && epd_kernel::is_emulated(fd)) {
    const Inside inside;
    return with_errno(epd_kernel::read_fd(fd, buffer, count));
  }
  NEXT("read", ssize_t(*)(int, void*, size_t));
  return real(fd, buffer, count);
}

EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
  if (outside() && epd_kernel::is_emulated(fd)) {
    const Inside inside;
    return with_errno(epd_kernel::write_fd(fd, buffer, count));
  }
  NEXT("write", ssize_t(*)(int, const void*, size_t));
  return real(fd, buffer, count);
}

EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void* argument = va_arg(ap, void*);
  va_end(ap);
  NEXT("ioctl", int (*)(int, unsigned long, ...));
  return ioctl_with(fd, request, argument, real);
}

EXPORT int fcntl(int fd, int command, ...) {
  va_list ap;
  va_start(ap, command);
  const unsigned long argument = va_arg(ap, unsigned long);
  va_end(ap);
  NEXT("fcntl", int (*)(int, int, ...));
  return fcntl_with(fd, command, argument, real);
}

EXPORT int fcntl64(int fd, int command, ...) {
  va_list ap;
  va_start(ap, command);
  const unsigned long argument = va_arg(ap, unsigned long);
  va_end(ap);
  NEXT("fcntl64", int (*)(int, int, ...));
  return fcntl_with(fd, command, argument, real);
}

EXPORT int dup(int fd) noexcept {
  NEXT("dup", int (*)(int));
  const int result = real(fd);
  if (!outside() || result < 0 || !epd_kernel::is_emulated(fd)) return result;
  const Inside inside;
  return with_errno(epd_kernel::after_dup(fd, result));
}

// dup2 and dup3 onto an emulated fd close it first, as the kernel does.
template <typename Dup>
int dup_onto(int fd, int new_fd, Dup real_dup) {
  if (!outside() || fd == new_fd) return real_dup();
  const Inside inside;
  const int result = real_dup();
  if (result < 0) return result;
  epd_kernel::before_replace(new_fd);
  return epd_kernel::is_emulated(fd) ? with_errno(epd_kernel::after_dup(fd, result)) : result;
}

EXPORT int dup2(int fd, int new_fd) noexcept {
  NEXT("dup2", int (*)(int, int));
  return dup_onto(fd, new_fd, [&] { return real(fd, new_fd); });
}

EXPORT int dup3(int fd, int new_fd, int flags) noexcept {
  NEXT("dup3", int (*)(int, int, int));
  return dup_onto(fd, new_fd, [&] { return real(fd, new_fd, flags); });
}

EXPORT int poll(pollfd* fds, nfds_t count, int timeout) {
  NEXT("poll", int (*)(pollfd*, nfds_t, int));
  return poll_with(fds, count, timeout != 0,
                   [&](pollfd* f, nfds_t n, bool wait) { return real(f, n, wait ? timeout : 0); });
}

EXPORT int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  NEXT("ppoll", int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*));
  const timespec zero{};
  return poll_with(fds, count, true,
                   [&](pollfd* f, nfds_t n, bool wait) { return real(f, n, wait ? timeout : &zero, mask); });
}

// ---- the clock ----

EXPORT int clock_gettime(clockid_t clock, timespec* time) noexcept {
  if (const auto ns = board_clock(clock)) {
    time->tv_sec = static_cast<time_t>(*ns / kNsPerSecond);
    time->tv_nsec = static_cast<long>(*ns % kNsPerSecond);
    return 0;
  }
  NEXT("clock_gettime", int (*)(clockid_t, timespec*));
  return real(clock, time);
}

EXPORT int nanosleep(const timespec* request, timespec* remaining) {
  if (request != nullptr && valid(request->tv_sec, request->tv_nsec) &&
      board_sleep(as_seconds(request->tv_sec, request->tv_nsec)))
    return 0;
  NEXT("nanosleep", int (*)(const timespec*, timespec*));
  return real(request, remaining);
}

EXPORT int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
  if (request != nullptr && is_relative_sleep(clock, flags) && valid(request->tv_sec, request->tv_nsec) &&
      board_sleep(as_seconds(request->tv_sec, request->tv_nsec)))
    return 0;
  NEXT("clock_nanosleep", int (*)(clockid_t, int, const timespec*, timespec*));
  return real(clock, flags, request, remaining);
}

EXPORT int usleep(useconds_t microseconds) {
  if (board_sleep(static_cast<double>(microseconds) * 1e-6)) return 0;
  NEXT("usleep", int (*)(useconds_t));
  return real(microseconds);
}

EXPORT unsigned sleep(unsigned seconds) {
  if (board_sleep(seconds)) return 0;
  NEXT("sleep", unsigned (*)(unsigned));
  return real(seconds);
}

// ---- 32-bit processors: the time64 variants of programs built with 64-bit time_t ----

#if __SIZEOF_POINTER__ == 4
EXPORT int __clock_gettime64(clockid_t clock, Timespec64* time) {
  if (time != nullptr)
    if (const auto ns = board_clock(clock)) {
      *time = {*ns / kNsPerSecond, static_cast<std::int32_t>(*ns % kNsPerSecond), 0};
      return 0;
    }
  NEXT("__clock_gettime64", int (*)(clockid_t, Timespec64*));
  return real(clock, time);
}

EXPORT int __nanosleep64(const Timespec64* request, Timespec64* remaining) {
  if (request != nullptr && valid(request->tv_sec, request->tv_nsec) &&
      board_sleep(as_seconds(request->tv_sec, request->tv_nsec)))
    return 0;
  NEXT("__nanosleep64", int (*)(const Timespec64*, Timespec64*));
  return real(request, remaining);
}

EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64* request, Timespec64* remaining) {
  if (request != nullptr && is_relative_sleep(clock, flags) && valid(request->tv_sec, request->tv_nsec) &&
      board_sleep(as_seconds(request->tv_sec, request->tv_nsec)))
    return 0;
  NEXT("__clock_nanosleep_time64", int (*)(clockid_t, int, const Timespec64*, Timespec64*));
  return real(clock, flags, request, remaining);
}

EXPORT int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* argument = va_arg(ap, void*);
  va_end(ap);
  NEXT("__ioctl_time64", int (*)(int, unsigned long, ...));
  return ioctl_with(fd, request, argument, real);
}

EXPORT int __fcntl_time64(int fd, int command, ...) {
  va_list ap;
  va_start(ap, command);
  const unsigned long argument = va_arg(ap, unsigned long);
  va_end(ap);
  NEXT("__fcntl_time64", int (*)(int, int, ...));
  return fcntl_with(fd, command, argument, real);
}

EXPORT int __ppoll64(pollfd* fds, nfds_t count, const Timespec64* timeout, const sigset_t* mask) {
  NEXT("__ppoll64", int (*)(pollfd*, nfds_t, const Timespec64*, const sigset_t*));
  const Timespec64 zero{};
  return poll_with(fds, count, true,
                   [&](pollfd* f, nfds_t n, bool wait) { return real(f, n, wait ? timeout : &zero, mask); });
}
#endif

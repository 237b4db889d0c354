// The C library functions the kernel emulator takes over (LD_PRELOAD): the
// opens of the emulated paths, the calls on the fds they give, and the
// program's clock (clock.h): its readings, sleeps, timeouts and the
// deadlines of its timed waits. Everything else goes to the next definition
// (the C library's), found with dlsym(RTLD_NEXT).
//
// The names are the C library's own, whatever the build's file offset and
// time sizes: on 32-bit processors both the plain and the 64-bit variants
// are defined.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "sim/kernel/clock.h"
#include "sim/kernel/devices.h"

// NOLINTBEGIN(readability-identifier-naming): the C library's own names

namespace {

// Inside the emulator (or the board behind it) every call goes to the real
// function: the board's own files, clock and sleeps are the machine's.
thread_local int t_depth __attribute__((tls_model("initial-exec"))) = 0;

// The depth is a count and not a flag, so guards nest: a second guard raises it from 1 to 2 and
// its end brings it back to 1, still inside. It is per thread, so one thread's time in the
// emulator leaves the calls of the others emulated.
struct Inside {
  Inside() { ++t_depth; }
  ~Inside() { --t_depth; }
  // A copy would run the destructor without a matching increment and leave the depth one too low,
  // so copying is ruled out.
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

bool outside() { return t_depth == 0; }

// RTLD_NEXT searches the libraries loaded after this one, so a wrapper that asks for its own name
// gets the C library's function and not itself. The caller supplies the function type; nothing
// checks it against the symbol.
template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
// The static makes a wrapper look its function up once, on the first call that reaches the line,
// and reuse the pointer later. It declares the name `real` in the enclosing scope, which the lines
// after it call.
#define NEXT(name, type) static const auto real = next<type>(name)

// A result of the emulator (>= 0 or -errno) as the C library gives it.
template <typename T>
T with_errno(T result) {
  // A success leaves errno alone, as the C library does. An emulator result of -ENOENT, which is
  // -2, sets errno to 2 and gives the caller -1.
  if (result >= 0) return result;
  errno = static_cast<int>(-result);
  return -1;
}

// O_TMPFILE is several bits, one of which is O_DIRECTORY, so the whole mask is compared: a plain
// "non-zero" test would also match an ordinary open of a folder.
bool wants_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// An open the emulator serves, or std::nullopt for the real one.
std::optional<int> emulated_open(const char* path, int flags) {
  // A relative path goes to the real open without asking the emulator. The openat wrappers rely on
  // this: an absolute path makes their directory fd irrelevant, so they need not pass it here.
  if (!outside() || path == nullptr || path[0] != '/') return std::nullopt;
  const Inside inside;
  // An empty result means "not ours", while a value is final, even -1: the caller returns it and
  // must not try the real open after it.
  auto fd = epd75::kernel::open_path(path, flags);
  if (fd) *fd = with_errno(*fd);
  return fd;
}

// fopen's mode as open's flags.
int open_flags(const char* mode) {
  // The first letter picks the base flags and the later ones modify them. "wb+" starts as O_WRONLY
  // | O_CREAT | O_TRUNC, the b changes nothing, and the + swaps only the access bits for O_RDWR,
  // so creating and truncating stay.
  int flags = O_RDONLY;
  if (mode[0] == 'w') flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags = O_WRONLY | O_CREAT | O_APPEND;
  // A comma begins glibc's ",ccs=" part, whose letters are a character set's name and must not be
  // read as flags.
  for (const char* m = mode + 1; *m != '\0' && *m != ','; ++m) {
    if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (*m == 'e') flags |= O_CLOEXEC;
  }
  return flags;
}

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerMs = 1'000'000;

// The kernel's own rule for a timespec. A time that fails it is handed to the real call by the
// users of this check, so the program gets the C library's usual error.
bool valid(std::int64_t seconds, long nanoseconds) {
  return seconds >= 0 && nanoseconds >= 0 && nanoseconds < kNsPerSecond;
}

// Seconds are capped so that the product cannot overflow: INT64_MAX / 1'000'000'000 is
// 9'223'372'036, less one leaves room for the nanoseconds. A "forever" timeout thus becomes about
// 292 years. There is no lower cap, so callers rule out negative seconds first.
std::int64_t as_ns(std::int64_t seconds, long nanoseconds) {
  constexpr std::int64_t kMaxSeconds = INT64_MAX / kNsPerSecond - 1;
  return std::min(seconds, kMaxSeconds) * kNsPerSecond + nanoseconds;
}

// Splits a time into whole seconds and the rest: 1'500'000'000 ns becomes 1 s and 500'000'000 ns.
// The casts follow the field types of whichever struct is given.
template <typename Time>
void set_time(Time& t, std::int64_t ns) {
  t.tv_sec = static_cast<decltype(t.tv_sec)>(ns / kNsPerSecond);
  t.tv_nsec = static_cast<decltype(t.tv_nsec)>(ns % kNsPerSecond);
}

// The program's reading of `clock`, once the board keeps it.
std::optional<std::int64_t> program_clock(clockid_t clock) {
  // Both empty results, a call from inside the emulator and a clock the board does not keep, lead
  // the callers to the machine's clock.
  if (!outside()) return std::nullopt;
  const Inside inside;
  return epd75::kernel::board_time_ns(clock);
}

// A sleep of a program's thread on the board, once it exists.
bool board_sleep(std::int64_t ns) {
  // False means that no sleep took place, so the caller must still do it with the real function.
  if (!outside()) return false;
  const Inside inside;
  return epd75::kernel::sleep_on_board(ns);
}

// clock_nanosleep's request, relative or absolute, on the board's clock.
bool board_clock_sleep(clockid_t clock, int flags, std::int64_t seconds, long nanoseconds) {
  // An invalid time is refused before the board sees it, so the real call gets it and reports the
  // error.
  if (!outside() || !valid(seconds, nanoseconds)) return false;
  const Inside inside;
  // The reading itself is not used; this only finds out whether the board keeps this clock. If it
  // does not, the real sleep takes over.
  if (!epd75::kernel::board_time_ns(clock)) return false;
  const std::int64_t ns = as_ns(seconds, nanoseconds);
  // An absolute request needs its clock, since the same number means different moments on
  // different clocks. A relative one is just a span, so the clock is dropped.
  return (flags & TIMER_ABSTIME) != 0 ? epd75::kernel::sleep_until_on_board(clock, ns)
                                      : epd75::kernel::sleep_on_board(ns);
}

// A real wait with a timeout (poll, select, epoll): the board's clock moves
// with the wall time it took.
template <typename Wait>
auto timed_real_wait(bool timed, Wait wait) {
  // A call that cannot wait moves no clock, so it goes straight through without being measured.
  if (!outside() || !timed) return wait();
  std::int64_t start = 0;
  {
    // The guard covers the measuring too: steady_clock reads the time through the C library, and
    // outside the guard that reading could come back as the board's clock instead of the
    // machine's.
    const Inside inside;
    if (!epd75::kernel::board_time_ns(CLOCK_MONOTONIC)) return wait();
    start = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
  }
  const auto result = wait();
  // The caller judges the wait by errno, and the bookkeeping that follows may change it, so it is
  // kept here and put back before the return.
  const int error = errno;
  {
    const Inside inside;
    const std::int64_t end =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // This also runs after a failed or interrupted wait, as the wall time has passed all the same.
    epd75::kernel::after_real_wait(end - start);
  }
  errno = error;
  return result;
}

// A deadline on the program's clock as the machine's kernel waits for it:
// a timed wait lasts its span on the program's clock, in wall time.
template <typename Time>
std::optional<timespec> machine_deadline(clockid_t clock, const Time* deadline) {
  // The empty result tells the wait functions to pass on the caller's own pointer, so a null or
  // invalid deadline is still judged by the C library.
  if (!outside() || deadline == nullptr || !valid(deadline->tv_sec, deadline->tv_nsec)) return std::nullopt;
  const Inside inside;
  const auto ahead = epd75::kernel::machine_ahead_ns(clock);
  if (!ahead) return std::nullopt;
  timespec out{};
  // With the machine's clock 5 s ahead of the program's, a deadline of 10 s becomes 15 s. A
  // machine clock that is behind gives a negative offset, and the floor of 0 keeps the result a
  // valid timespec, one that has already passed.
  set_time(out, std::max<std::int64_t>(0, as_ns(deadline->tv_sec, deadline->tv_nsec) + *ahead));
  return out;
}

// The clock a condition variable waits on, as the C library keeps it.
clockid_t condition_clock(const pthread_cond_t* condition) {
  // pthread_cond_timedwait is not told the clock, which was fixed when the condition was
  // initialised, so it has to be read from glibc's private field. This ties the code to glibc's
  // layout of pthread_cond_t.
  constexpr unsigned kMonotonicBit = 2;  // glibc's __PTHREAD_COND_CLOCK_MONOTONIC_MASK in __wrefs
  return (condition->__data.__wrefs & kMonotonicBit) != 0 ? CLOCK_MONOTONIC : CLOCK_REALTIME;
}

// poll over fds some of which are the emulator's: those report their events
// at once (and never more), the others are polled for real — without waiting
// when an emulated one is ready. With nothing else to watch, a timeout is a
// sleep; a real wait moves the board's clock by the time it took.
// `timeout_ns` < 0: none. `real_poll(fds, count, wait)` waits for the
// caller's own timeout when `wait`, else not at all.
template <typename Poll>
int poll_with(pollfd* fds, nfds_t count, std::int64_t timeout_ns, Poll real_poll) {
  // The emulator's own polls go through untouched, with their full timeout.
  if (!outside()) return real_poll(fds, count, true);
  bool any = false;
  bool watched = false;  // a real fd to wait for
  for (nfds_t i = 0; i < count; ++i) {
    const bool emulated = epd75::kernel::is_emulated(fds[i].fd);
    any |= emulated;
    // A negative fd counts as neither kind, as poll ignores it. A call with nothing but negative
    // fds, or with none at all, is therefore a plain sleep.
    watched |= fds[i].fd >= 0 && !emulated;
  }
  // The real poll works on a copy because the emulated entries are blanked out in it, and the
  // caller's fd numbers must stay as they were.
  std::vector<pollfd> others(fds, fds + count);
  // -1 marks an entry that is not the emulator's. 0 could not serve, as it is a valid answer: an
  // emulated fd with no event.
  std::vector<short> emulated(count, -1);
  bool ready = false;
  if (any) {
    const Inside inside;
    for (nfds_t i = 0; i < count; ++i) {
      if (!epd75::kernel::is_emulated(fds[i].fd)) continue;
      emulated[i] = epd75::kernel::poll_events(fds[i].fd, fds[i].events);
      ready |= emulated[i] != 0;
      // The real poll must not see this fd: it is a real eventfd or memfd underneath, whose own
      // readiness says nothing about the emulated device.
      others[i].fd = -1;  // poll skips it
    }
  }
  // Emulated fds never get events later, so if none is ready now and no real fd is watched, the
  // timeout is sure to run out. Sleeping on the board's clock gives the same result. Without a
  // board, board_sleep is false and the real poll below does the waiting.
  if (!watched && !ready && timeout_ns > 0 && board_sleep(timeout_ns)) {
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
    return 0;
  }
  // Without an emulated fd the caller's own array goes to the real poll, which fills it directly,
  // so no merging is needed. A timeout of -1 counts as a wait here.
  if (!any) return timed_real_wait(timeout_ns != 0, [&] { return real_poll(fds, count, true); });
  // Once an emulated fd is ready, the real ones are only looked at: real_poll is told not to wait,
  // and the call is not timed, so the board's clock stays put.
  const int result =
      timed_real_wait(timeout_ns != 0 && !ready, [&] { return real_poll(others.data(), count, !ready); });
  if (result < 0) return result;
  int with_events = 0;
  for (nfds_t i = 0; i < count; ++i) {
    // The result counts entries with events, not events. With one emulated fd ready and two of
    // three real ones, the real poll says 2 and the caller gets 3.
    fds[i].revents = emulated[i] >= 0 ? emulated[i] : others[i].revents;
    if (fds[i].revents != 0) ++with_events;
  }
  return with_events;
}

// The real call runs first for all commands, as the fd is real and its flags live in the kernel.
// Only a successful duplication needs more: the emulator has to learn that the new number stands
// for the same open device. If it cannot track that number, the caller gets -1 although the real
// call succeeded.
int fcntl_with(int fd, int command, unsigned long argument, int (*real)(int, int, ...)) {
  const int result = real(fd, command, argument);
  if (outside() && result >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC) &&
      epd75::kernel::is_emulated(fd)) {
    const Inside inside;
    return with_errno(epd75::kernel::after_dup(fd, result));
  }
  return result;
}

int ioctl_with(int fd, unsigned long request, void* argument, int (*real)(int, unsigned long, ...)) {
  // The VFS's own requests act on the fd itself.
  const bool fd_request = request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC;
  // Those requests change the fd's close-on-exec, non-blocking or async state, which the real fd
  // can hold itself. Everything else on an emulated fd is the device's to answer, and the real
  // eventfd or memfd never sees it.
  if (!outside() || fd_request || !epd75::kernel::is_emulated(fd)) return real(fd, request, argument);
  const Inside inside;
  return with_errno(epd75::kernel::ioctl_fd(fd, request, argument));
}

// A 64-bit timespec as 32-bit processors' time64 calls take it.
struct Timespec64 {
  // The fields are read and written by name by the same templates that serve timespec, so tv_sec
  // and tv_nsec must keep their names.
  std::int64_t tv_sec;
  std::int32_t tv_nsec;
  // Brings the struct to 8 + 4 + 4 = 16 bytes, the size that the time64 calls read and write.
  std::int32_t padding;
};

}  // namespace

// The unmangled name and the default visibility let the dynamic linker bind the program's calls to
// these definitions. Without either, the wrapper would compile and never be reached.
#define EXPORT extern "C" __attribute__((visibility("default")))

// ---- opens ----

#define OPEN_BODY(name, path, flags, ...)               \
  if (auto fd = emulated_open(path, flags)) return *fd; \
  NEXT(name, int (*)(__VA_ARGS__, ...));                \
  return real

EXPORT int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode is read only when the flags say that the caller passed one; fetching a variadic
  // argument that is not there is undefined. The real open then gets 0, which it ignores.
  if (wants_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  // The macro ends in `return real`, so the second pair of parentheses is the real call's argument
  // list. The types in the first pair build the function pointer, with the ellipsis added by the
  // macro.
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
  // The directory fd goes to the real call alone; the emulator sees just the path and the flags.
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
  // The fortified forms have no mode to pass: the C library ends a program whose flags would need
  // one. They have symbols of their own, so wrapping open does not catch them.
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
  // The C library's fopen opens its file internally, without passing through the open above, so it
  // needs its own wrapper. An emulated fd is turned into a stream by fdopen; on failure errno is
  // already set by emulated_open. A null mode is left to the real function.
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
  // The guard lets close_fd close the underlying fd with an ordinary close, which would otherwise
  // come back here as a call on an emulated fd.
  if (outside() && epd75::kernel::is_emulated(fd)) {
    const Inside inside;
    return with_errno(epd75::kernel::close_fd(fd));
  }
  NEXT("close", int (*)(int));
  return real(fd);
}

EXPORT ssize_t read(int fd, void* buffer, size_t count) {
  if (outside() && epd75::kernel::is_emulated(fd)) {
    const Inside inside;
    return with_errno(epd75::kernel::read_fd(fd, buffer, count));
  }
  NEXT("read", ssize_t(*)(int, void*, size_t));
  return real(fd, buffer, count);
}

// The fortified read (_FORTIFY_SOURCE) of programs built with optimisation
// (python3-spidev's readbytes): a read larger than its buffer fails as the C library's.
EXPORT ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
  // With count above size the emulated branch is skipped: 64 bytes into a 32-byte buffer reach the
  // real function and its check, whichever kind of fd it is.
  if (count <= size && outside() && epd75::kernel::is_emulated(fd)) {
    const Inside inside;
    return with_errno(epd75::kernel::read_fd(fd, buffer, count));
  }
  NEXT("__read_chk", ssize_t(*)(int, void*, size_t, size_t));
  return real(fd, buffer, count, size);
}

EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
  if (outside() && epd75::kernel::is_emulated(fd)) {
    const Inside inside;
    return with_errno(epd75::kernel::write_fd(fd, buffer, count));
  }
  NEXT("write", ssize_t(*)(int, const void*, size_t));
  return real(fd, buffer, count);
}

EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  // The argument is fetched as a pointer whatever the request is. Requests that take an integer or
  // nothing get the same register-sized value passed on unchanged.
  void* argument = va_arg(ap, void*);
  va_end(ap);
  NEXT("ioctl", int (*)(int, unsigned long, ...));
  return ioctl_with(fd, request, argument, real);
}

EXPORT int fcntl(int fd, int command, ...) {
  va_list ap;
  va_start(ap, command);
  // Depending on the command the argument is an int, a pointer or absent. An unsigned long is wide
  // enough for each, and the real fcntl takes from it what the command needs.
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
  // The real dup comes first because it picks the new number, which the emulator then ties to the
  // device of the old one.
  if (!outside() || result < 0 || !epd75::kernel::is_emulated(fd)) return result;
  const Inside inside;
  return with_errno(epd75::kernel::after_dup(fd, result));
}

// dup2 and dup3 onto an emulated fd close it first, as the kernel does.
template <typename Dup>
int dup_onto(int fd, int new_fd, Dup real_dup) {
  // With equal fds nothing is closed: dup2 just returns the fd and dup3 fails with EINVAL. Going
  // on would make before_replace drop an fd that is still open.
  if (!outside() || fd == new_fd) return real_dup();
  const Inside inside;
  // The order matters. A failed dup must leave new_fd as it was, so it is forgotten only after
  // success, and it must be forgotten before after_dup enters it anew, or the fresh entry would be
  // removed. After dup2(5, 9) with 5 a plain file and 9 emulated, 9 is a plain fd.
  const int result = real_dup();
  if (result < 0) return result;
  epd75::kernel::before_replace(new_fd);
  return epd75::kernel::is_emulated(fd) ? with_errno(epd75::kernel::after_dup(fd, result)) : result;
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
  // Milliseconds become nanoseconds in 64 bits: 250 is 250'000'000, and even the largest int fits.
  // The lambda keeps the caller's original timeout for the real call, or uses 0 when it must not
  // wait.
  return poll_with(fds, count, timeout < 0 ? -1 : timeout * kNsPerMs,
                   [&](pollfd* f, nfds_t n, bool wait) { return real(f, n, wait ? timeout : 0); });
}

// A timeout as poll_with takes it (< 0: none; an invalid one: none, and the real call says EINVAL).
template <typename Time>
std::int64_t timeout_of(const Time* timeout) {
  if (timeout == nullptr || !valid(timeout->tv_sec, timeout->tv_nsec)) return -1;
  return as_ns(timeout->tv_sec, timeout->tv_nsec);
}

EXPORT int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  NEXT("ppoll", int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*));
  // "Do not wait" has to be a pointer to a zero time, since a null pointer means waiting without
  // end.
  const timespec zero{};
  return poll_with(fds, count, timeout_of(timeout),
                   [&](pollfd* f, nfds_t n, bool wait) { return real(f, n, wait ? timeout : &zero, mask); });
}

// select with no fd to watch is a sleep; with fds a real wait.
bool no_fds(int count, const fd_set* read_set, const fd_set* write_set, const fd_set* except_set) {
  // The bound of FD_SETSIZE keeps FD_ISSET within the set when the caller's count is larger. A
  // null set watches nothing.
  for (int fd = 0; fd < count && fd < FD_SETSIZE; ++fd)
    for (const fd_set* set : {read_set, write_set, except_set})
      if (set != nullptr && FD_ISSET(fd, set)) return false;
  return true;
}

EXPORT int select(int count, fd_set* read_set, fd_set* write_set, fd_set* except_set, timeval* timeout) {
  NEXT("select", int (*)(int, fd_set*, fd_set*, fd_set*, timeval*));
  const bool timed = timeout != nullptr && (timeout->tv_sec != 0 || timeout->tv_usec != 0);
  // The range checks leave an invalid timeout to the real select and its error. Microseconds below
  // 1'000'000 times 1000 stay below a second: 999'999 gives 999'999'000 ns. After the board's
  // sleep the timeout is zeroed, as Linux writes back the time left.
  if (timed && timeout->tv_sec >= 0 && timeout->tv_usec >= 0 && timeout->tv_usec < 1'000'000 &&
      no_fds(count, read_set, write_set, except_set) && board_sleep(as_ns(timeout->tv_sec, timeout->tv_usec * 1000))) {
    *timeout = {};
    // select reports readiness through the sets themselves, so a timeout that ran out has to leave
    // them empty.
    for (fd_set* set : {read_set, write_set, except_set})
      if (set != nullptr) FD_ZERO(set);
    return 0;
  }
  return timed_real_wait(timed, [&] { return real(count, read_set, write_set, except_set, timeout); });
}

EXPORT int pselect(int count, fd_set* read_set, fd_set* write_set, fd_set* except_set, const timespec* timeout,
                   const sigset_t* mask) {
  NEXT("pselect", int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*));
  // A null or invalid timeout gives -1 here: it is no sleep for the board, but it does count as a
  // wait below. The timeout is const, so unlike select nothing is written back.
  const std::int64_t ns = timeout_of(timeout);
  if (ns > 0 && no_fds(count, read_set, write_set, except_set) && board_sleep(ns)) {
    for (fd_set* set : {read_set, write_set, except_set})
      if (set != nullptr) FD_ZERO(set);
    return 0;
  }
  return timed_real_wait(ns != 0, [&] { return real(count, read_set, write_set, except_set, timeout, mask); });
}

EXPORT int epoll_wait(int epoll, epoll_event* events, int count, int timeout) {
  NEXT("epoll_wait", int (*)(int, epoll_event*, int, int));
  // A timeout of 0 is a mere check and moves no clock. Both a positive one and -1, for no limit,
  // are measured.
  return timed_real_wait(timeout != 0, [&] { return real(epoll, events, count, timeout); });
}

EXPORT int epoll_pwait(int epoll, epoll_event* events, int count, int timeout, const sigset_t* mask) {
  NEXT("epoll_pwait", int (*)(int, epoll_event*, int, int, const sigset_t*));
  return timed_real_wait(timeout != 0, [&] { return real(epoll, events, count, timeout, mask); });
}

// ---- the files' status: stat, access, realpath and the /dev listing ----

// The node an emulated path or fd stands for, asked from outside the emulator.
std::optional<epd75::kernel::Node> path_node(const char* path) {
  if (!outside() || path == nullptr || path[0] != '/') return std::nullopt;
  const Inside inside;
  return epd75::kernel::node_at(path);
}

std::optional<epd75::kernel::Node> fd_node(int fd) {
  // The result is also empty for an emulated fd without a device, such as a line request's. fstat
  // then asks the kernel, which describes the real fd underneath.
  if (!outside() || !epd75::kernel::is_emulated(fd)) return std::nullopt;
  const Inside inside;
  return epd75::kernel::node_of_fd(fd);
}

// A stat of a node, as the kernel fills it: devtmpfs's character devices
// (root's, read and write for the owner and group), sysfs's files and folders.
template <typename Stat>
int fill_stat(const epd75::kernel::Node& node, Stat* out) {
  using Kind = epd75::kernel::Node::Kind;
  if (node.kind == Kind::absent) {
    errno = ENOENT;
    return -1;
  }
  *out = {};
  // Devices and served files report different file system numbers, as /dev and /sys do on a real
  // system.
  out->st_dev = makedev(0, node.kind == Kind::device ? 5 : 22);
  // The number is stable between calls, and neighbouring minors differ: major 254 with minor 0
  // gives 1000 + 254 * 64 = 17256, minor 1 gives 17257. A node whose two numbers are both 0 gets
  // 1000.
  out->st_ino = 1000 + node.major * 64 + node.minor;
  out->st_nlink = node.kind == Kind::folder ? 2 : 1;
  out->st_blksize = 4096;
  // Made at the board's start, as a Pi's are at boot; the machine's time then.
  static const time_t made = [] {
    // Without the guard, the time below would come from the board's clock. It is taken once for
    // each stat type, at its first use, so repeated stats of a path show no change.
    const Inside inside;
    return ::time(nullptr);
  }();
  out->st_atime = out->st_mtime = out->st_ctime = made;
  switch (node.kind) {
    case Kind::device:
      out->st_mode = S_IFCHR | 0660;
      out->st_rdev = makedev(node.major, node.minor);
      break;
    case Kind::file:
      out->st_mode = S_IFREG | 0444;
      out->st_size = static_cast<decltype(out->st_size)>(node.size);
      break;
    // Only folders get here, as an absent node has already returned.
    default: out->st_mode = S_IFDIR | 0755; break;
  }
  return 0;
}

// getxattr (`get`: ENODATA, no such attribute) or listxattr (an empty list).
ssize_t no_attributes(const epd75::kernel::Node& node, bool get) {
  if (node.kind == epd75::kernel::Node::Kind::absent) {
    errno = ENOENT;
    return -1;
  }
  // For listxattr 0 is a success: the list has no bytes. The same answer serves a caller that
  // passes size 0 to learn how much room it needs.
  if (!get) return 0;
  errno = ENODATA;
  return -1;
}

int node_access(const epd75::kernel::Node& node, int mode) {
  using Kind = epd75::kernel::Node::Kind;
  if (node.kind == Kind::absent) {
    errno = ENOENT;
    return -1;
  }
  // A device refuses reading and writing when the user may not open it. A served file can be read
  // but neither written nor executed, and a folder can be searched but not written. F_OK is 0, so
  // it trips none of these tests and just asks whether the node exists.
  const bool refused = node.kind == Kind::device
                           ? !node.may_open && (mode & (R_OK | W_OK)) != 0
                           : (mode & W_OK) != 0 || (node.kind == Kind::file && (mode & X_OK) != 0);
  if (refused) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

// stat, lstat and their 64-bit variants: an emulated path is no link, so
// all four answer alike.
#define PATH_STAT(name, StatPointer)                                     \
  EXPORT int name(const char* path, StatPointer out) {                   \
    if (const auto node = path_node(path)) return fill_stat(*node, out); \
    NEXT(#name, int (*)(const char*, StatPointer));                      \
    return real(path, out);                                              \
  }
// Each line defines one exported function, and the macro's #name gives the same word to the symbol
// lookup. The struct's type selects the matching instance of fill_stat.
PATH_STAT(stat, struct stat*)
PATH_STAT(stat64, struct stat64*)
PATH_STAT(lstat, struct stat*)
PATH_STAT(lstat64, struct stat64*)
#undef PATH_STAT

EXPORT int fstat(int fd, struct stat* out) {
  if (const auto node = fd_node(fd)) return fill_stat(*node, out);
  NEXT("fstat", int (*)(int, struct stat*));
  return real(fd, out);
}

EXPORT int fstat64(int fd, struct stat64* out) {
  if (const auto node = fd_node(fd)) return fill_stat(*node, out);
  NEXT("fstat64", int (*)(int, struct stat64*));
  return real(fd, out);
}

// fstatat and statx: an absolute emulated path, or an emulated fd with AT_EMPTY_PATH.
std::optional<epd75::kernel::Node> at_node(int fd, const char* path, int flags) {
  // With AT_EMPTY_PATH and an empty path the first argument is the file itself and not a folder.
  // In the other cases it is ignored, since only absolute paths are emulated.
  if (path != nullptr && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) return fd_node(fd);
  return path_node(path);
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* out, int flags) {
  if (const auto node = at_node(dirfd, path, flags)) return fill_stat(*node, out);
  NEXT("fstatat", int (*)(int, const char*, struct stat*, int));
  return real(dirfd, path, out, flags);
}

EXPORT int fstatat64(int dirfd, const char* path, struct stat64* out, int flags) {
  if (const auto node = at_node(dirfd, path, flags)) return fill_stat(*node, out);
  NEXT("fstatat64", int (*)(int, const char*, struct stat64*, int));
  return real(dirfd, path, out, flags);
}

EXPORT int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
  if (const auto node = at_node(dirfd, path, flags)) {
    // The node is first written to an ordinary stat and then copied over, so that statx and stat
    // cannot disagree about it.
    struct stat st {};
    if (fill_stat(*node, &st) != 0) return -1;
    *out = {};
    // The mask tells the caller which fields hold values. It starts as the basic ones that were
    // asked for; the type, size and time fields set here are then added whether asked for or not,
    // which statx allows.
    out->stx_mask = STATX_BASIC_STATS & mask;
    out->stx_mask |= STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_SIZE;
    out->stx_blksize = static_cast<std::uint32_t>(st.st_blksize);
    out->stx_nlink = static_cast<std::uint32_t>(st.st_nlink);
    out->stx_mode = static_cast<std::uint16_t>(st.st_mode);
    out->stx_ino = st.st_ino;
    out->stx_size = static_cast<std::uint64_t>(st.st_size);
    // statx keeps the major and minor numbers in separate fields, while stat packs them into one,
    // so they are taken apart again.
    out->stx_rdev_major = major(st.st_rdev);
    out->stx_rdev_minor = minor(st.st_rdev);
    out->stx_dev_major = major(st.st_dev);
    out->stx_dev_minor = minor(st.st_dev);
    out->stx_mask |= STATX_ATIME | STATX_MTIME | STATX_CTIME;
    out->stx_atime.tv_sec = out->stx_mtime.tv_sec = out->stx_ctime.tv_sec = st.st_mtime;
    return 0;
  }
  NEXT("statx", int (*)(int, const char*, int, unsigned, struct statx*));
  return real(dirfd, path, flags, mask, out);
}

EXPORT int access(const char* path, int mode) {
  if (const auto node = path_node(path)) return node_access(*node, mode);
  NEXT("access", int (*)(const char*, int));
  return real(path, mode);
}

EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) {
  // The flags make no difference to an emulated node: it is no link, and node_access does not tell
  // real from effective user ids.
  if (const auto node = path_node(path)) return node_access(*node, mode);
  NEXT("faccessat", int (*)(int, const char*, int, int));
  return real(dirfd, path, mode, flags);
}

// Extended attributes: an emulated node has none (`ls -l` asks for them).
EXPORT ssize_t getxattr(const char* path, const char* name, void* value, size_t size) noexcept {
  if (const auto node = path_node(path)) return no_attributes(*node, true);
  NEXT("getxattr", ssize_t(*)(const char*, const char*, void*, size_t));
  return real(path, name, value, size);
}

EXPORT ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) noexcept {
  if (const auto node = path_node(path)) return no_attributes(*node, true);
  NEXT("lgetxattr", ssize_t(*)(const char*, const char*, void*, size_t));
  return real(path, name, value, size);
}

EXPORT ssize_t listxattr(const char* path, char* list, size_t size) noexcept {
  if (const auto node = path_node(path)) return no_attributes(*node, false);
  NEXT("listxattr", ssize_t(*)(const char*, char*, size_t));
  return real(path, list, size);
}

EXPORT ssize_t llistxattr(const char* path, char* list, size_t size) noexcept {
  if (const auto node = path_node(path)) return no_attributes(*node, false);
  NEXT("llistxattr", ssize_t(*)(const char*, char*, size_t));
  return real(path, list, size);
}

// An emulated path is its own real path (no links lead to it).
char* own_real_path(const char* path, char* resolved) {
  const std::size_t length = std::strlen(path);
  // PATH_MAX counts the terminating zero, and a caller's buffer has that size by realpath's
  // contract. With 4096, a path of 4095 characters still fits.
  if (length >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  // The copy comes from malloc, as realpath promises, and the caller frees it.
  if (resolved == nullptr) return strdup(path);
  std::memcpy(resolved, path, length + 1);
  return resolved;
}

EXPORT char* realpath(const char* path, char* resolved) noexcept {
  if (const auto node = path_node(path)) {
    // An absent node is an answer and not a reason to ask the real function: the machine's own
    // file system might hold that path.
    if (node->kind != epd75::kernel::Node::Kind::absent) return own_real_path(path, resolved);
    errno = ENOENT;
    return nullptr;
  }
  NEXT("realpath", char* (*)(const char*, char*));
  return real(path, resolved);
}

// The /dev listing with the emulated devices in it, filtered and sorted as asked.
template <typename Entry>
int scan_with(const char* folder, Entry*** names, int (*filter)(const Entry*),
              int (*compare)(const Entry**, const Entry**), int count) {
  // A negative count is a failed scan, where there is no list to extend. Other folders keep the
  // real result as it is.
  if (count < 0 || !outside() || folder == nullptr ||
      (std::strcmp(folder, "/dev") != 0 && std::strcmp(folder, "/dev/") != 0))
    return count;
  std::vector<std::string> extra;
  {
    // The guard ends with this block, so the program's filter and comparison functions below run
    // outside the emulator, as they would under the real scandir.
    const Inside inside;
    extra = epd75::kernel::device_names();
  }
  std::vector<Entry*> entries(*names, *names + count);
  for (const std::string& name : extra) {
    // The machine may have a device of the same name, which the real scan has already listed; the
    // name must not appear twice.
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry* e) { return name == e->d_name; })) continue;
    // The caller frees each entry and the list with free(), so an added entry must come from the C
    // allocator and not from new.
    auto* entry = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
    if (entry == nullptr) break;
    std::snprintf(entry->d_name, sizeof entry->d_name, "%s", name.c_str());
    entry->d_type = DT_CHR;
    // Each added entry makes the vector one longer, so the added numbers differ: after 20 entries
    // the next two get 1020 and 1021.
    entry->d_ino = 1000 + entries.size();
    entry->d_reclen = sizeof(Entry);
    if (filter != nullptr && filter(entry) == 0) {
      std::free(entry);
      continue;
    }
    entries.push_back(entry);
  }
  // Nothing was added, so the list is already complete and in order.
  if (entries.size() == static_cast<std::size_t>(count)) return count;
  auto** list = static_cast<Entry**>(std::realloc(*names, entries.size() * sizeof(Entry*)));
  // A failed realloc leaves the old block valid, so the caller still gets the real listing. Only
  // the entries made here are freed, which are those from index count on.
  if (list == nullptr) {
    for (std::size_t i = static_cast<std::size_t>(count); i < entries.size(); ++i) std::free(entries[i]);
    return count;
  }
  std::copy(entries.begin(), entries.end(), list);
  // The new entries sit at the end of a sorted list, so the whole list is sorted again. The cast
  // works because qsort hands over pointers to the elements, which is what the comparison function
  // expects.
  if (compare != nullptr)
    std::qsort(list, entries.size(), sizeof(Entry*), reinterpret_cast<int (*)(const void*, const void*)>(compare));
  *names = list;
  return static_cast<int>(entries.size());
}

EXPORT int scandir(const char* folder, dirent*** names, int (*filter)(const dirent*),
                   int (*compare)(const dirent**, const dirent**)) {
  NEXT("scandir", int (*)(const char*, dirent***, int (*)(const dirent*), int (*)(const dirent**, const dirent**)));
  // The real scan runs first, as an argument, and already fills the list that scan_with then
  // extends.
  return scan_with(folder, names, filter, compare, real(folder, names, filter, compare));
}

EXPORT int scandir64(const char* folder, dirent64*** names, int (*filter)(const dirent64*),
                     int (*compare)(const dirent64**, const dirent64**)) {
  NEXT("scandir64",
       int (*)(const char*, dirent64***, int (*)(const dirent64*), int (*)(const dirent64**, const dirent64**)));
  return scan_with(folder, names, filter, compare, real(folder, names, filter, compare));
}

// opendir and readdir of /dev: after the folder's own entries, the emulated
// devices it lacks. Each open stream of /dev keeps what it still has to add.
struct DevListing {
  // Names still to come, in the order in which they are given out. A name leaves the list when it
  // is handed out or when the real folder turns out to have it.
  std::vector<std::string> to_add;
  // readdir returns a pointer into memory that belongs to the stream. These two play that part for
  // added entries, so such a pointer holds until the next added entry of the same stream or its
  // closedir. A map never moves its elements, so other streams do not disturb it.
  dirent entry{};
  dirent64 entry64{};
};
// Both objects are allocated and never destroyed, so a readdir or closedir that runs while the
// program's statics are being torn down still finds them.
std::mutex& g_listings_mutex = *new std::mutex;
std::map<DIR*, DevListing>& g_listings = *new std::map<DIR*, DevListing>;

bool is_dev(const char* folder) {
  return folder != nullptr && (std::strcmp(folder, "/dev") == 0 || std::strcmp(folder, "/dev/") == 0);
}

// The next entry a listing of /dev adds after the real ones, or nullptr.
template <typename Entry>
Entry* added_entry(DevListing& listing, Entry& entry) {
  // The null pointer is readdir's sign for the end of the folder, and later calls get it too.
  if (listing.to_add.empty()) return nullptr;
  entry = {};
  std::snprintf(entry.d_name, sizeof entry.d_name, "%s", listing.to_add.front().c_str());
  entry.d_type = DT_CHR;
  // The number falls as the list shrinks: with three names left they get 1003, 1002 and 1001.
  entry.d_ino = 1000 + listing.to_add.size();
  entry.d_reclen = sizeof entry;
  listing.to_add.erase(listing.to_add.begin());
  return &entry;
}

// readdir or readdir64 on a stream: a real entry (which the listing then
// need not add), else the listing's next.
template <typename Entry, typename Real>
Entry* read_listing(DIR* stream, Real real) {
  // The real read happens before the lock is taken, so a slow folder does not hold up other
  // streams.
  Entry* entry = real(stream);
  if (!outside()) return entry;
  const std::lock_guard lock(g_listings_mutex);
  const auto it = g_listings.find(stream);
  if (it == g_listings.end()) return entry;
  DevListing& listing = it->second;
  if (entry != nullptr) {
    // The name is struck off as soon as the real folder shows it. This works because added names
    // are given out only after the last real entry.
    std::erase(listing.to_add, std::string(entry->d_name));
    return entry;
  }
  if constexpr (std::is_same_v<Entry, dirent64>)
    return added_entry(listing, listing.entry64);
  else
    return added_entry(listing, listing.entry);
}

void start_listing(DIR* stream) {
  // fork(): the child starts with the lock free.
  static const bool fork_safe = pthread_atfork([] { g_listings_mutex.lock(); }, [] { g_listings_mutex.unlock(); },
                                               [] { new (&g_listings_mutex) std::mutex; }) == 0;
  (void)fork_safe;
  // The names are fetched before the lock is taken. closedir takes the lock even for the
  // emulator's own streams, so an emulator that read a folder while this thread held it would
  // deadlock.
  std::vector<std::string> names;
  {
    const Inside inside;
    names = epd75::kernel::device_names();
  }
  const std::lock_guard lock(g_listings_mutex);
  // Replaces whatever the stream had left, so the same function serves a fresh open and a rewind.
  g_listings[stream].to_add = std::move(names);
}

EXPORT DIR* opendir(const char* folder) {
  NEXT("opendir", DIR * (*)(const char*));
  DIR* stream = real(folder);
  if (stream != nullptr && outside() && is_dev(folder)) start_listing(stream);
  return stream;
}

EXPORT dirent* readdir(DIR* stream) {
  NEXT("readdir", dirent * (*)(DIR*));
  return read_listing<dirent>(stream, real);
}

EXPORT dirent64* readdir64(DIR* stream) {
  NEXT("readdir64", dirent64 * (*)(DIR*));
  return read_listing<dirent64>(stream, real);
}

EXPORT void rewinddir(DIR* stream) {
  NEXT("rewinddir", void (*)(DIR*));
  real(stream);
  bool listed = false;
  {
    // The lock is given up before start_listing, which takes it itself; the mutex is not
    // recursive.
    const std::lock_guard lock(g_listings_mutex);
    listed = g_listings.count(stream) != 0;
  }
  if (listed && outside()) start_listing(stream);
}

EXPORT int closedir(DIR* stream) {
  {
    // The entry goes before the real close. Once the stream is freed, another thread's opendir may
    // get the same address, and erasing then would drop the new stream's listing.
    const std::lock_guard lock(g_listings_mutex);
    g_listings.erase(stream);
  }
  NEXT("closedir", int (*)(DIR*));
  return real(stream);
}

// ---- the clock ----

EXPORT int clock_gettime(clockid_t clock, timespec* time) noexcept {
  if (const auto ns = program_clock(clock)) {
    set_time(*time, *ns);
    return 0;
  }
  NEXT("clock_gettime", int (*)(clockid_t, timespec*));
  return real(clock, time);
}

EXPORT int gettimeofday(timeval* time, void* zone) noexcept {
  NEXT("gettimeofday", int (*)(timeval*, void*));
  if (const auto ns = program_clock(CLOCK_REALTIME)) {
    // The real function is called with no time to fill in, so only the time zone comes from the
    // machine.
    if (zone != nullptr) real(nullptr, zone);
    time->tv_sec = static_cast<time_t>(*ns / kNsPerSecond);
    // The operators work from left to right: 1'234'567'890 ns leaves 234'567'890 after the
    // remainder and 234'567 microseconds after the division.
    time->tv_usec = static_cast<suseconds_t>(*ns % kNsPerSecond / 1000);
    return 0;
  }
  return real(time, zone);
}

EXPORT time_t time(time_t* out) noexcept {
  if (const auto ns = program_clock(CLOCK_REALTIME)) {
    const auto seconds = static_cast<time_t>(*ns / kNsPerSecond);
    if (out != nullptr) *out = seconds;
    return seconds;
  }
  NEXT("time", time_t(*)(time_t*));
  return real(out);
}

EXPORT int nanosleep(const timespec* request, timespec* remaining) {
  // The clock named here only decides whether the board keeps time yet, as the request is
  // relative. The remaining time is not written, which matches a sleep that ran to its end.
  if (request != nullptr && board_clock_sleep(CLOCK_MONOTONIC, 0, request->tv_sec, request->tv_nsec)) return 0;
  NEXT("nanosleep", int (*)(const timespec*, timespec*));
  return real(request, remaining);
}

EXPORT int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
  if (request != nullptr && board_clock_sleep(clock, flags, request->tv_sec, request->tv_nsec)) return 0;
  NEXT("clock_nanosleep", int (*)(clockid_t, int, const timespec*, timespec*));
  return real(clock, flags, request, remaining);
}

EXPORT int usleep(useconds_t microseconds) {
  // The value is widened before it is multiplied: 5'000'000 microseconds are 5'000'000'000 ns,
  // more than 32 bits hold.
  if (board_sleep(static_cast<std::int64_t>(microseconds) * 1000)) return 0;
  NEXT("usleep", int (*)(useconds_t));
  return real(microseconds);
}

EXPORT unsigned sleep(unsigned seconds) {
  // The result is the number of seconds not slept, so a full sleep gives 0.
  if (board_sleep(static_cast<std::int64_t>(seconds) * kNsPerSecond)) return 0;
  NEXT("sleep", unsigned (*)(unsigned));
  return real(seconds);
}

// ---- timed waits: their deadlines on the program's clock ----

EXPORT int sem_timedwait(sem_t* semaphore, const timespec* deadline) {
  NEXT("sem_timedwait", int (*)(sem_t*, const timespec*));
  // POSIX measures this deadline on the real-time clock. The converted value lives in this frame,
  // which outlasts the wait; without one the caller's deadline is used unchanged.
  const auto machine = machine_deadline(CLOCK_REALTIME, deadline);
  return real(semaphore, machine ? &*machine : deadline);
}

EXPORT int sem_clockwait(sem_t* semaphore, clockid_t clock, const timespec* deadline) {
  NEXT("sem_clockwait", int (*)(sem_t*, clockid_t, const timespec*));
  // Only the deadline is converted. The clock stays the same, since the result is a time on the
  // machine's version of that clock.
  const auto machine = machine_deadline(clock, deadline);
  return real(semaphore, clock, machine ? &*machine : deadline);
}

EXPORT int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline) {
  NEXT("pthread_cond_timedwait", int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*));
  // The clock comes from the condition itself. Converting with the other clock's offset would end
  // the wait far too early or too late.
  const auto machine = machine_deadline(condition_clock(condition), deadline);
  return real(condition, mutex, machine ? &*machine : deadline);
}

EXPORT int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                                  const timespec* deadline) {
  NEXT("pthread_cond_clockwait", int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*));
  // The caller's clock applies to this one wait, so the condition's own setting is not looked up.
  const auto machine = machine_deadline(clock, deadline);
  return real(condition, mutex, clock, machine ? &*machine : deadline);
}

// ---- threads: one a board thread starts takes its turn from its start (clock.h) ----

struct ThreadStart {
  // What the program asked pthread_create to run, carried to the new thread on the heap. The new
  // thread frees it; the creating one does so only if no thread came to be.
  void* (*start)(void*);
  void* argument;
};

void* start_in_turn(void* launch) {
  // The contents are copied out before the block is freed. thread_started comes before any of the
  // program's code, and the guard ends before that code runs, or the thread's calls would all go
  // to the real functions.
  const ThreadStart run = *static_cast<ThreadStart*>(launch);
  {
    const Inside inside;
    delete static_cast<ThreadStart*>(launch);
    epd75::kernel::thread_started();
  }
  return run.start(run.argument);
}

EXPORT int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  NEXT("pthread_create", int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*));
  // Threads of the emulator itself are created plainly and take no turns.
  if (!outside()) return real(thread, attributes, start, argument);
  ThreadStart* launch = nullptr;
  {
    const Inside inside;
    // False means that this thread's child needs no turn, so there is nothing to undo. After true,
    // exactly one of thread_started, in the new thread, and thread_not_started, below, has to
    // follow.
    if (!epd75::kernel::before_thread_start()) return real(thread, attributes, start, argument);
    launch = new (std::nothrow) ThreadStart{start, argument};
  }
  // Running out of memory is reported as EAGAIN, pthread_create's own error for lacking resources.
  // After a success this function must not touch the launch block again, as the new thread may
  // already have freed it.
  const int result = launch != nullptr ? real(thread, attributes, start_in_turn, launch) : EAGAIN;
  if (result != 0) {
    const Inside inside;
    // No thread took the block over, so it is freed here; it is null if the allocation was what
    // failed.
    delete launch;
    epd75::kernel::thread_not_started();
  }
  return result;
}

// ---- 32-bit processors: the time64 variants of programs built with 64-bit time_t ----

#if __SIZEOF_POINTER__ == 4
EXPORT int __clock_gettime64(clockid_t clock, Timespec64* time) {
  // A null pointer is left to the real call, so it is never written through here.
  if (time != nullptr)
    if (const auto ns = program_clock(clock)) {
      *time = {*ns / kNsPerSecond, static_cast<std::int32_t>(*ns % kNsPerSecond), 0};
      return 0;
    }
  NEXT("__clock_gettime64", int (*)(clockid_t, Timespec64*));
  return real(clock, time);
}

// Unlike Timespec64, both fields are a full 64 bits wide, so no padding is needed.
struct Timeval64 {
  std::int64_t tv_sec;
  std::int64_t tv_usec;
};

EXPORT int __gettimeofday64(Timeval64* time, void* zone) {
  NEXT("__gettimeofday64", int (*)(Timeval64*, void*));
  if (time != nullptr)
    if (const auto ns = program_clock(CLOCK_REALTIME)) {
      if (zone != nullptr) real(nullptr, zone);
      *time = {*ns / kNsPerSecond, *ns % kNsPerSecond / 1000};
      return 0;
    }
  return real(time, zone);
}

EXPORT std::int64_t __time64(std::int64_t* out) {
  if (const auto ns = program_clock(CLOCK_REALTIME)) {
    if (out != nullptr) *out = *ns / kNsPerSecond;
    return *ns / kNsPerSecond;
  }
  NEXT("__time64", std::int64_t(*)(std::int64_t*));
  return real(out);
}

EXPORT int __nanosleep64(const Timespec64* request, Timespec64* remaining) {
  // The 64-bit seconds reach the board whole, since board_clock_sleep takes them as std::int64_t
  // even where the processor's long has 32 bits.
  if (request != nullptr && board_clock_sleep(CLOCK_MONOTONIC, 0, request->tv_sec, request->tv_nsec)) return 0;
  NEXT("__nanosleep64", int (*)(const Timespec64*, Timespec64*));
  return real(request, remaining);
}

EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64* request, Timespec64* remaining) {
  if (request != nullptr && board_clock_sleep(clock, flags, request->tv_sec, request->tv_nsec)) return 0;
  NEXT("__clock_nanosleep_time64", int (*)(clockid_t, int, const Timespec64*, Timespec64*));
  return real(clock, flags, request, remaining);
}

EXPORT int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* argument = va_arg(ap, void*);
  va_end(ap);
  NEXT("__ioctl_time64", int (*)(int, unsigned long, ...));
  // The time64 form differs from ioctl just in the real function it falls back to.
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
  // The same poll_with serves this form: timeout_of reads the fields by name, and the lambda hides
  // the timeout's type from it.
  return poll_with(fds, count, timeout_of(timeout),
                   [&](pollfd* f, nfds_t n, bool wait) { return real(f, n, wait ? timeout : &zero, mask); });
}
#endif

// NOLINTEND(readability-identifier-naming)

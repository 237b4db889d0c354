// The emulated character devices behind the interposed C library calls:
// /dev/gpiochipN (the GPIO character device's v2 interface, with its line
// request fds) and /dev/spidevB.C, plus the few files a program reads to
// learn which Pi it runs on. Every fd they hand out is a real one (an
// eventfd or a memfd), so the C library's own calls keep working on it; the
// emulator tracks which fds are its own.
//
// The header chip's lines and the SPI links are wired to the virtual board:
// a line request claims the lines there, value gets and sets read and drive
// them, a transfer's bytes go onto its link, so the panel model sees what
// the program sends through the kernel.
//
// Each call gives a result >= 0 or -errno, as the kernel does. The entry
// points are the interposed functions' (interpose.cpp): while one runs, the
// emulator's own calls into the C library reach the real functions.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace epd75::kernel {

// Emulated fds are below this number; an emulated open whose fd would not
// be fails with EMFILE.
inline constexpr int kMaxTrackedFd = 4096;

// True when `fd` is one of the emulator's (lock-free: safe from any thread).
bool is_emulated(int fd);

// An open of a path the emulator serves: the fd, or -errno. std::nullopt for
// every other path (the caller opens it for real). `dirfd` is AT_FDCWD or a
// directory fd (only absolute paths are served through one).
std::optional<int> open_path(const char* path, int flags);

// What stat says of an emulated path: a character device with its number,
// a file or folder the emulator serves, or no such path.
inline constexpr unsigned kGpioMajor = 254;    // the GPIO character devices' major number on a Pi
inline constexpr unsigned kSpidevMajor = 153;  // spidev's
struct Node {
  enum class Kind { absent, device, file, folder };
  Kind kind;
  unsigned major = 0, minor = 0;
  bool may_open = true;  // the user may read and write it (not EACCES)
  std::size_t size = 0;  // a file's
};
// std::nullopt: a path the emulator does not serve (the caller asks for real).
std::optional<Node> node_at(const char* path);
// An emulated fd's device (fstat), or std::nullopt for one without (a line request's).
std::optional<Node> node_of_fd(int fd);
// The names the emulated devices add to the /dev listing.
std::vector<std::string> device_names();

// The calls on an emulated fd (is_emulated(fd) is true).
int close_fd(int fd);
int ioctl_fd(int fd, unsigned long request, void* arg);
ssize_t read_fd(int fd, void* buffer, std::size_t count);
ssize_t write_fd(int fd, const void* buffer, std::size_t count);
// The events poll reports for an emulated fd at once (it never has more later).
short poll_events(int fd, short requested);

// After a real dup of `old_fd` to `new_fd` (dup, dup2, dup3, F_DUPFD): the
// new fd shares the old one's open device, as the kernel's file does.
// `new_fd` was closed by the dup if it was emulated. Returns -EMFILE (and
// closes new_fd) when new_fd is beyond kMaxTrackedFd.
int after_dup(int old_fd, int new_fd);
// Before a dup2/dup3 onto `new_fd`: that fd stops being the emulator's.
void before_replace(int new_fd);

}  // namespace epd75::kernel

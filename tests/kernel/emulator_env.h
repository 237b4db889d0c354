// Test support for programs linked with the kernel emulator: the virtual
// board behind it writes into a folder of this process's own, removed at
// exit after the board has written its last files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kernel_test {

// Sets EPD_SIM_OUT to a fresh folder before the board exists, with the
// board's other settings at their defaults (EPD_SIM_KERNEL is the caller's;
// so is EPD_SIM_KERNEL_DIR, the Pi whose lines it shares, with `shared_pi`,
// else it is a Pi of its own). The exit handler registered here runs after
// the board's (registered later, at the first device open), so the board's
// files go into a folder still there.
inline void use_private_output_folder(bool shared_pi = false) {
  if (!shared_pi) unsetenv("EPD_SIM_KERNEL_DIR");
  static std::string folder = [] {
    std::string pattern = std::filesystem::temp_directory_path() / "epd-kernel-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  setenv("EPD_SIM_OUT", folder.c_str(), 1);
  // The board's and the emulator's defaults: a Pi 4 on the virtual clock.
  for (const char* name : {"EPD_SIM_FAULT", "EPD_SIM_REALTIME", "EPD_SIM_IDLE_EXIT", "EPD_SIM_WALL_STEPS"})
    unsetenv(name);
  static const bool registered = std::atexit([] {
                                   std::error_code ignored;
                                   std::filesystem::remove_all(folder, ignored);
                                 }) == 0;
  (void)registered;
}

// An fd that is closed at the end of its scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A file's text as read through the C library's open and read ("" when it can't be opened).
inline std::string read_text(const char* path) {
  const Fd fd(open(path, O_RDONLY));
  std::string text;
  char buffer[512];
  for (ssize_t n = 0; fd.get() >= 0 && (n = read(fd.get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// The errno of a call that returned -1, or 0 for one that succeeded.
inline int error_of(int result) { return result < 0 ? errno : 0; }

}  // namespace kernel_test

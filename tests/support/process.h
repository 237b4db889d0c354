// Test support: programs run as child processes (no shell), and temporary folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test_process {

struct Options {
  std::filesystem::path cwd;                             // empty: the current folder
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  std::vector<std::string> unset;                        // removed from the child's environment
  std::chrono::milliseconds limit{0};                    // killed past it; 0: no limit
  int cpu = -1;                                          // pinned to this core; -1: any
  std::function<bool()> kill_when;                       // asked every 100 µs; true: sends kill_signal
  int kill_signal = 9;                                   // SIGKILL; a limit always sends SIGKILL
  // The largest file the child may write (RLIMIT_FSIZE), with SIGXFSZ
  // ignored: a write past it fails with EFBIG, as on a full disk. 0: none.
  std::uint64_t file_size_limit = 0;
};

struct Result {
  int status = -1;         // exit status; -1 when it did not exit normally
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed at the limit
  std::string out;         // what it wrote on standard output
  std::string err;         // ... and on standard error
  double wall_seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child
};

// Runs argv[0] with its arguments; standard input is /dev/null.
Result run(const std::vector<std::string>& argv, const Options& options = {});

// The EPD_SIM_* settings, for Options::unset: a child then sees only those it is given.
std::vector<std::string> sim_settings();

std::string slurp(const std::filesystem::path& path);

// A fresh folder, removed with everything in it at the end of its scope.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "epd-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_process

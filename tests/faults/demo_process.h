// Runs the demo binary on the virtual board in a child process with its own
// output folder, and reads back what it left.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace faults {

struct DemoRun {
  int status = -1;        // exit status, or -1 when a signal ended it
  int signal = 0;         // the signal that ended it, or 0
  std::string out;        // standard output
  std::string err;        // standard error
  std::filesystem::path out_dir;
};

// A fresh folder under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the demo with EPD_SIM_OUT=<dir>/out and the given extra environment.
// A child still running after `hang_limit_s` seconds of wall time is ended
// with SIGALRM (so a hang fails the test instead of stalling it). While it
// runs, `kill_when` (when given) is asked every 100 us; once it answers true
// the child is sent SIGKILL.
DemoRun run_demo(const TempDir& dir, const std::map<std::string, std::string>& env, unsigned hang_limit_s = 30,
                 const std::function<bool()>& kill_when = {});

std::string read_text(const std::filesystem::path& file);

// trace.txt's lines, the header included.
std::vector<std::string> lines_of(const std::string& text);

// The board clock the summary line on standard error gives ("… 60.120 s on
// the board clock …"), or -1 without one.
double board_seconds(const std::string& err);

}  // namespace faults

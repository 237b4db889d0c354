// Runs the demo binary on the virtual board in a child process with its own
// output folder, and reads back what it left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace faults {

struct DemoRun : test_process::Result {
  std::filesystem::path out_dir;
};

using test_process::TempDir;

// Runs the demo with EPD_SIM_OUT=<dir>/out and the given extra environment.
// A child still running after `hang_limit_s` seconds of wall time is ended
// with SIGKILL (so a hang fails the test instead of stalling it). While it
// runs, `kill_when` (when given) is asked every 100 us; once it answers true
// the child is sent SIGKILL. `file_size_limit`: the largest file it may
// write (test_process::Options), 0 for none.
DemoRun run_demo(const TempDir& dir, const std::map<std::string, std::string>& env, unsigned hang_limit_s = 30,
                 const std::function<bool()>& kill_when = {}, std::uint64_t file_size_limit = 0);

// trace.txt's lines, the header included.
std::vector<std::string> lines_of(const std::string& text);

// The board clock the summary line on standard error gives ("… 60.120 s on
// the board clock …"), or -1 without one.
double board_seconds(const std::string& err);

}  // namespace faults

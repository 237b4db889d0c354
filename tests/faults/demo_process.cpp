/*
 * Runs the demo in a process of its own for the fault tests and picks values out of the text it
 * leaves. run_demo passes on the limits and returns the process result together with the output
 * folder; the other two functions work on captured text alone.
 */
#include "tests/faults/demo_process.h"

#include <cstdlib>
#include <sstream>

#include "tests/support/demo_run.h"

namespace fs = std::filesystem;

namespace faults {

DemoRun run_demo(const TempDir& dir, const std::map<std::string, std::string>& env, unsigned hang_limit_s,
                 const std::function<bool()>& kill_when, std::uint64_t file_size_limit) {
  DemoRun run;
  run.out_dir = dir.path() / "out";
  test_process::Options options;
  options.limit = std::chrono::seconds(hang_limit_s);
  options.kill_when = kill_when;
  options.file_size_limit = file_size_limit;
  const demo_run::Outputs outputs = demo_run::run(EPD_DEMO_SIM, run.out_dir, {env.begin(), env.end()}, options);
  // Assigns only the base part, so the out_dir set above is kept.
  static_cast<test_process::Result&>(run) = outputs.process;
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

double board_seconds(const std::string& err) {
  const std::string mark = " s on the board clock";
  const std::size_t end = err.find(mark);
  if (end == std::string::npos) return -1;
  // If the number opens the text, rfind gives npos, and npos + 1 wraps to 0, the right start.
  const std::size_t start = err.rfind(' ', end - 1);
  return std::strtod(err.substr(start + 1, end - start - 1).c_str(), nullptr);
}

}  // namespace faults

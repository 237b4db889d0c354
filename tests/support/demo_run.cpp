/*
 * Runs a program as a child process with the simulator's settings replaced, then reads back the
 * trace lines and PNG frames found in its output folder. A missing trace or frames folder just
 * leaves that list empty.
 */
#include "tests/support/demo_run.h"

#include <algorithm>
#include <fstream>

namespace demo_run {

Outputs run(const std::string& program, const std::filesystem::path& out_dir,
            const std::vector<std::pair<std::string, std::string>>& settings, const test_process::Options& base) {
  test_process::Options options = base;
  // The child removes these names before it sets `env`, so EPD_SIM_OUT below survives although it
  // is in this list too.
  options.unset = test_process::sim_settings();
  options.env.emplace_back("EPD_SIM_OUT", out_dir.string());
  options.env.insert(options.env.end(), settings.begin(), settings.end());

  Outputs outputs;
  outputs.process = test_process::run({program}, options);
  std::ifstream trace(out_dir / "trace.txt");
  for (std::string line; std::getline(trace, line);) outputs.trace.push_back(line);
  if (std::filesystem::is_directory(out_dir / "frames")) {
    for (const auto& entry : std::filesystem::directory_iterator(out_dir / "frames")) {
      if (entry.path().extension() == ".png") outputs.frames.push_back(entry.path());
    }
  }
  // A directory iterator gives its entries in no particular order.
  std::sort(outputs.frames.begin(), outputs.frames.end());
  return outputs;
}

}  // namespace demo_run

// Runs the built epd-image as a child process, and temporary folders for its files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace tool_test {

using test_process::Result;
using test_process::slurp;

class TempDir : public test_process::TempDir {
 public:
  TempDir() : test_process::TempDir("epd-image-test") {}
};

// Runs epd-image with `args` (no shell) in folder `cwd`, capturing its output.
inline Result run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> argv{EPD_IMAGE_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  test_process::Options options;
  options.cwd = cwd;
  return test_process::run(argv, options);
}

}  // namespace tool_test

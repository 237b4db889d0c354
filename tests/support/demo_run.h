// Test support: a program run on the virtual board, and what it left behind.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace demo_run {

struct Outputs {
  test_process::Result process;
  std::vector<std::string> trace;             // the lines of trace.txt, header first
  std::vector<std::filesystem::path> frames;  // frames/*.png in order
};

// Runs `program` with EPD_SIM_OUT = `out_dir` and only the other EPD_SIM_*
// settings given (e.g. {"EPD_SIM_FAULT", "no-spi"}).
Outputs run(const std::string& program, const std::filesystem::path& out_dir,
            const std::vector<std::pair<std::string, std::string>>& settings = {},
            const test_process::Options& base = {});

}  // namespace demo_run

// The whole demo on the virtual board, as a user runs it: each iteration
// starts the built demo as a child process, pinned to one core, with
// EPD_SIM_OUT in a fresh temporary folder (frames, screen.png, report.html and
// trace.txt are written as usual), and waits for it to end by itself.
//
// Time is wall time of the child. Counters, from the last run:
//   board_s     board clock when the demo settled into its endless idle (the
//               last trace event; the idle span the board waits before it ends
//               the run is not counted)
//   speedup     board_s / wall time
//   ms_refresh  wall time per refresh, in milliseconds
//   child_cpu_s user + system time of the child, per run
//   link_calls  data/command writes and SPI writes over the whole run
//   link_calls_NN  the same for refresh NN: from the end of the one before to its end
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/lgpio_calls.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

// The lowest core this process may run on.
int first_allowed_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return -1;
}

test_process::Result run_demo(const char* program, const fs::path& out_dir) {
  test_process::Options options;
  options.cpu = first_allowed_cpu();
  options.unset = test_process::sim_settings();
  options.env = {{"EPD_SIM_OUT", out_dir.string()}};
  return test_process::run({program}, options);
}

struct TraceFacts {
  double settled_s = 0;  // time of the last event
  int refreshes = 0;
  LgpioCalls calls;
  std::vector<std::uint64_t> refresh_link_calls;
};

TraceFacts read_trace(const fs::path& file) {
  TraceFacts facts;
  std::ifstream in(file);
  std::uint64_t before = 0;  // link calls up to the end of the last refresh
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    count_line(line, facts.calls);
    facts.settled_s = std::stod(line.substr(0, line.find(' ')));
    if (line.find(" REFRESH ") != std::string::npos) {
      ++facts.refreshes;
      facts.refresh_link_calls.push_back(facts.calls.link() - before);
      before = facts.calls.link();
    }
  }
  return facts;
}

void BM_Demo(benchmark::State& state, const char* program) {
  const fs::path base = fs::temp_directory_path() / ("epd-demo-bench-" + std::to_string(getpid()));
  double wall = 0, cpu = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    fs::remove_all(base);
    fs::create_directories(base);
    const test_process::Result run = run_demo(program, base);
    if (run.status != 0) {
      const std::string error =
          std::string(program) + " did not end cleanly (status " + std::to_string(run.status) + "): " + run.err;
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(run.wall_seconds);
    wall += run.wall_seconds;
    cpu += run.cpu_seconds;
    ++runs;
  }
  TraceFacts facts;
  if (runs > 0) facts = read_trace(base / "trace.txt");
  fs::remove_all(base);
  if (facts.refreshes == 0) return;
  const double mean_wall = wall / static_cast<double>(runs);
  state.counters["board_s"] = facts.settled_s;
  state.counters["speedup"] = facts.settled_s / mean_wall;
  state.counters["refreshes"] = facts.refreshes;
  state.counters["ms_refresh"] = mean_wall * 1e3 / facts.refreshes;
  state.counters["child_cpu_s"] = cpu / static_cast<double>(runs);
  state.counters["link_calls"] = static_cast<double>(facts.calls.link());
  for (std::size_t i = 0; i < facts.refresh_link_calls.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "link_calls_%02zu", i + 1);
    state.counters[name] = static_cast<double>(facts.refresh_link_calls[i]);
  }
}

BENCHMARK_CAPTURE(BM_Demo, bytewise, EPD_DEMO_SIM)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

// A long run on the virtual board, in this process: N refreshes in a row
// (each after a reset and an initialisation, a full three-colour frame of
// noise, so that every frame's picture is as large as a dithered photo's),
// with every output written to a temporary folder. The time
// a refresh costs must not grow with the run: the trace is appended, each
// frame encoded once, and the report rewritten only now and then.
//
// Counters:
//   ms_refresh   wall time per refresh, in milliseconds
//   out_MB       bytes in the output folder at the end
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "sim/sim.h"
#include "tests/sim/board_drive.h"

namespace fs = std::filesystem;

namespace {

std::uintmax_t folder_bytes(const fs::path& dir) {
  std::uintmax_t total = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

// Both planes from a small linear congruential generator; red on about a quarter of the pixels.
void noisy_frame(std::uint32_t seed) {
  using namespace board_drive;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  command(0x10);
  for (int i = 0; i < kPlaneBytes; ++i) data({next()});
  command(0x13);
  for (int i = 0; i < kPlaneBytes; ++i) data({static_cast<std::uint8_t>(next() & next())});
  command(0x12);
  delay(1);
  busy_wait();
}

void BM_LongRun(benchmark::State& state) {
  const int refreshes = static_cast<int>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("epd-long-run-" + std::to_string(::getpid()));
  double seconds = 0;
  for (auto _ : state) {
    fs::remove_all(dir);
    const auto start = std::chrono::steady_clock::now();
    epd_sim::reset(board_drive::options("", dir.string()));
    board_drive::open_board();
    for (int i = 0; i < refreshes; ++i) {
      board_drive::init();
      noisy_frame(static_cast<std::uint32_t>(i));
    }
    epd_sim::write_outputs();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  state.counters["ms_refresh"] = seconds * 1e3 / refreshes;
  state.counters["out_MB"] = static_cast<double>(folder_bytes(dir)) / 1e6;
  epd_sim::reset();
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_LongRun)->Arg(25)->Arg(100)->Arg(200)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();

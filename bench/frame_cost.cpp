// Host cost of one full frame through the stack on the virtual board: the
// panel initialised with EPD_Init, then one EPD_WhiteScreen_ALL with the
// demo's two-layer picture (gImage_BW1, gImage_RW1). Built once per link:
// frame_cost_bytewise and frame_cost_bulk.
//
//   frame_cost [benchmark flags]   wall time of a frame and of a refresh wait alone
//   frame_cost --once              one frame, then one refresh wait alone, and
//                                  their lgpio calls as "key value" lines
//
// Under valgrind --tool=callgrind --collect-atstart=no, --once collects
// instructions only inside the two parts and dumps each: "frame" (the whole
// EPD_WhiteScreen_ALL) and "refresh" (EPD_Update on its own, the same 17.1 s
// full refresh and busy wait the frame ends with).
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/images.h"
#include "epd/7inch5_epd.h"
#include "epd/epd_link.h"
#include "sim/sim.h"
#include "tests/support/lgpio_calls.h"

namespace {

// A fresh board with no output files, the link open and the panel configured.
void fresh_panel() {
  epd75::sim::reset();
  EPD_Set_Link(FRAME_COST_LINK_OBJECT);
  EPD_GPIO_Init();
  EPD_Init();
}

std::size_t trace_mark() { return epd75::sim::trace().size(); }

// Calls traced since `mark`, split at the refresh command: the plane loads
// before it, the refresh (0x12, its pause, the busy wait) from it on.
struct FrameCalls {
  LgpioCalls load;
  LgpioCalls refresh;
};

FrameCalls calls_since(std::size_t mark) {
  const std::vector<std::string> lines = epd75::sim::trace();
  FrameCalls calls;
  bool refreshing = false;
  for (std::size_t i = mark; i < lines.size(); ++i) {
    if (lines[i].ends_with(" CMD 0x12 DRF")) refreshing = true;
    count_line(lines[i], refreshing ? calls.refresh : calls.load);
  }
  return calls;
}

void print_calls(const char* part, const LgpioCalls& calls) {
  const auto show = [part](const char* name, std::uint64_t value) {
    std::printf("%s_%s %llu\n", part, name, static_cast<unsigned long long>(value));
  };
  show("line_writes", calls.line_writes);
  show("spi_writes", calls.spi_writes);
  show("line_reads", calls.line_reads);
  show("calls", calls.total());
  show("link_bytes", calls.link_bytes);
}

int run_once() {
  fresh_panel();
  const std::size_t frame_mark = trace_mark();
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  EPD_WhiteScreen_ALL(gImage_BW1, gImage_RW1);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("frame");
  const FrameCalls frame = calls_since(frame_mark);

  const std::size_t refresh_mark = trace_mark();
  CALLGRIND_TOGGLE_COLLECT;
  EPD_Update();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("refresh");
  const FrameCalls refresh = calls_since(refresh_mark);

  std::printf("link %s\n", FRAME_COST_LINK);
  print_calls("load", frame.load);
  print_calls("frame_refresh", frame.refresh);
  print_calls("refresh", refresh.refresh);
  return 0;
}

void set_call_counters(benchmark::State& state, const LgpioCalls& calls) {
  state.counters["lgpio_calls"] = static_cast<double>(calls.total());
  state.counters["link_calls"] = static_cast<double>(calls.link());
  state.counters["busy_reads"] = static_cast<double>(calls.line_reads);
}

// The whole EPD_WhiteScreen_ALL: both plane loads, the refresh and its busy wait.
void BM_FullFrame(benchmark::State& state) {
  fresh_panel();
  const std::size_t mark = trace_mark();
  EPD_WhiteScreen_ALL(gImage_BW1, gImage_RW1);
  const FrameCalls calls = calls_since(mark);
  for (auto _ : state) EPD_WhiteScreen_ALL(gImage_BW1, gImage_RW1);
  LgpioCalls all = calls.load;
  all += calls.refresh;
  set_call_counters(state, all);
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond);

// EPD_Update alone: the part of a frame that is the same for both links.
void BM_RefreshWait(benchmark::State& state) {
  fresh_panel();
  EPD_WhiteScreen_ALL(gImage_BW1, gImage_RW1);
  const std::size_t mark = trace_mark();
  EPD_Update();
  const FrameCalls calls = calls_since(mark);
  for (auto _ : state) EPD_Update();
  set_call_counters(state, calls.refresh);
}
BENCHMARK(BM_RefreshWait)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--once") == 0) return run_once();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

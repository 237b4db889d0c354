// A picture through the import and onto the virtual board's panel, from C++:
// the side bench/python_bench.py compares epd75.Frame.from_image + show with.
// Each run is a fresh board (no files) and one open Panel, warmed up by one
// untimed round; an iteration imports the 800 x 480 picture and shows it in
// the full configuration.
#include <benchmark/benchmark.h>

#include "epd75/panel.h"
#include "epd75/picture.h"
#include "sim/sim.h"

namespace {

void BM_ImportShow(benchmark::State& state) {
  static const epd75::Picture picture = epd75::read_picture(EPD_BENCH_PICTURE);
  epd75::sim::reset({});
  epd75::Panel panel;
  if (const epd75::Status opened = panel.open(); !opened) {
    state.SkipWithError(opened.message.c_str());
    return;
  }
  const auto import_and_show = [&] { return panel.show(epd75::import_picture(picture)); };
  if (const epd75::Status warm = import_and_show(); !warm) {
    state.SkipWithError(warm.message.c_str());
    return;
  }
  for (auto _ : state) {
    if (const epd75::Status shown = import_and_show(); !shown) {
      state.SkipWithError(shown.message.c_str());
      return;
    }
  }
}
BENCHMARK(BM_ImportShow)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

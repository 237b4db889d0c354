// A small program on the virtual board, run as a child process by the board
// tests. It drives the panel through the board access layer and then idles,
// exits or returns as its argument says:
//
//   open        opens the GPIO chip and returns
//   frame       one full refresh (board_drive.h's frame), deep sleep, idles
//   awake       the same refresh without deep sleep, idles
//   violation   an extra data byte after the configuration, then as frame
//   exit1       the refresh and deep sleep, then exit(1)
//   exit0       the refresh and deep sleep, then returns 0
//   second      as frame, then a command the controller has none for to a
//               second panel (spidev0.1, lines 27, 22, 23), idles
//   sleep       nothing but sleeping
//   ticks       as frame, then a clock read and a sleep of 1 s, over and over
//   far         a line read and a sleep of 1e9 s, over and over
//   grows       one refresh, every output written, three more refreshes,
//               deep sleep, returns 0: a report that grows between writes
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <lgpio.h>

#include "sim/sim.h"
#include "tests/sim/board_drive.h"

namespace {

[[noreturn]] void idle() {
  for (;;) delay(60'000);
}

// A service's loop with nothing to do: it looks at the clock each second.
[[noreturn]] void tick() {
  for (;;) {
    (void)Lgpio_time_ns();
    delay(1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace board_drive;
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "open") {
    Lgpio_export();
    return 0;
  }
  if (what == "sleep") idle();
  if (what == "far") {
    Lgpio_export();
    for (;;) {
      Lgpio_read_pin(kBusy);
      lguSleep(1e9);
    }
  }
  if (what == "grows") {
    open_board();
    init();
    frame();
    epd75::sim::write_outputs();
    for (int more = 0; more < 3; ++more) frame();
    deep_sleep();
    return 0;
  }
  if (what != "frame" && what != "awake" && what != "violation" && what != "exit1" && what != "exit0" &&
      what != "second" && what != "ticks") {
    std::fprintf(stderr, "epd_sim_child: unknown scenario \"%.*s\"\n", static_cast<int>(what.size()), what.data());
    return 64;
  }
  open_board();
  init();
  if (what == "violation") data({0x00});
  frame();
  if (what == "awake") idle();
  deep_sleep();
  if (what == "exit1") std::exit(1);
  if (what == "exit0") return 0;
  if (what == "ticks") tick();
  if (what == "second") {
    const int spi = lgSpiOpen(0, 1, 8000000, 0);
    lgGpioClaimOutput(Gpio_handle, 0, 27, 1);
    lgGpioClaimOutput(Gpio_handle, 0, 22, 0);
    lgGpioClaimInput(Gpio_handle, LG_SET_PULL_UP, 23);
    lgGpioWrite(Gpio_handle, 27, 0);
    delay(10);
    lgGpioWrite(Gpio_handle, 27, 1);
    delay(10);
    const char unknown = static_cast<char>(0xEE);
    lgSpiWrite(spi, &unknown, 1);
  }
  idle();
}

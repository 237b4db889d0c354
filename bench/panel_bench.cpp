// Panel::show of a full frame on the virtual board, as a child process each:
//   panel_bench --calls      the link calls of one show (line writes and SPI
//                            writes from the first plane load to the refresh)
//   panel_bench              one show, with EPD_SIM_REALTIME=1 set by the
//                            caller: prints wall and process CPU seconds,
//                            and how long after the refresh ended its wait
//                            read the busy line idle
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "epd75/panel.h"
#include "sim/sim.h"
#include "tests/support/lgpio_calls.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

epd75::Frame dashboard() {
  epd75::Frame frame;
  frame.draw_rectangle(0, 0, 799, 60, epd75::Color::black, true);
  frame.draw_text(20, 20, "Panel::show", Font24, epd75::Color::white);
  frame.draw_circle(400, 280, 150, epd75::Color::red, true);
  return frame;
}

// The seconds of a trace line's board clock.
double time_of(const std::string& line) { return std::stod(line.substr(0, line.find(' '))); }

// How long after the refresh ended the wait read the busy line idle: the
// REFRESH line's time, and the end of the WAIT line before it (its first
// read's time and <waited>: "WAIT 24 0 <reads> <sleeps> <asleep> <waited> 1").
double release_noticed_after(const std::vector<std::string>& trace, std::size_t from) {
  double wait_end = -1;
  for (std::size_t i = from; i < trace.size(); ++i) {
    const std::size_t at = trace[i].find(" WAIT 24 0 ");
    if (at != std::string::npos) {
      std::istringstream fields(trace[i].substr(at + 1));
      std::string word;
      for (int k = 0; k < 7; ++k) fields >> word;
      wait_end = time_of(trace[i]) + std::stod(word);
    }
    if (trace[i].find(" REFRESH ") != std::string::npos) return wait_end - time_of(trace[i]);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool calls_only = argc == 2 && std::strcmp(argv[1], "--calls") == 0;
  epd75::Panel panel;
  if (const epd75::Status opened = panel.open(); !opened) {
    std::fprintf(stderr, "panel_bench: %s\n", opened.message.c_str());
    return 1;
  }
  const epd75::Frame frame = dashboard();
  const std::size_t mark = epd75::sim::trace().size();
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  const epd75::Status shown = panel.show(frame);
  const double cpu = cpu_seconds() - cpu_start;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  if (!shown) {
    std::fprintf(stderr, "panel_bench: %s\n", shown.message.c_str());
    return 1;
  }
  if (calls_only) {
    const std::vector<std::string> trace = epd75::sim::trace();
    LgpioCalls load;
    for (std::size_t i = mark; i < trace.size(); ++i) {
      if (trace[i].find(" CMD 0x10") == std::string::npos && load.link_bytes == 0) continue;
      count_line(trace[i], load);
      if (trace[i].find(" CMD 0x12 ") != std::string::npos) break;
    }
    std::printf("link_calls %llu\nlink_bytes %llu\n", static_cast<unsigned long long>(load.link()),
                static_cast<unsigned long long>(load.link_bytes));
  } else {
    std::printf("wall_s %.3f\ncpu_s %.4f\nnoticed_s %.4f\n", wall, cpu,
                release_noticed_after(epd75::sim::trace(), mark));
  }
  return 0;
}

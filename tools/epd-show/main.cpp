// epd-show: a picture, a clear or a deep sleep on the panel, from the command
// line. Bad input ends the run with one line and status 2 before the panel is
// touched; Ctrl-C or SIGTERM during a refresh lets the refresh finish, puts
// the panel to sleep, then ends the run.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "epd75/panel.h"
#include "epd75/picture.h"
#include "tools/epd-show/options.h"

namespace {

using epd75::Color;
using epd_show::Options;

constexpr int kExitPanel = 1;
constexpr int kExitUsage = 2;

// ---- signals: noted, acted on once the refresh under way has ended ----

volatile std::sig_atomic_t stop_signal = 0;

void note_signal(int signal) { stop_signal = signal; }

void catch_stop_signals() {
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// ---- the progress bar, on a terminal only ----

void draw_progress(double fraction) {
  constexpr int kCells = 40;
  const int filled = static_cast<int>(fraction * kCells);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kCells, '.');
  std::fprintf(stderr, "\r[%s] %3d %%", bar.c_str(), static_cast<int>(fraction * 100));
  if (fraction >= 1.0) std::fputc('\n', stderr);
  std::fflush(stderr);
}

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "epd-show: %s\n", message.c_str());
  return status;
}

std::string mode_name(epd75::Mode mode) { return mode == epd75::Mode::full ? "full" : "fast"; }
std::string color_name(Color c) { return c == Color::white ? "white" : c == Color::black ? "black" : "red"; }

std::string window_text(const epd75::Window& w) {
  return std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.width) + "," +
         std::to_string(w.height);
}

int run(const Options& o) {
  // Everything that can be wrong with the input is found before the panel is touched.
  std::optional<epd75::Frame> frame;
  if (!o.picture.empty()) frame = epd75::import_file(o.picture, o.import);
  if (!o.preview.empty()) {
    frame->save_png(o.preview);
    return 0;
  }

  std::string action = o.sleep ? "deep sleep" : o.clear ? "clear to " + color_name(*o.clear) : o.picture;
  if (frame)
    action += o.window ? ", partial refresh of " + window_text(*o.window) : ", " + mode_name(o.mode) + " refresh";
  std::printf("epd-show: %s\n", action.c_str());
  std::fflush(stdout);

  catch_stop_signals();
  epd75::Panel panel;
  if (isatty(STDERR_FILENO)) panel.set_progress(draw_progress);
  const epd75::Status opened = panel.open();
  if (!panel.board_message().empty()) std::printf("%s\n", panel.board_message().c_str());
  std::fflush(stdout);
  if (!opened) return fail(opened.message, kExitPanel);

  epd75::Status status;
  epd75::Window refreshed;
  if (o.sleep) {
    status = panel.sleep();
  } else if (o.clear) {
    status = panel.clear(*o.clear);
  } else if (o.window) {
    status = panel.show_window(*frame, *o.window, &refreshed);
  } else {
    status = panel.show(*frame, o.mode);
  }
  if (!status) return fail(status.message, kExitPanel);
  if (o.window && !(refreshed == *o.window)) {
    std::printf("epd-show: window widened to whole banks of 8 pixels: %s\n", window_text(refreshed).c_str());
  }
  // The panel keeps its picture in deep sleep; power is not left on.
  const epd75::Status slept = panel.sleep();
  if (!slept) return fail(slept.message, kExitPanel);
  if (stop_signal != 0) {
    std::fprintf(stderr, "epd-show: stopped by signal %d after the refresh; the panel is asleep\n",
                 static_cast<int>(stop_signal));
    return 128 + stop_signal;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const epd_show::ParseResult parsed = epd_show::parse_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "epd-show: %s (epd-show --help lists the options)\n", parsed.error.c_str());
    return kExitUsage;
  }
  if (parsed.options->help) {
    std::fputs(epd_show::kUsage, stdout);
    return 0;
  }
  try {
    return run(*parsed.options);
  } catch (const std::exception& e) {
    return fail(e.what(), kExitUsage);
  }
}

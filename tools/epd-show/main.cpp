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

#include "panel.h"
#include "picture.h"

namespace {

using epd75::Color;

constexpr int kExitPanel = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: epd-show PICTURE [--fit contain|cover|stretch] [--background white|black|red]\n"
    "                        [--rotate 0|90|180|270] [--dither floyd-steinberg|atkinson|ordered|none]\n"
    "                        [--palette bwr|bw] [--mode full|fast] [--window X,Y,W,H] [--preview OUT.png]\n"
    "       epd-show --clear white|black|red\n"
    "       epd-show --sleep\n";

struct UsageError : std::exception {
  explicit UsageError(std::string text) : message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

struct Options {
  std::string picture;
  epd75::ImportOptions import;
  epd75::Mode mode = epd75::Mode::full;
  std::optional<epd75::Window> window;
  std::string preview;
  std::optional<Color> clear;
  bool sleep = false;
};

template <typename T>
T choice(const std::string& option, const std::string& value, const std::vector<std::pair<const char*, T>>& names) {
  std::string known;
  for (const auto& [name, v] : names) {
    if (value == name) return v;
    known += (known.empty() ? "" : ", ") + std::string(name);
  }
  throw UsageError(option + " takes " + known + ", got '" + value + "'");
}

const std::vector<std::pair<const char*, Color>> kColors = {
    {"white", Color::white}, {"black", Color::black}, {"red", Color::red}};

epd75::Window parse_window(const std::string& text) {
  epd75::Window w;
  char end = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &w.x, &w.y, &w.width, &w.height, &end) != 4) {
    throw UsageError("--window takes X,Y,W,H in panel pixels, got '" + text + "'");
  }
  if (!epd75::window_fits(w)) throw UsageError("--window " + text + " is not a rectangle inside the 800 x 480 panel");
  return w;
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(kUsage, stdout);
    std::exit(0);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--fit") {
      o.import.fit = choice<epd75::Fit>(
          arg, value(),
          {{"contain", epd75::Fit::contain}, {"cover", epd75::Fit::cover}, {"stretch", epd75::Fit::stretch}});
    } else if (arg == "--background") {
      o.import.background = choice(arg, value(), kColors);
    } else if (arg == "--rotate") {
      o.import.rotation = choice<int>(arg, value(), {{"0", 0}, {"90", 90}, {"180", 180}, {"270", 270}});
    } else if (arg == "--dither") {
      o.import.dither = choice<epd75::Dither>(arg, value(),
                                              {{"floyd-steinberg", epd75::Dither::floyd_steinberg},
                                               {"atkinson", epd75::Dither::atkinson},
                                               {"ordered", epd75::Dither::ordered},
                                               {"none", epd75::Dither::none}});
    } else if (arg == "--palette") {
      o.import.palette = choice<epd75::Palette>(
          arg, value(), {{"bwr", epd75::Palette::black_white_red}, {"bw", epd75::Palette::black_white}});
    } else if (arg == "--mode") {
      o.mode = choice<epd75::Mode>(arg, value(), {{"full", epd75::Mode::full}, {"fast", epd75::Mode::fast}});
    } else if (arg == "--window") {
      o.window = parse_window(value());
    } else if (arg == "--preview") {
      o.preview = value();
    } else if (arg == "--clear") {
      o.clear = choice(arg, value(), kColors);
    } else if (arg == "--sleep") {
      o.sleep = true;
    } else if (arg.starts_with("-") && arg != "-") {
      throw UsageError("unknown option " + arg);
    } else if (o.picture.empty()) {
      o.picture = arg;
    } else {
      throw UsageError("one picture at a time, got '" + o.picture + "' and '" + arg + "'");
    }
  }
  const int actions = !o.picture.empty() + o.clear.has_value() + o.sleep;
  if (actions != 1) throw UsageError("give a PICTURE, --clear COLOUR or --sleep (one of them)");
  if (o.picture.empty() && (o.window || !o.preview.empty())) {
    throw UsageError("--window and --preview go with a PICTURE");
  }
  if (o.window && o.mode == epd75::Mode::fast) throw UsageError("--window is a partial refresh: no --mode with it");
  if (o.window && !o.preview.empty()) throw UsageError("--preview shows the whole frame: no --window with it");
  return o;
}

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
  try {
    return run(parse(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "epd-show: %s (epd-show --help lists the options)\n", e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    return fail(e.what(), kExitUsage);
  }
}

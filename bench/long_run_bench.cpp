// A long run on the virtual board: 10,000 full refreshes through
// epd75::Panel in one process, once with an output folder (frames, trace,
// report written as the run goes) and once without (as Python's out=None).
// Each run is a child process of this program, so that its peak memory is
// its own (ru_maxrss); the two run side by side. The care interval is 0 and
// there is no state file, so that the run measures the board, not the
// panel's care.
//
//   long_run_bench [N]   runs both children (N refreshes each, 10,000 by
//                        default) and prints "<run>_<figure> <value>" lines
//   long_run_bench --child N DIR|-   one run (DIR: the output folder; -: none)
//
// Figures of each run:
//   refreshes        refreshes the board counted
//   peak_mb          the child's peak resident memory, in MB
//   lines_refresh    trace lines per full refresh (init, both planes, refresh,
//                    deep sleep), from the second refresh on
//   first_ms         processor time (user and system) of a refresh in the
//                    first tenth of the run: the tenth percentile of the
//                    tenth, what a refresh costs when the machine (shared
//                    with other work) leaves it alone
//   last_ms          ... and in the last tenth
//   wall_s           the whole run
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "epd75/panel.h"
#include "epd75/picture.h"
#include "sim/sim.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultRefreshes = 10'000;

// Frames to cycle through, so that each refresh changes the screen: a
// dashboard's and dithered pictures', whose PNGs (and the report's copies of
// them) are as large as a photograph's.
std::vector<epd75::Frame> frames() {
  std::vector<epd75::Frame> out;
  std::mt19937 noise(7);  // NOLINT(cert-msc51-cpp): a fixed seed, the same frames every run
  for (int i = 0; i < 4; ++i) {
    epd75::Frame f;
    if (i % 2 == 0) {
      f.draw_rectangle(0, 0, 799, 60, epd75::Color::black, true);
      f.draw_text(20, 20, "long run, frame " + std::to_string(i), Font24, epd75::Color::white);
      f.draw_circle(200 + 120 * i, 280, 100, i % 2 == 0 ? epd75::Color::red : epd75::Color::black, true);
    } else {
      epd75::Picture picture{epd75::kWidth, epd75::kHeight, std::vector<std::uint8_t>(epd75::kPlaneBytes * 8 * 4)};
      for (std::size_t p = 0; p < picture.rgba.size(); p += 4) {
        const std::size_t x = p / 4 % epd75::kWidth, y = p / 4 / epd75::kWidth;
        picture.rgba[p] = static_cast<std::uint8_t>((x * 255 / epd75::kWidth + noise() % 48) % 256);
        picture.rgba[p + 1] = static_cast<std::uint8_t>((y * 255 / epd75::kHeight + noise() % 48) % 256);
        picture.rgba[p + 2] = static_cast<std::uint8_t>((x + y + 100 * static_cast<std::size_t>(i)) % 256);
        picture.rgba[p + 3] = 255;
      }
      f = epd75::import_picture(picture);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// The value a tenth of `values` lie below.
double tenth_percentile(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 10);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// This thread's processor time so far, seconds.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int child(int refreshes, const std::string& dir) {
  epd75::sim::Options options;
  options.out_dir = dir == "-" ? std::string() : dir;
  epd75::sim::reset(options);
  epd75::PanelConfig config;
  config.care.min_interval_s = 0;
  config.care.state_file = fs::path();
  epd75::Panel panel(config);
  if (const epd75::Status opened = panel.open(); !opened) {
    std::fprintf(stderr, "long_run_bench: %s\n", opened.message.c_str());
    return 1;
  }
  const std::vector<epd75::Frame> shown = frames();
  const int tenth = std::max(1, refreshes / 10);
  std::vector<double> first, last;
  std::size_t lines_after_first = 0, lines_at_tenth = 0;
  const auto start = std::chrono::steady_clock::now();
  double longest_show = 0;
  int longest_at = 0;
  for (int i = 0; i < refreshes; ++i) {
    const double t = cpu_seconds();
    const auto shown_at = std::chrono::steady_clock::now();
    if (const epd75::Status status = panel.show(shown[static_cast<std::size_t>(i) % shown.size()]); !status) {
      std::fprintf(stderr, "long_run_bench: refresh %d: %s\n", i + 1, status.message.c_str());
      return 1;
    }
    const double took = cpu_seconds() - t;
    if (const double show = since(shown_at); show > longest_show) longest_show = show, longest_at = i + 1;
    if (i < tenth) first.push_back(took);
    if (i >= refreshes - tenth) last.push_back(took);
    // Lines per refresh, counted over the first tenth (a trace without a
    // file keeps its last 100,000 lines only).
    if (i == 0) lines_after_first = epd75::sim::trace().size();
    if (i == tenth) lines_at_tenth = epd75::sim::trace().size();
  }
  epd75::sim::write_outputs();  // the run's end, as a program's exit would write it
  const double wall = since(start);
  const double lines = tenth > 0 && lines_at_tenth > lines_after_first
                           ? static_cast<double>(lines_at_tenth - lines_after_first) / tenth
                           : 0;
  std::error_code ec;
  const std::uintmax_t report = dir == "-" ? 0 : fs::file_size(fs::path(dir) / "report.html", ec);
  std::printf(
      "refreshes %llu\nlines_refresh %.1f\nfirst_ms %.3f\nlast_ms %.3f\nwall_s %.2f\nlongest_show_ms "
      "%.1f\nlongest_show_at %d\n"
      "report_mb %.2f\n",
      static_cast<unsigned long long>(epd75::sim::counts().refreshes), lines, tenth_percentile(first) * 1e3,
      tenth_percentile(last) * 1e3, wall, longest_show * 1e3, longest_at, ec ? 0.0 : static_cast<double>(report) / 1e6);
  std::fflush(stdout);
  return 0;
}

// `self --child N dir`, started: its output comes through a pipe.
struct Child {
  std::string name;
  pid_t pid = -1;
  int out = -1;
};

Child start_child(const char* self, const std::string& name, int refreshes, const std::string& dir) {
  int out[2];
  if (pipe(out) != 0) return {name};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const std::string n = std::to_string(refreshes);
    execl(self, self, "--child", n.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  return {name, pid, out[0]};
}

// Prints the child's lines prefixed with its name, and its peak memory.
bool finish_child(const Child& child) {
  if (child.pid < 0) return false;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(child.out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(child.out);
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "long_run_bench: the %s run failed\n", child.name.c_str());
    return false;
  }
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    std::printf("%s_%s\n", child.name.c_str(), text.substr(at, end - at).c_str());
  std::printf("%s_peak_mb %.1f\n", child.name.c_str(), static_cast<double>(usage.ru_maxrss) / 1024.0);  // ru_maxrss: KB
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto number = [](const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); };
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(number(argv[2]), argv[3]);
  const int refreshes = argc > 1 ? number(argv[1]) : kDefaultRefreshes;
  if (refreshes <= 0) {
    std::fprintf(stderr, "usage: long_run_bench [refreshes]\n");
    return 64;
  }
  const fs::path dir = fs::temp_directory_path() / ("epd-long-run-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::string self = fs::canonical("/proc/self/exe").string();
  // The two runs side by side: each measures its own memory and processor time.
  const Child with_files = start_child(self.c_str(), "out", refreshes, dir.string());
  const Child without = start_child(self.c_str(), "none", refreshes, "-");
  const bool files_ok = finish_child(with_files);
  const bool none_ok = finish_child(without);
  const bool ok = files_ok && none_ok;
  std::error_code ec;
  std::uintmax_t bytes = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) bytes += e.file_size(ec);
  std::printf("out_folder_mb %.1f\n", static_cast<double>(bytes) / 1e6);
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}

// The playlists' costs: picking the next of 10,000 photos (shuffled and by
// name; steady, and just after the folder changed, when it is read again),
// the memory that folder takes over an empty one, and a week's schedule, in
// this process and as `epd-show-sim --config FILE --schedule 168` run by a user.
//
//   schedule_bench EPD_SHOW_SIM   prints "<figure> <value>" lines:
//   pick_ms          the median of 1,000 picks, by name and shuffled (the larger)
//   pick_max_ms      the slowest of them
//   pick_changed_ms  the median pick just after a file was added (the folder read again)
//   folder_extra_mb  heap in use with the 10,000-photo folder read (shuffled, half shown),
//                    less with an empty one
//   week_ms          Playlists::preview of a week (a folder every hour, a dashboard every
//                    15 minutes on weekday mornings, quiet hours), in this process
//   cli_week_ms      epd-show-sim --config FILE --schedule 168, wall time of the whole run
//   idle_cpu_percent epd-show-sim --serve --config FILE with three playlists none of which
//                    is due for hours, on the board's real-time clock: the processor time
//                    (user and system) it takes over kIdleSeconds, as a share of one core
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/epd-show/playlist.h"
#include "tools/epd-show/sources.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 10'000;
constexpr int kPicks = 1'000;
constexpr int kChanges = 50;
constexpr double kIdleSeconds = 10;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The heap in use: small blocks, and the large ones malloc maps of their own.
// The processor time a process has taken, in seconds (/proc/PID/schedstat: nanoseconds on a core).
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  stat >> ns;
  return ns / 1e9;
}

// "HH:MM", `hours` from now in local time.
std::string local_time_in(int hours) {
  const std::time_t t = std::time(nullptr) + hours * 3600;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &tm);
  return text;
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: schedule_bench EPD_SHOW_SIM\n");
    return 2;
  }
  char pattern[] = "/tmp/epd-schedule-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path photos = dir / "photos";
  const fs::path empty = dir / "empty";
  fs::create_directories(photos);
  fs::create_directories(empty);
  for (int i = 0; i < kPhotos; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%05d.jpg", i);
    std::ofstream(photos / name).put('x');
  }

  // Memory: the folder read, against an empty one.
  std::size_t extra = 0;
  {
    const std::size_t before = heap_in_use();
    epd75::show::FolderSource none(empty, true, 1);
    (void)none.next();
    const std::size_t with_empty = heap_in_use() - before;
    epd75::show::FolderSource full(photos, true, 1);
    for (int i = 0; i < kPhotos / 2; ++i) (void)full.next();
    const std::size_t with_full = heap_in_use() - before - with_empty;
    extra = with_full > with_empty ? with_full - with_empty : 0;
  }

  double pick = 0;
  double pick_max = 0;
  double changed = 0;
  for (const bool shuffle : {false, true}) {
    epd75::show::FolderSource folder(photos, shuffle, 1);
    (void)folder.next();  // the first read
    std::vector<double> times;
    for (int i = 0; i < kPicks; ++i) {
      const Clock::time_point start = Clock::now();
      (void)folder.next();
      times.push_back(ms_since(start));
    }
    pick = std::max(pick, median(times));
    pick_max = std::max(pick_max, *std::max_element(times.begin(), times.end()));
    std::vector<double> after_change;
    for (int i = 0; i < kChanges; ++i) {
      std::ofstream(photos / ("new-" + std::to_string(shuffle) + "-" + std::to_string(i) + ".jpg")).put('x');
      const Clock::time_point start = Clock::now();
      (void)folder.next();
      after_change.push_back(ms_since(start));
    }
    changed = std::max(changed, median(after_change));
  }

  // A week's schedule, in this process and from the command line.
  const fs::path config = dir / "epd-show.toml";
  std::ofstream(config) << "[care]\nstate_file = \"none\"\n"
                           "[[quiet]]\nfrom = \"22:00\"\nto = \"07:00\"\n"
                           "[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\norder = \"shuffle\"\nevery = 60\n"
                           "[[playlist]]\nname = \"dashboard\"\nprogram = \"dashboard\"\nevery = 15\n"
                           "days = [\"mon-fri\"]\nhours = \"07:00-09:00\"\n"
                           "[[playlist]]\nname = \"calendar\"\nprogram = \"dashboard\"\nat = \"04:00\"\n";
  const epd75::show::ConfigResult loaded = epd75::show::load_config(config);
  if (!loaded.config) {
    std::fprintf(stderr, "%s\n", loaded.error.c_str());
    return 1;
  }
  const epd75::show::Now now{0, static_cast<double>(std::time(nullptr))};
  const epd75::show::Playlists playlists(*loaded.config, now, {}, 1);
  Clock::time_point start = Clock::now();
  const std::size_t refreshes = playlists.preview(now, 7 * 24 * 3600).size();
  const double week = ms_since(start);

  start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execl(argv[1], argv[1], "--config", config.c_str(), "--schedule", "168", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double cli = ms_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "epd-show-sim --schedule failed (status %d)\n", status);
    return 1;
  }

  // An idle service: three playlists, none due for hours.
  const fs::path idle = dir / "idle.toml";
  std::ofstream(idle) << "[service]\nspool = \"spool\"\nsocket = \"epd-show.sock\"\n[care]\nstate_file = \"none\"\n"
                         "[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\nat = \""
                      << local_time_in(6) << "\"\n[[playlist]]\nname = \"dashboard\"\nprogram = \"dashboard\"\nat = \""
                      << local_time_in(7) << "\"\n[[playlist]]\nname = \"calendar\"\nprogram = \"dashboard\"\nat = \""
                      << local_time_in(8) << "\"\n";
  const pid_t service = fork();
  if (service == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    setenv("EPD_SIM_REALTIME", "1", 1);
    setenv("EPD_SIM_OUT", (dir / "out").c_str(), 1);
    execl(argv[1], argv[1], "--serve", "--config", idle.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // started and settled
  const double cpu_before = cpu_seconds(service);
  start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
  const double cpu_after = cpu_seconds(service);
  const double idle_cpu = (cpu_after - cpu_before) / (ms_since(start) / 1000) * 100;
  if (cpu_before < 0 || cpu_after < 0 || ::kill(service, 0) != 0) {
    std::fprintf(stderr, "the idle service did not run\n");
    return 1;
  }
  kill(service, SIGTERM);
  waitpid(service, &status, 0);
  fs::remove_all(dir);

  std::printf("pick_ms %.4f\npick_max_ms %.4f\npick_changed_ms %.3f\nfolder_extra_mb %.3f\n", pick, pick_max, changed,
              static_cast<double>(extra) / 1e6);
  std::printf("week_ms %.2f\nweek_refreshes %zu\ncli_week_ms %.2f\nidle_cpu_percent %.4f\n", week, refreshes, cli,
              idle_cpu);
  return 0;
}

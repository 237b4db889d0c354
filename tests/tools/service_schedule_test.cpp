// The service with a configuration file, on the virtual board: a day of
// playlists refreshes the panel as its schedule said, each refresh's log
// line saying why; a reload changes the plan; and the program itself
// keeps its last good configuration when a reload finds a mistake.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pngio/pngio.h"
#include "sim/sim.h"
#include "tests/support/child_emulator.h"
#include "tests/support/process.h"
#include "tests/tools/berlin_time.h"
#include "tools/epd-show/config.h"
#include "tools/epd-show/service.h"

namespace {

using epd75::show::PlannedRefresh;
using epd75::show::Priority;

std::vector<std::uint8_t> png(epd75::png::Rgb top, epd75::png::Rgb bottom) {
  std::vector<std::uint8_t> indices(40 * 30, 0);
  std::fill(indices.begin() + 40 * 15, indices.end(), 1);
  const epd75::png::Rgb colours[] = {top, bottom};
  return epd75::png::encode_indexed(40, 30, indices, colours);
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class ServiceScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    epd75::sim::reset();
    std::filesystem::create_directories(dir_ / "photos");
    write_file(dir_ / "photos" / "a.png", png({0, 0, 0}, {255, 255, 255}));
    write_file(dir_ / "photos" / "b.png", png({255, 0, 0}, {255, 255, 255}));
    write_file(dir_ / "x.png", png({0, 0, 0}, {255, 0, 0}));
    write_file(dir_ / "y.png", png({255, 0, 0}, {0, 0, 0}));
    // A dashboard whose picture changes each time it runs.
    std::ofstream(dir_ / "dashboard")
        << "#!/bin/sh\nif [ -e turn ]; then rm turn; cat x.png; else touch turn; cat y.png; fi\n";
    std::filesystem::permissions(dir_ / "dashboard", std::filesystem::perms::owner_all);
  }

  std::shared_ptr<const epd75::show::Config> config(const std::string& text) const {
    const epd75::show::ConfigResult r = epd75::show::parse_config(text, dir_ / "epd-show.toml");
    EXPECT_TRUE(r.config) << r.error;
    auto c = std::make_shared<epd75::show::Config>(r.config.value_or(epd75::show::Config{}));
    c->service.import.fit = epd75::Fit::stretch;
    return c;
  }

  epd75::show::ServiceConfig service_config(std::shared_ptr<const epd75::show::Config> c) const {
    epd75::show::ServiceConfig s;
    s.spool = dir_ / "spool";
    s.socket = dir_ / "epd-show.sock";
    s.panel.care.state_file = std::filesystem::path();
    s.import = c->service.import;
    s.playlists = std::move(c);
    s.shuffle_seed = 5;
    return s;
  }

  schedule_test::BerlinTime berlin_;
  test_process::TempDir dir_{"epd-show-service-schedule"};
};

constexpr const char* kPlaylists =
    "[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\norder = \"shuffle\"\nevery = 60\n"
    "[[playlist]]\nname = \"dashboard\"\nprogram = \"dashboard\"\nevery = 20\n";

TEST_F(ServiceScheduleTest, ADayOfPlaylistsRefreshesThePanelAsItsScheduleSaid) {
  std::vector<std::string> log;
  epd75::show::Service svc(service_config(config(kPlaylists)),
                           [&](Priority, const std::string& line) { log.push_back(line); });
  ASSERT_TRUE(svc.start());
  const double start = epd75::now();
  const std::vector<PlannedRefresh> planned = svc.schedule(24 * 3600);
  svc.run_until(start + 24 * 3600);
  ASSERT_TRUE(svc.stop());

  const std::vector<epd75::sim::Refresh> done = epd75::sim::refreshes();
  ASSERT_EQ(planned.size(), 24u + 72u - 24u + 24u) << "photos every hour, the dashboard every 20 min, 180 s apart";
  ASSERT_EQ(done.size(), planned.size());
  std::vector<std::string> said;
  for (const std::string& line : log) {
    if (line.starts_with("showing ")) said.push_back(line.substr(8));
  }
  ASSERT_EQ(said.size(), planned.size());
  for (std::size_t i = 0; i < planned.size(); ++i) {
    SCOPED_TRACE(i);
    // The refresh command follows the wake-up and the planes on the link.
    EXPECT_GE(done[i].start, planned[i].mono);
    EXPECT_LT(done[i].start, planned[i].mono + 1);
    EXPECT_EQ(said[i], planned[i].reason());
  }
  EXPECT_TRUE(epd75::sim::violations().empty()) << epd75::sim::violations().front().text;
  EXPECT_EQ(said[0], "playlist photos, every 60 min");
  EXPECT_EQ(said[1], "playlist dashboard, every 20 min, 3 min after the last update");
}

TEST_F(ServiceScheduleTest, AReloadChangesThePlanAndTheLastRefreshCounts) {
  epd75::show::Service svc(service_config(config(kPlaylists)), {});
  ASSERT_TRUE(svc.start());
  svc.run_until(epd75::now() + 210);  // the photos, then the dashboard from about 200 s
  ASSERT_EQ(epd75::sim::refreshes().size(), 2u);
  // The file's care settings wait for the next start: the panel keeps its 180 s.
  svc.reload(config("[care]\nmin_interval = 0\n[[playlist]]\nname = \"news\"\nprogram = \"dashboard\"\nevery = 5\n"));
  const std::vector<PlannedRefresh> next = svc.schedule(3600);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next[0].source, "playlist news");
  EXPECT_EQ(next[0].rule, "every 5 min, 3 min after the last update");
  EXPECT_GT(next[0].mono, epd75::sim::refreshes()[1].end + 180);
  EXPECT_LT(next[0].mono, epd75::sim::refreshes()[1].end + 185);
}

// The button steps through the folder and back, each press keeping the
// 180 s between updates and its refresh saying it came from the button.
TEST_F(ServiceScheduleTest, TheButtonStepsThroughThePicturesAndBack) {
  write_file(dir_ / "photos" / "c.png", png({255, 255, 255}, {0, 0, 0}));
  std::vector<std::string> log;
  epd75::show::Service svc(
      service_config(config("[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\norder = \"name\"\nevery = 60\n")),
      [&](Priority, const std::string& line) { log.push_back(line); });
  using Press = epd75::show::Service::Press;
  const auto top = [] { return epd75::sim::pixel(400, 100); };
  // Before the playlists showed anything there is nothing to go back to.
  ASSERT_TRUE(svc.start());
  EXPECT_FALSE(svc.press(Press::previous, "the button (previous)").ok);
  svc.run_until(epd75::now() + 60);
  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  EXPECT_EQ(top(), epd75::sim::Colour::black);  // a.png

  struct Step {
    Press press;
    bool ok;
    epd75::sim::Colour shown;  // the top of the picture on the panel after it
  };
  const Step steps[] = {
      {Press::next, true, epd75::sim::Colour::red},        // b.png
      {Press::previous, true, epd75::sim::Colour::black},  // a.png again
      {Press::previous, false, epd75::sim::Colour::black},
      {Press::next, true, epd75::sim::Colour::red},    // b.png again, as kept
      {Press::next, true, epd75::sim::Colour::white},  // c.png, the folder's next
  };
  std::size_t refreshes = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(&step - steps));
    const double pressed = epd75::now();
    const epd75::show::Answer answer =
        svc.press(step.press, step.press == Press::next ? "the button (next)" : "the button (previous)");
    EXPECT_EQ(answer.ok, step.ok) << answer.text;
    svc.run_until(pressed + 200);
    if (step.ok) {
      ++refreshes;
      EXPECT_TRUE(answer.text.starts_with("queued: shown ")) << answer.text;
      ASSERT_EQ(epd75::sim::refreshes().size(), refreshes);
      EXPECT_GE(epd75::sim::refreshes()[refreshes - 1].start, epd75::sim::refreshes()[refreshes - 2].end + 180);
      EXPECT_EQ(log.back().rfind("showing the picture from the button (", 0), 0u) << log.back();
    }
    EXPECT_EQ(epd75::sim::refreshes().size(), refreshes);
    EXPECT_EQ(top(), step.shown);
  }
  EXPECT_TRUE(epd75::sim::violations().empty());
}

// The minute `seconds` after `wall` (rounded up), as the epoch's seconds and as "HH:MM" local time.
std::pair<double, std::string> time_of_day(double wall, double seconds) {
  const auto t = static_cast<std::time_t>(std::ceil((wall + seconds) / 60) * 60);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &tm);
  return {static_cast<double>(t), text};
}

// The board's wall clock set forward over a time of day, and back over it
// again: the service shows it when it is skipped over, within a minute,
// and again when the clock comes to it again.
TEST_F(ServiceScheduleTest, AWallClockSetForwardAndBackOnTheBoard) {
  epd75::sim::Options board;
  board.wall_steps = {{1000, 3 * 3600}, {2000, -4 * 3600}};
  epd75::sim::reset(board);
  const double start = epd75::wall_now();
  const auto [at_wall, at] = time_of_day(start, 3600);  // an hour on, by the clock
  std::vector<std::string> log;
  epd75::show::Service svc(
      service_config(config("[[playlist]]\nname = \"calendar\"\nprogram = \"dashboard\"\nat = \"" + at + "\"\n")),
      [&](Priority, const std::string& line) { log.push_back(line); });
  ASSERT_TRUE(svc.start());
  // Set back four hours at 2000 s, the clock reads 1600 s before the start
  // again: the time comes again that much and an hour on.
  const double again = 2000 + 1600 + (at_wall - start);
  svc.run_until(again + 300);
  ASSERT_TRUE(svc.stop());
  const std::vector<epd75::sim::Refresh> done = epd75::sim::refreshes();
  ASSERT_EQ(done.size(), 2u);
  // Set forward three hours at 1000 s: the time has passed.
  EXPECT_GE(done[0].start, 1000);
  EXPECT_LT(done[0].start, 1000 + 61);
  EXPECT_GT(done[1].start, again - 2);
  EXPECT_LT(done[1].start, again + 61);
  EXPECT_EQ(std::count(log.begin(), log.end(), "showing playlist calendar, at " + at), 2);
}

// In a forked child: epd-show-sim serving `config`, under the build's
// emulator where the build is for another processor. Never returns.
[[noreturn]] void exec_service(const std::filesystem::path& config) {
  std::vector<std::string> argv{EPD_CHILD_EMULATOR};
  for (const char* arg : {EPD_SHOW_SIM, "--serve", "--config"}) argv.emplace_back(arg);
  argv.push_back(config.string());
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// The program as a service runs it: SIGHUP reads the file again; a mistake
// is logged and the last good configuration stays.
TEST_F(ServiceScheduleTest, AReloadWithAMistakeKeepsTheLastGoodConfiguration) {
  const std::filesystem::path file = dir_ / "epd-show.toml";
  const std::string good =
      std::string("[service]\nspool = \"spool\"\nsocket = \"epd-show.sock\"\n[care]\nstate_file = \"none\"\n") +
      kPlaylists;
  std::ofstream(file) << good;
  const std::filesystem::path err = dir_ / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen(err.c_str(), "w", stderr) == nullptr || freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    setenv("EPD_SIM_OUT", (dir_ / "out").c_str(), 1);
    exec_service(file);
  }
  ASSERT_GT(pid, 0);
  // Waits (up to 20 s of real time) for a line holding `part` on its standard error.
  const auto said = [&](const std::string& part) {
    for (int i = 0; i < 2000; ++i) {
      if (test_process::slurp(err).find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  EXPECT_TRUE(said("watching the spool folder"));
  std::ofstream(file) << "[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\nevery = 60\nhours = \"9-5\"\n";
  ::kill(pid, SIGHUP);
  EXPECT_TRUE(said("configuration not reloaded, the last good one stays: " + file.string() +
                   ":5: playlist[1].hours: takes hours \"HH:MM-HH:MM\""));
  std::ofstream(file) << good;
  ::kill(pid, SIGHUP);
  EXPECT_TRUE(said("configuration reloaded from " + file.string()));
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << "\n" << test_process::slurp(err);
}

// The program with a [button]: presses on the virtual board's lines (its
// settings' script) step through the folder, the one shorter than the
// debounce is not a press, and each refresh says it came from the button.
TEST_F(ServiceScheduleTest, TheButtonsLinesStepThroughThePlaylist) {
  const std::filesystem::path file = dir_ / "epd-show.toml";
  std::ofstream(file) << "[service]\nspool = \"spool\"\nsocket = \"epd-show.sock\"\n[care]\nstate_file = \"none\"\n"
                         "[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\norder = \"name\"\nevery = 60\n"
                         "[button]\nnext_pin = 5\nprevious_pin = 6\ndebounce_ms = 30\n";
  const std::filesystem::path err = dir_ / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen(err.c_str(), "w", stderr) == nullptr || freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    setenv("EPD_SIM_OUT", (dir_ / "out").c_str(), 1);
    setenv("EPD_SIM_PRESSES", "5@300 6@500+0.01 6@700", 1);
    exec_service(file);
  }
  ASSERT_GT(pid, 0);
  const std::string last = "showing the picture from the button (previous)";
  for (int i = 0; i < 2000 && test_process::slurp(err).find(last) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::vector<std::string> said;
  std::istringstream lines(test_process::slurp(err));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("button") != std::string::npos || line.find("showing") != std::string::npos) said.push_back(line);
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "epd-show: button: watching line 5 for next and line 6 for previous, debounce 30 ms",
                      "epd-show: showing playlist photos, every 60 min",
                      "epd-show: button: next: queued: shown now",
                      "epd-show: showing the picture from the button (next)",
                      "epd-show: button: previous: queued: shown now",
                      "epd-show: showing the picture from the button (previous)",
                  }));
}

}  // namespace

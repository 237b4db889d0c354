// Whole runs on the virtual board, in a child process (board_child/main.cpp):
// settings errors, the idle end of a run, a program that exits by itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pngio/pngio.h"
#include "tests/sim/board_drive.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

using ChildRun = test_process::Result;
using test_process::slurp;

class BoardRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("epd-board-run-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the child program in dir_ with only the given EPD_SIM_* settings.
  ChildRun run(const std::string& scenario, const Env& env, test_process::Options options = {}) const {
    options.cwd = dir_;
    options.unset = test_process::sim_settings();
    options.env = env;
    return test_process::run({EPD_SIM_CHILD, scenario}, options);
  }

  // Options that send SIGTERM after `wall` of wall time.
  static test_process::Options terminated_after(std::chrono::milliseconds wall) {
    test_process::Options options;
    const auto start = std::chrono::steady_clock::now();
    options.kill_when = [start, wall] { return std::chrono::steady_clock::now() - start > wall; };
    options.kill_signal = SIGTERM;
    options.limit = std::chrono::seconds(60);
    return options;
  }

  static std::vector<std::string> sleep_lines(const std::string& trace) {
    std::vector<std::string> found;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
      if (line.find(" SLEEP ") != std::string::npos) found.push_back(line);
    return found;
  }

  // The time of the program's last call other than a sleep: where the idle
  // span began. REFRESH and VIOLATION lines are the panel's, not calls; a
  // WAIT line's last read comes <waited> after its first.
  static double last_activity(const std::string& trace) {
    std::istringstream lines(trace);
    std::string line;
    double t = -1;
    while (std::getline(lines, line)) {
      const std::string event = line.substr(line.find(' ') + 1);
      if (line[0] == '#' || event.starts_with("SLEEP ") || event.starts_with("REFRESH ") ||
          event.starts_with("VIOLATION "))
        continue;
      t = std::stod(line);
      if (event.starts_with("WAIT ")) {
        std::istringstream fields(event);
        std::string word;
        for (int i = 0; i < 7; ++i) fields >> word;  // WAIT <line> <level> <reads> <sleeps> <asleep> <waited>
        t += std::stod(word);
      }
    }
    return t;
  }

  static std::string summary(int refreshes, int violations, double board_time, const std::string& tail) {
    char text[256];
    std::snprintf(text, sizeof text, "epd-sim: %d refresh%s, %d violation%s, %.3f s on the board clock; report: %s\n",
                  refreshes, refreshes == 1 ? "" : "es", violations, violations == 1 ? "" : "s", board_time,
                  ("out/report.html" + tail).c_str());
    return text;
  }

  // The frame of board_drive::frame(): black top half, red bottom band, white between.
  static int wrong_pixels(const epd75::png::Rgba& image) {
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
      const epd75::png::Rgb want = y < 240                            ? EPD_RGB_BLACK
                                   : y >= 480 - board_drive::kRedRows ? EPD_RGB_RED
                                                                      : EPD_RGB_WHITE;
      for (int x = 0; x < image.width; ++x) {
        const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
        wrong += p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != 0xFF;
      }
    }
    return wrong;
  }

  fs::path dir_;
};

TEST_F(BoardRun, MalformedSettingsEndTheProgramWithOneLineAndStatusTwo) {
  { std::ofstream blocker(dir_ / "blocker"); }
  struct Case {
    Env env;
    std::string line;
  };
  const Case cases[] = {
      {{{"EPD_SIM_FAULT", "no-spi,foo"}},
       "epd-sim: EPD_SIM_FAULT: unknown fault \"foo\" (known: no-gpiochip, no-spi, busy-stuck, no-panel)\n"},
      {{{"EPD_SIM_REALTIME", "yes"}}, "epd-sim: EPD_SIM_REALTIME: must be 0 or 1, not \"yes\"\n"},
      {{{"EPD_SIM_REALTIME", "2"}}, "epd-sim: EPD_SIM_REALTIME: must be 0 or 1, not \"2\"\n"},
      {{{"EPD_SIM_IDLE_EXIT", "ten"}}, "epd-sim: EPD_SIM_IDLE_EXIT: not a number of seconds: \"ten\"\n"},
      {{{"EPD_SIM_IDLE_EXIT", "5s"}}, "epd-sim: EPD_SIM_IDLE_EXIT: not a number of seconds: \"5s\"\n"},
      {{{"EPD_SIM_IDLE_EXIT", "-5"}}, "epd-sim: EPD_SIM_IDLE_EXIT: negative span: \"-5\"\n"},
      // Beyond the board clock's range in nanoseconds.
      {{{"EPD_SIM_IDLE_EXIT", "1e10"}}, "epd-sim: EPD_SIM_IDLE_EXIT: span out of range: \"1e10\" (at most 1e+09 s)\n"},
      {{{"EPD_SIM_PANELS", "0.0:17,25,24 0.1:17,22,23"}},
       "epd-sim: EPD_SIM_PANELS: spidev0.1: reset line 17 is already the reset line of the panel on spidev0.0\n"},
      {{{"EPD_SIM_OUT", "blocker/out"}},
       "epd-sim: EPD_SIM_OUT: cannot create \"blocker/out/frames\": Not a directory\n"},
  };
  for (const Case& c : cases) {
    const ChildRun r = run("open", c.env);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "") << "no line of the program after the failed setting";
  }
}

TEST_F(BoardRun, IdleRunEndsCleanlyWithCompleteOutputs) {
  const ChildRun r = run("frame", {{"EPD_SIM_OUT", "out"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == "open pi gpiochip\n" || r.out == "open pi 5 gpiochip\n") << "stdout is the program's: " << r.out;

  const std::string trace = slurp(dir_ / "out/trace.txt");
  ASSERT_TRUE(trace.starts_with("# epd-sim trace 2\n"));
  ASSERT_TRUE(trace.ends_with("\n"));
  EXPECT_NE(trace.find(" REFRESH full 0 0 799 479 "), std::string::npos);
  // The run ends 600 s of only sleeping after the last other call, the last sleep cut short.
  EXPECT_EQ(r.err, summary(1, 0, last_activity(trace) + 600, ""));

  const epd75::png::Rgba frame = epd75::png::read(dir_ / "out/frames/001-full.png");
  ASSERT_EQ(frame.width, 800);
  ASSERT_EQ(frame.height, 480);
  EXPECT_EQ(wrong_pixels(frame), 0);
  EXPECT_EQ(slurp(dir_ / "out/screen.png"), slurp(dir_ / "out/frames/001-full.png"));

  const std::string report = slurp(dir_ / "out/report.html");
  EXPECT_TRUE(report.ends_with("</html>\n"));
  EXPECT_NE(report.find("id=\"refresh-1\""), std::string::npos);
  EXPECT_EQ(report.find("id=\"refresh-2\""), std::string::npos);
  EXPECT_NE(report.find("src=\"data:image/png;base64,"), std::string::npos);
  EXPECT_EQ(report.find("<script"), std::string::npos);
  EXPECT_NE(report.find("<h2>Panel care</h2>"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "out/report.html.tmp"));
}

TEST_F(BoardRun, IdleSpanAndEndStatusFollowTheRun) {
  struct Case {
    const char* scenario;
    Env env;
    int status;
    int violations;
    double idle;
    std::string tail;
  };
  const Case cases[] = {
      {"frame", {{"EPD_SIM_IDLE_EXIT", "5"}}, 0, 0, 5, ""},
      {"violation", {}, 3, 1, 600, ""},
      // Powered for more than a minute without a refresh: a violation too.
      {"awake", {}, 3, 1, 600, "; panel left awake"},
      // Reading the clock is no activity: a program that only does that and sleeps is idle.
      {"ticks", {}, 0, 0, 600, ""},
  };
  for (const Case& c : cases) {
    Env env = c.env;
    env.emplace_back("EPD_SIM_OUT", "out");
    const ChildRun r = run(c.scenario, env, terminated_after(std::chrono::seconds(30)));
    EXPECT_FALSE(r.timed_out) << c.scenario;
    EXPECT_EQ(r.status, c.status) << c.scenario << ": " << r.err;
    const double end = last_activity(slurp(dir_ / "out/trace.txt")) + c.idle;
    EXPECT_EQ(r.err, summary(1, c.violations, end, c.tail)) << c.scenario;
  }
}

// Two panels used: a summary line each, naming its device; a violation on
// either gives the run status 3.
TEST_F(BoardRun, TwoPanelsUsedGiveALineEachAndEitherOnesViolationsCount) {
  const ChildRun r = run("second", {{"EPD_SIM_OUT", "out"}});
  EXPECT_EQ(r.status, 3) << r.err;
  const double end = last_activity(slurp(dir_ / "out/spidev0.1/trace.txt")) + 600;
  char lines[512];
  std::snprintf(lines, sizeof lines,
                "epd-sim: spidev0.0: 1 refresh, 0 violations, %.3f s on the board clock; report: out/report.html\n"
                "epd-sim: spidev0.1: 0 refreshes, 1 violation, %.3f s on the board clock; report: "
                "out/spidev0.1/report.html; panel left awake\n",
                end, end);
  EXPECT_EQ(r.err, lines);
  EXPECT_EQ(wrong_pixels(epd75::png::read(dir_ / "out/frames/001-full.png")), 0);
  EXPECT_TRUE(fs::is_empty(dir_ / "out/spidev0.1/frames"));
  EXPECT_NE(slurp(dir_ / "out/spidev0.1/report.html").find("unknown command 0xEE"), std::string::npos);
  EXPECT_EQ(slurp(dir_ / "out/report.html").find("unknown command 0xEE"), std::string::npos);
}

TEST_F(BoardRun, ProgramThatExitsByItselfKeepsItsStatusAndGetsItsOutputs) {
  const ChildRun r = run("exit1", {{"EPD_SIM_OUT", "out"}});
  EXPECT_EQ(r.status, 1);
  // The run ends at the program's last call: no idle span.
  EXPECT_EQ(r.err, summary(1, 0, last_activity(slurp(dir_ / "out/trace.txt")), ""));
  EXPECT_NE(slurp(dir_ / "out/report.html").find("id=\"refresh-1\""), std::string::npos);
  EXPECT_EQ(wrong_pixels(epd75::png::read(dir_ / "out/screen.png")), 0);
}

// A program that exits cleanly by itself after outputs were lost (a file
// size limit stands for a full disk) ends with status 2; one that exits
// with a status of its own keeps it.
TEST_F(BoardRun, LostOutputsTurnAProgramsCleanExitIntoStatusTwo) {
  struct Case {
    const char* scenario;
    std::uint64_t limit;
    int status;
  };
  const std::string lost = "; outputs incomplete: report.html (File too large: written without its pictures)\n";
  for (const Case& c : {Case{"exit0", 12'000, 2}, Case{"exit1", 12'000, 1}, Case{"exit0", 0, 0}}) {
    SCOPED_TRACE(std::string(c.scenario) + " with a limit of " + std::to_string(c.limit));
    test_process::Options options;
    options.file_size_limit = c.limit;
    const ChildRun r = run(c.scenario, {{"EPD_SIM_OUT", "out"}}, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.ends_with(lost), c.limit > 0) << r.err;
    EXPECT_EQ(r.out.empty(), false) << "the program's own output is flushed first";
  }
}

// A report that lost only its pictures at one write and everything at a
// later, larger one: the summary says none is left, as none is.
TEST_F(BoardRun, AReportLostLaterIsNamedAsLost) {
  test_process::Options options;
  options.file_size_limit = 12'000;  // the first report fits without its pictures, the last not even so
  const ChildRun r = run("grows", {{"EPD_SIM_OUT", "out"}}, options);
  EXPECT_EQ(r.status, 2) << r.err;
  const std::size_t without = r.err.find("epd-sim: report.html: File too large; written without its pictures\n");
  const std::size_t none = r.err.find("epd-sim: report.html: File too large; none left in its place\n");
  ASSERT_NE(without, std::string::npos) << r.err;
  ASSERT_NE(none, std::string::npos) << r.err;
  EXPECT_LT(without, none);
  EXPECT_NE(r.err.find("report.html (File too large: none left in its place)"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out/report.html"));
}

// A second run on a folder another run holds stops before it writes anything.
TEST_F(BoardRun, SecondRunOnOneFolderStopsAtOnce) {
  fs::create_directories(dir_ / "out/frames");
  { std::ofstream(dir_ / "out/frames/001-full.png") << "the first run's"; }
  const int held = ::open((dir_ / "out").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const ChildRun r = run("frame", {{"EPD_SIM_OUT", "out"}});
  ::close(held);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "epd-sim: EPD_SIM_OUT: \"out\" is in use by another run on the virtual board\n");
  EXPECT_EQ(slurp(dir_ / "out/frames/001-full.png"), "the first run's");
  EXPECT_FALSE(fs::exists(dir_ / "out/trace.txt"));
}

// With no idle end on the virtual clock, a program that only sleeps settles
// after 600 s of board time: its sleeps then fold into one trace line and
// take their time, so the run neither spins nor grows. A signal ends it with
// the outputs written.
TEST_F(BoardRun, EndlessIdleSettlesAndASignalWritesTheOutputs) {
  // The signal goes once the program waits in its eleventh sleep: the ninth
  // sleep's line is in the file when the tenth is held, and the eleventh
  // follows at once. A fixed delay would race a slow machine.
  test_process::Options options = terminated_after(std::chrono::seconds(60));
  const fs::path trace_file = dir_ / "out/trace.txt";
  auto looked = std::chrono::steady_clock::time_point();
  auto seen = std::chrono::steady_clock::time_point();
  options.kill_when = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (seen != decltype(seen)()) return now - seen > std::chrono::milliseconds(500);
    if (now - looked < std::chrono::milliseconds(50)) return false;
    looked = now;
    const std::string trace = slurp(trace_file);
    const std::size_t cmd = trace.rfind(" CMD ");
    if (cmd == std::string::npos) return false;
    const std::vector<std::string> sleeps = sleep_lines(trace.substr(cmd));
    if (std::count_if(sleeps.begin(), sleeps.end(),
                      [](const std::string& l) { return l.ends_with(" SLEEP 60.000000"); }) >= 9)
      seen = now;
    return false;
  };
  const ChildRun r = run("frame", {{"EPD_SIM_OUT", "out"}, {"EPD_SIM_IDLE_EXIT", "0"}}, options);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_FALSE(r.timed_out);
  const std::string trace = slurp(dir_ / "out/trace.txt");
  // Ten sleeps of 60 s reach the settled span; the eleventh folds into the tenth's line, then waits.
  const std::vector<std::string> sleeps = sleep_lines(trace.substr(trace.rfind(" CMD ")));
  ASSERT_EQ(sleeps.size(), 10u) << trace;
  EXPECT_TRUE(sleeps.back().ends_with(" SLEEP 60.000000 2")) << sleeps.back();
  const double end = last_activity(trace) + 660;
  EXPECT_EQ(r.err, summary(1, 0, end, ""));
  const std::string report = slurp(dir_ / "out/report.html");
  EXPECT_NE(report.find(summary(1, 0, end, "").substr(0, r.err.size() - 1)), std::string::npos);
  EXPECT_NE(report.find("id=\"refresh-1\""), std::string::npos);
}

// Sleeps of 1e9 s between line reads: the clock stops at its end instead of
// overflowing, and the run ends there with a status of its own.
TEST_F(BoardRun, BoardClockEndsTheRunAtItsLimit) {
  const ChildRun r = run("far", {{"EPD_SIM_IDLE_EXIT", "0"}}, terminated_after(std::chrono::seconds(30)));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find(" 4611686018.427 s on the board clock"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("; the board clock reached its end\n")) << r.err;
}

}  // namespace

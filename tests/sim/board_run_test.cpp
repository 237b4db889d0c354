// Whole runs on the virtual board, in a child process (board_child/main.cpp):
// settings errors, the idle end of a run, a program that exits by itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "board_drive.h"
#include "pngio.h"
#include "process.h"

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
  ChildRun run(const std::string& scenario, const Env& env) const {
    test_process::Options options;
    options.cwd = dir_;
    options.unset = test_process::sim_settings();
    options.env = env;
    return test_process::run({EPD_SIM_CHILD, scenario}, options);
  }

  // The time of the program's last call other than a sleep: where the idle
  // span began. REFRESH and VIOLATION lines are the panel's, not calls.
  static double last_activity(const std::string& trace) {
    std::istringstream lines(trace);
    std::string line;
    double t = -1;
    while (std::getline(lines, line)) {
      const std::string event = line.substr(line.find(' ') + 1);
      if (line[0] != '#' && !event.starts_with("SLEEP ") && !event.starts_with("REFRESH ") &&
          !event.starts_with("VIOLATION "))
        t = std::stod(line);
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
  static int wrong_pixels(const epd_png::Rgba& image) {
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
      const epd_png::Rgb want = y < 240                            ? epd_png::Rgb{0, 0, 0}
                                : y >= 480 - board_drive::kRedRows ? epd_png::Rgb{0xD0, 0, 0}
                                                                   : epd_png::Rgb{0xFF, 0xFF, 0xFF};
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
  ASSERT_TRUE(trace.starts_with("# epd-sim trace 1\n"));
  ASSERT_TRUE(trace.ends_with("\n"));
  EXPECT_NE(trace.find(" REFRESH full 0 0 799 479 "), std::string::npos);
  // The run ends 600 s of only sleeping after the last other call, the last sleep cut short.
  EXPECT_EQ(r.err, summary(1, 0, last_activity(trace) + 600, ""));

  const epd_png::Rgba frame = epd_png::read(dir_ / "out/frames/001-full.png");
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
  };
  for (const Case& c : cases) {
    Env env = c.env;
    env.emplace_back("EPD_SIM_OUT", "out");
    const ChildRun r = run(c.scenario, env);
    EXPECT_EQ(r.status, c.status) << c.scenario << ": " << r.err;
    const double end = last_activity(slurp(dir_ / "out/trace.txt")) + c.idle;
    EXPECT_EQ(r.err, summary(1, c.violations, end, c.tail)) << c.scenario;
  }
}

TEST_F(BoardRun, ProgramThatExitsByItselfKeepsItsStatusAndGetsItsOutputs) {
  const ChildRun r = run("exit1", {{"EPD_SIM_OUT", "out"}});
  EXPECT_EQ(r.status, 1);
  // The run ends at the program's last call: no idle span.
  EXPECT_EQ(r.err, summary(1, 0, last_activity(slurp(dir_ / "out/trace.txt")), ""));
  EXPECT_NE(slurp(dir_ / "out/report.html").find("id=\"refresh-1\""), std::string::npos);
  EXPECT_EQ(wrong_pixels(epd_png::read(dir_ / "out/screen.png")), 0);
}

}  // namespace

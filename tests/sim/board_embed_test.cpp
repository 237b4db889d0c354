// The board embedded in a program that must not end by it (a language
// binding): settings errors as exceptions, the run's end without the
// process's, and what idle means.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lgpio.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim.h"
#include "tests/sim/board_drive.h"

namespace {

namespace fs = std::filesystem;

// EPD_SIM_* set for one test, the environment as it was afterwards; the
// board is then one of reset()'s, which no exit handler ends.
class Environment {
 public:
  explicit Environment(const std::vector<std::pair<std::string, std::string>>& settings) {
    for (const char* name :
         {"EPD_SIM_OUT", "EPD_SIM_FAULT", "EPD_SIM_REALTIME", "EPD_SIM_IDLE_EXIT", "EPD_SIM_PANELS"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    epd75::sim::reset();
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class BoardEmbed : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("epd-embed-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    epd75::sim::reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// What ends a plain program with status 2 is an exception here, with the
// same line; the board is left without files and the program goes on.
TEST_F(BoardEmbed, BadSettingsAreExceptionsNotTheEndOfTheProcess) {
  std::ofstream(dir_ / "a-file") << "x";
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    bool bad_setting;  // std::invalid_argument; else std::runtime_error
    std::string message;
  };
  const Case cases[] = {
      {{{"EPD_SIM_FAULT", "foo"}},
       true,
       "EPD_SIM_FAULT: unknown fault \"foo\" (known: no-gpiochip, no-spi, busy-stuck, no-panel)"},
      {{{"EPD_SIM_IDLE_EXIT", "-5"}}, true, "EPD_SIM_IDLE_EXIT: negative span: \"-5\""},
      {{{"EPD_SIM_OUT", (dir_ / "a-file").string()}},
       false,
       "EPD_SIM_OUT: cannot create \"" + (dir_ / "a-file" / "frames").string() + "\": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Environment env(c.env);
    try {
      epd75::sim::configure_from_environment(false);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.bad_setting);
      EXPECT_EQ(e.what(), c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.bad_setting);
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(lgGpiochipOpen(0), 0) << "the program goes on, on a board without files";
  }
}

TEST_F(BoardEmbed, AFolderAnotherRunHoldsIsAnExceptionToo) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  const int held = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const Environment env({{"EPD_SIM_OUT", out.string()}});
  try {
    epd75::sim::configure_from_environment(false);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "EPD_SIM_OUT: \"" + out.string() + "\" is in use by another run on the virtual board");
  }
  ::close(held);
  EXPECT_NO_THROW(epd75::sim::configure_from_environment(false)) << "free again";
  EXPECT_TRUE(fs::exists(out / "trace.txt"));
}

// The idle end with end_process false: the run is over, the program goes on.
TEST_F(BoardEmbed, TheIdleEndOverTheRunButNotTheProcess) {
  epd75::sim::Options options;
  options.out_dir = (dir_ / "out").string();
  options.idle_exit = 0.001;
  options.end_process = false;
  epd75::sim::reset(options);
  board_drive::open_board();
  board_drive::init();  // its reset pulse and power-on wait are not idle
  board_drive::frame();
  board_drive::deep_sleep();
  EXPECT_FALSE(epd75::sim::run_end().over);
  const double slept_at = epd75::sim::now();
  lguSleep(5);
  const epd75::sim::RunEnd end = epd75::sim::run_end();
  EXPECT_TRUE(end.over);
  EXPECT_EQ(end.status, 0);
  EXPECT_NEAR(epd75::sim::now(), slept_at + 0.001, 1e-9) << "the sleep that crossed the idle span was cut there";
  EXPECT_EQ(epd75::sim::counts().refreshes, 1u);

  // Nothing more is recorded; the calls keep their answers, and a sleep waits in wall time.
  const std::vector<std::string> trace = epd75::sim::trace();
  const std::string summary = epd75::sim::summary();
  board_drive::init();
  board_drive::frame();
  const auto wall = std::chrono::steady_clock::now();
  lguSleep(0.05);
  EXPECT_GE(std::chrono::steady_clock::now() - wall, std::chrono::milliseconds(50));
  EXPECT_EQ(epd75::sim::trace(), trace);
  EXPECT_EQ(epd75::sim::counts().refreshes, 1u);
  EXPECT_EQ(epd75::sim::summary(), summary);
  EXPECT_EQ(epd75::sim::run_end().status, 0);
}

// Idle is only sleeping with nothing under way: not the pause of a reset
// pulse, nor the pauses of a busy wait, however short the idle span.
TEST_F(BoardEmbed, AResetPulseAndABusyWaitAreNotIdle) {
  epd75::sim::Options options;
  options.idle_exit = 0.001;
  options.end_process = false;
  epd75::sim::reset(options);
  board_drive::open_board();
  Lgpio_write_pin(board_drive::kReset, 0);
  delay(10);
  Lgpio_write_pin(board_drive::kReset, 1);
  delay(10);
  EXPECT_FALSE(epd75::sim::run_end().over) << "a reset pulse, until its first byte";
  board_drive::command(0x04);
  delay(10);
  EXPECT_FALSE(epd75::sim::run_end().over) << "busy powering on";
  while (Lgpio_read_pin(board_drive::kBusy) == 0) delay(50);  // the last pause outlasts the busy period
  EXPECT_FALSE(epd75::sim::run_end().over) << "a busy wait, until a read finds the panel idle";
  delay(10);
  EXPECT_TRUE(epd75::sim::run_end().over) << "then only sleeping";
}

}  // namespace

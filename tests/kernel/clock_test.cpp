// The panel as a Pi runs it, over the real lgpio and the kernel emulator,
// while the wall clock steps as NTP steps a Pi without a battery clock
// (EPD_SIM_WALL_STEPS steps the emulator's CLOCK_REALTIME): the care
// interval and the busy bound are measured on a clock that never steps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "epd75/care.h"
#include "epd75/panel.h"
#include "tests/kernel/emulator_env.h"

namespace {

using epd75::Color;
using epd75::Frame;
using epd75::Panel;
using epd75::PanelConfig;

// A board whose wall clock steps as `steps` says, and a panel on it with a
// state file of its own. Each test is a process of its own: the board
// starts at the first device open.
class SteppedClock {
 public:
  explicit SteppedClock(const char* steps) {
    kernel_test::use_private_output_folder();
    setenv("EPD_SIM_WALL_STEPS", steps, 1);
    // No idle end within a test: one would end the process, as if it passed.
    setenv("EPD_SIM_IDLE_EXIT", "1e9", 1);
    unsetenv("EPD_SIM_KERNEL");
    std::string pattern = std::filesystem::temp_directory_path() / "epd-kernel-clock.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    config_.care.state_file = folder_ / "panel.state";
  }
  ~SteppedClock() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;

  const PanelConfig& config() const { return config_; }
  std::filesystem::path state_file() const { return *config_.care.state_file; }

 private:
  std::filesystem::path folder_;
  PanelConfig config_;
};

// The wall clock, the emulator's CLOCK_REALTIME once the board exists.
double unix_now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A step back between two refreshes: the second waits what the interval
// leaves, not that plus the step.
void step_back_between_refreshes(const char* steps) {
  const SteppedClock board(steps);
  Panel panel(board.config());
  ASSERT_TRUE(panel.open());
  ASSERT_TRUE(panel.show(Frame()));
  epd75::sleep(20);  // the step comes meanwhile
  const double before = epd75::now();
  const epd75::Status second = panel.show(Frame(Color::black));
  ASSERT_TRUE(second) << second.message;
  EXPECT_EQ(second.notes,
            (std::vector<std::string>{"waited 160 s before refreshing: the panel needs 180 s between updates"}));
  EXPECT_LT(epd75::now() - before, 200);
}

TEST(KernelClock, AStepBackOf300SecondsDoesNotLengthenTheWait) { step_back_between_refreshes("30:-300"); }

TEST(KernelClock, AStepBackOfADayDoesNotLengthenTheWait) { step_back_between_refreshes("30:-86400"); }

// Steps during the 17 s refresh: no timeout, the panel asleep after it, and
// the stepped wall time kept.
TEST(KernelClock, StepsDuringARefreshEndNoWait) {
  const SteppedClock board("5:-5 10:+120");
  Panel panel(board.config());
  ASSERT_TRUE(panel.open());
  const double start = epd75::now();
  const double wall_start = unix_now();
  const epd75::Status shown = panel.show(Frame(Color::red));
  ASSERT_TRUE(shown) << shown.message;
  EXPECT_TRUE(shown.notes.empty());
  const double took = epd75::now() - start;
  EXPECT_GT(took, 17.0);
  EXPECT_LT(took, 18.0);
  EXPECT_TRUE(panel.close()) << "the sleep after the refresh went as it should";
  const epd75::CareState kept = epd75::read_care_state(board.state_file());
  ASSERT_TRUE(kept.last_refresh_unix.has_value());
  EXPECT_NEAR(*kept.last_refresh_unix - wall_start, took + 115, 1.0);
}

}  // namespace

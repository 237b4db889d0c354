// Settings read from the environment: defaults and accepted forms. (Malformed
// ones end the process: board_run_test.cpp.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/settings.h"

namespace {

class BoardSettings : public testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : {"EPD_SIM_OUT", "EPD_SIM_FAULT", "EPD_SIM_REALTIME", "EPD_SIM_IDLE_EXIT"}) unsetenv(name);
  }
};

TEST_F(BoardSettings, DefaultsWithTheVirtualClock) {
  const auto parsed = epd_sim::settings_from_environment();
  ASSERT_TRUE(parsed.value) << parsed.error;
  EXPECT_EQ(parsed.value->out_dir, "epd-sim-out");
  EXPECT_FALSE(parsed.value->faults.any());
  EXPECT_FALSE(parsed.value->realtime);
  EXPECT_EQ(parsed.value->idle_exit, 600.0);
  EXPECT_TRUE(parsed.value->from_environment);
}

TEST_F(BoardSettings, AcceptedValues) {
  struct Case {
    const char* out;
    const char* faults;
    const char* realtime;
    const char* idle;
    std::string want_faults;
    bool want_realtime;
    double want_idle;
  };
  const Case cases[] = {
      {"x", "", "", "", "none", false, 600},
      {"x", "busy-stuck", "0", "2.5", "busy-stuck", false, 2.5},
      {"x", "no-panel, no-gpiochip,,", "1", "", "no-gpiochip,no-panel", true, 0},  // real time: idle end off
      {"x", "no-spi", "1", "30", "no-spi", true, 30},
      {"x", "", "", "0", "none", false, 0},
  };
  for (const Case& c : cases) {
    clear();
    setenv("EPD_SIM_OUT", c.out, 1);
    setenv("EPD_SIM_FAULT", c.faults, 1);
    setenv("EPD_SIM_REALTIME", c.realtime, 1);
    setenv("EPD_SIM_IDLE_EXIT", c.idle, 1);
    const auto parsed = epd_sim::settings_from_environment();
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_EQ(parsed.value->faults.names(), c.want_faults) << c.faults;
    EXPECT_EQ(parsed.value->realtime, c.want_realtime) << c.realtime;
    EXPECT_EQ(parsed.value->idle_exit, c.want_idle) << c.idle;
  }
}

}  // namespace

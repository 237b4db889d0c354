// What the panel tells its board besides refreshes: busy periods, power and
// sleep changes for the run's timeline, and the configuration of each refresh.
#include <limits>

#include "tests/sim/panel_rig.h"

namespace epd75::sim::test {
namespace {

TEST(PanelEvents, BusyPowerAndSleepOfOneStage) {
  Rig rig;
  rig.t = 1;
  rig.reset_pulse();  // 1.000 to 1.020
  rig.power_on();     // busy from 1.020 for 133 ms
  rig.send({C(0x10), Fill(0xFF, kPlaneBytes)});
  const double refresh = rig.t;
  rig.send({C(0x12)});
  rig.wait_idle();
  const double power_off = rig.t + 2 * kByteTime;  // 0x50 0xF7, then 0x02
  rig.deep_sleep();
  const double sleep = power_off + 0.025 + 2 * kByteTime;  // 0x07 0xA5 once the power is off
  const double wake = rig.t + 0.010;
  rig.reset_pulse();
  const auto s = Recorder::seconds;
  const std::vector<std::string> expected = {
      "busy 1.020000 1.153000",
      "power 1 1.153000",
      "busy " + s(refresh) + " " + s(refresh + 17.1),  // the refresh
      "busy " + s(power_off) + " " + s(power_off + 0.025),
      "power 0 " + s(power_off + 0.025),
      "sleep 1 " + s(sleep),
      "sleep 0 " + s(wake),
  };
  EXPECT_EQ(rig.events.states, expected);
}

TEST(PanelEvents, StuckBusyEndsAtInfinityAndAResetLeavesIt) {
  Rig rig;
  rig.panel.set_busy_stuck(true);
  rig.send({C(0x04)});
  rig.reset_pulse();
  ASSERT_EQ(rig.events.states.size(), 1u);
  EXPECT_EQ(rig.events.states[0], "busy 0.000000 inf");
}

TEST(PanelEvents, ARefreshCarriesItsConfiguration) {
  Rig rig;
  rig.t = 2;
  rig.init_fast();  // reset pulse at 2.000, 800 x 600 by default, forced temperature 0x5A
  rig.full_frame(0xFF, 0x00);
  rig.init();  // 800 x 480, sensor temperature
  const double second_reset = rig.t;
  rig.full_frame(0xFF, 0x00);
  ASSERT_EQ(rig.events.refreshes.size(), 2u);
  const Configuration& fast = rig.events.refreshes[0].config;
  EXPECT_FALSE(fast.black_white);
  EXPECT_EQ(fast.ddx, 1);
  EXPECT_FALSE(fast.rows_reversed);
  EXPECT_FALSE(fast.columns_reversed);
  EXPECT_EQ(fast.hres, 800);
  EXPECT_EQ(fast.vres, 600);
  EXPECT_EQ(fast.forced_temperature, 0x5A);
  EXPECT_DOUBLE_EQ(fast.reset_time, 2.010);
  const Configuration& full = rig.events.refreshes[1].config;
  EXPECT_EQ(full.vres, 480);
  EXPECT_EQ(full.forced_temperature, -1);
  EXPECT_LT(full.reset_time, second_reset);
  EXPECT_GT(full.reset_time, fast.reset_time);
}

}  // namespace
}  // namespace epd75::sim::test

// Programs that time their own lgpio calls find a Pi's pace under the
// kernel emulator: a line toggled in a loop (clients/toggle_count.c) at a
// finite rate a Pi gives, and a train of lgTxPulse pulses
// (clients/pulse_train.c) that takes about as long as it was asked to,
// both built against the real lgpio.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "tests/support/process.h"

namespace {

test_process::Result run_client(const char* program, const test_process::TempDir& out) {
  test_process::Options options;
  options.unset = test_process::sim_settings();
  options.unset.emplace_back("EPD_SIM_KERNEL");
  options.unset.emplace_back("EPD_SIM_KERNEL_DIR");  // a Pi of its own
  options.env = {{"EPD_SIM_OUT", out.path().string()}};
  return test_process::run({program}, options);
}

TEST(Timing, AToggleLoopRunsAtAPisRate) {
  const test_process::TempDir out("epd-kernel-toggles");
  const test_process::Result run = run_client(EPD_TOGGLE_COUNT, out);
  ASSERT_EQ(run.status, 0) << run.err;
  std::smatch found;
  ASSERT_TRUE(std::regex_match(run.out, found, std::regex(R"(\d+ toggles in [\d.]+ s: (\S+) toggles per second\n)")))
      << run.out;
  const double rate = std::stod(found[1]);  // "inf" where the calls take no time
  EXPECT_TRUE(std::isfinite(rate)) << run.out;
  // A Pi 4 toggles a line through lgpio some hundred thousand to a few million times a second.
  EXPECT_GE(rate, 1e5) << run.out;
  EXPECT_LE(rate, 1e7) << run.out;
}

TEST(Timing, APulseTrainTakesAboutAsLongAsAsked) {
  const test_process::TempDir out("epd-kernel-pulses");
  const test_process::Result run = run_client(EPD_PULSE_TRAIN, out);
  ASSERT_EQ(run.status, 0) << run.err;
  std::smatch found;
  ASSERT_TRUE(std::regex_match(run.out, found, std::regex(R"(asked ([\d.]+) s, took ([\d.]+) s\n)"))) << run.out;
  const double asked = std::stod(found[1]);
  const double took = std::stod(found[2]);
  // As on a Pi: the pulse thread starts the train at its next tick (at
  // most 20 ms on), and the program sees its end at its next look (1 ms).
  EXPECT_GE(took, asked) << run.out;
  EXPECT_LE(took, asked * 1.15) << run.out;
}

}  // namespace

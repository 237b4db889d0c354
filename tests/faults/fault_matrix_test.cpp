// The demo on the virtual board under each fault: what a user sees on
// standard output and standard error, the exit status, and how much board
// time the run took.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "tests/faults/demo_process.h"

namespace faults {
namespace {

const std::string kBanner = "7.5inch epaper demo\r\n";
const std::string kChipOpened = "open pi gpiochip\n";

// The driver's two stop messages, built from the driver's pins and bound.
std::string unreadable_busy_line(int error) {
  return "EPD busy line (GPIO 24) cannot be read (lgpio error " + std::to_string(error) +
         "): check that the GPIO chip opened and that /dev/gpiochip* is accessible\n";
}
const std::string kBusyBound =
    "EPD busy line (GPIO 24) stayed low for 60 s: the panel did not answer; check its power, the SPI wiring and "
    "the reset (GPIO 17) and busy (GPIO 24) lines\n";

// Bytes the driver sent as the trace shows them: each CMD line one, each DATA line its count.
std::uint64_t bytes_in_trace(const std::string& trace) {
  std::uint64_t bytes = 0;
  for (const std::string& line : lines_of(trace)) {
    std::istringstream words(line);
    std::string time, e;
    std::uint64_t n = 0;
    if (!(words >> time >> e)) continue;
    if (e == "CMD") bytes += 1;
    if (e == "DATA" && words >> n) bytes += n;
  }
  return bytes;
}

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

TEST(Faults, NoGpiochipStopsAtTheFirstBusyWait) {
  TempDir dir;
  const DemoRun run = run_demo(dir, {{"EPD_SIM_FAULT", "no-gpiochip"}});
  ASSERT_EQ(run.signal, 0) << "the demo hung";
  // The chip handle is an error code, so every line call fails with a bad handle.
  EXPECT_EQ(run.out, kBanner + "gpiochip0 open failed\n" + unreadable_busy_line(LG_BAD_HANDLE));
  EXPECT_EQ(run.status, 1);
  const double t = board_seconds(run.err);
  EXPECT_GE(t, 0.120);  // the reset pulse and the power-on pause come first
  EXPECT_LT(t, 0.5);
  EXPECT_NE(run.err.find("faults: no-gpiochip"), std::string::npos) << run.err;
}

TEST(Faults, NoSpiStopsBeforeTheFirstStage) {
  TempDir dir;
  const DemoRun run = run_demo(dir, {{"EPD_SIM_FAULT", "no-spi"}});
  ASSERT_EQ(run.signal, 0) << "the demo hung";
  EXPECT_EQ(run.out, kBanner + kChipOpened + "spidev0.0 open failed: can not open SPI device (lgpio error " +
                         std::to_string(LG_SPI_OPEN_FAILED) + ")\n");
  EXPECT_EQ(run.status, 1);
  const std::string trace = test_process::slurp(run.out_dir / "trace.txt");
  EXPECT_NE(trace.find(" SPIOPEN 0 0 8000000 0 " + std::to_string(LG_SPI_OPEN_FAILED) + "\n"), std::string::npos);
  // Not a byte tried, not a reset pulse: the demo stopped before stage A.
  EXPECT_EQ(bytes_in_trace(trace), 0u);
  EXPECT_EQ(trace.find(" GPIO 17 0"), std::string::npos);
  EXPECT_EQ(trace.find(" SLEEP "), std::string::npos);
  EXPECT_NE(run.err.find("epd-sim: 0 refreshes, 0 violations, 0.000 s"), std::string::npos) << run.err;
}

TEST(Faults, BusyStuckStopsAfterTheBusyBound) {
  TempDir dir;
  const DemoRun run = run_demo(dir, {{"EPD_SIM_FAULT", "busy-stuck"}});
  ASSERT_EQ(run.signal, 0) << "the demo hung";
  EXPECT_EQ(run.out, kBanner + kChipOpened + kBusyBound);
  EXPECT_EQ(run.status, 1);
  // The first wait starts after the reset pulse (20 ms) and the power-on pause
  // (100 ms) and gives up one poll past 60 s.
  const double t = board_seconds(run.err);
  EXPECT_GE(t, 60.120);  // the summary shows three decimals
  EXPECT_LT(t, 60.130);
  EXPECT_NE(run.err.find("faults: busy-stuck"), std::string::npos) << run.err;
}

TEST(Faults, NoPanelRunsThroughAndTheBoardSaysNothingAnswered) {
  TempDir dir;
  const DemoRun run = run_demo(dir, {{"EPD_SIM_FAULT", "no-panel"}});
  ASSERT_EQ(run.signal, 0) << "the demo hung";
  EXPECT_EQ(run.out, kBanner + kChipOpened);
  EXPECT_EQ(run.status, 0);
  const std::string trace = test_process::slurp(run.out_dir / "trace.txt");
  EXPECT_EQ(trace.find(" REFRESH "), std::string::npos);
  const std::string note = "no panel on the link: " + grouped(bytes_in_trace(trace)) + " bytes sent, nothing answered";
  EXPECT_GT(bytes_in_trace(trace), 0u);
  EXPECT_NE(run.err.find("epd-sim: 0 refreshes, 0 violations, "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(note), std::string::npos) << run.err;
  EXPECT_NE(test_process::slurp(run.out_dir / "report.html").find(note), std::string::npos);
  const double t = board_seconds(run.err);
  EXPECT_GT(t, 600.0);
  EXPECT_LT(t, 700.0);
}

}  // namespace
}  // namespace faults

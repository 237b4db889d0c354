// The driver as an object on the virtual board: its faults come back as
// values under each of the board's faults, in this process and without a
// word on standard output; two drivers on two wirings work side by side.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <ostream>
#include <string>

#include "epd/driver.h"
#include "sim/sim.h"

namespace {

using epd75::driver::Config;
using epd75::driver::Fault;

void fresh_board(const std::string& faults = "") {
  epd75::sim::Options options;
  options.faults = faults;
  epd75::sim::reset(options);
}

struct FaultCase {
  const char* name;
  const char* boardFaults;
  Fault::Kind openFault;  // what open() gives
  Fault::Kind initFault;  // then what init() gives, where open succeeded
  const char* text;       // describe()'s line
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DriverFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DriverFault, ComesBackAsAValue) {
  const FaultCase& c = GetParam();
  fresh_board(c.boardFaults);
  ::testing::internal::CaptureStdout();
  epd75::driver::Driver driver;
  const Fault opened = driver.open();
  EXPECT_EQ(opened.kind, c.openFault);
  EXPECT_STREQ(opened.chip_message,
               c.boardFaults == std::string("no-gpiochip") ? "gpiochip0 open failed" : "open pi gpiochip");
  Fault fault = opened;
  if (opened.ok()) {
    fault = driver.init(Config::full);
    EXPECT_EQ(fault.kind, c.initFault);
  }
  EXPECT_EQ(epd75::driver::describe(fault, driver.wiring()), c.text);
  driver.close();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the driver printed";
}

INSTANTIATE_TEST_SUITE_P(
    Board, DriverFault,
    ::testing::Values(
        FaultCase{"none", "", Fault::Kind::none, Fault::Kind::none, ""},
        FaultCase{"no_gpiochip", "no-gpiochip", Fault::Kind::gpiochip, Fault::Kind::none,
                  "cannot open the GPIO chip (gpiochip0 open failed): can not open gpiochip (lgpio error -78); "
                  "check that /dev/gpiochip* exists and that you may use it"},
        FaultCase{"no_spi", "no-spi", Fault::Kind::spi_open, Fault::Kind::none,
                  "cannot open the SPI link (/dev/spidev0.0): can not open SPI device (lgpio error -28); enable "
                  "SPI (dtparam=spi=on) and check that you may use the device"},
        FaultCase{"busy_stuck", "busy-stuck", Fault::Kind::none, Fault::Kind::busy_timeout,
                  "EPD busy line (GPIO 24) stayed low for 60 s: the panel did not answer; check its power, the SPI "
                  "wiring and the reset (GPIO 17) and busy (GPIO 24) lines"},
        // Nothing on the link: the pulled-up busy line reads idle, so the
        // driver cannot tell (epd75::Panel does, from a refresh that never went busy).
        FaultCase{"no_panel", "no-panel", Fault::Kind::none, Fault::Kind::none, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DriverFault, ALineHeldElsewhereIsNamed) {
  fresh_board();
  const int other = lgGpiochipOpen(0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(lgGpioClaimOutput(other, 0, EPD_DC_PIN, 0), LG_OKAY);
  epd75::driver::Driver driver;
  const Fault fault = driver.open();
  EXPECT_EQ(fault.kind, Fault::Kind::line);
  EXPECT_EQ(fault.line, EPD_DC_PIN);
  EXPECT_EQ(fault.code, LG_GPIO_BUSY);
  EXPECT_EQ(epd75::driver::describe(fault, driver.wiring()),
            "cannot claim GPIO line 25: GPIO busy (lgpio error -79); another program holds the line: stop it (gpioinfo "
            "names the line's user) or wire the panel to other lines");
  driver.close();
  // close() gave back what open() took: the reset line is free again.
  EXPECT_EQ(lgGpioClaimOutput(other, 0, EPD_RST_PIN, 0), LG_OKAY);
}

TEST(DriverFault, AStuckBusyLineEndsTheWaitAfterTheBoundOfBoardTime) {
  fresh_board("busy-stuck");
  epd75::driver::Driver driver;
  ASSERT_TRUE(driver.open().ok());
  driver.set_busy_pace(epd75::driver::BusyPace::sleeping);
  const double start = epd75::sim::now();
  EXPECT_EQ(driver.init(Config::full).kind, Fault::Kind::busy_timeout);
  // The reset pulse and the power-on pause, then the 60 s bound.
  EXPECT_GT(epd75::sim::now() - start, 60.12);
  EXPECT_LT(epd75::sim::now() - start, 60.2);
}

// The line names the bound in force, as set_busy_timeout_ms set it.
TEST(DriverFault, ABusyTimeoutNamesTheBoundInForce) {
  struct Case {
    std::uint32_t bound_ms;
    const char* shown;
  };
  for (const Case c : {Case{1500, "1.5 s"}, Case{250, "250 ms"}, Case{120000, "120 s"}}) {
    fresh_board("busy-stuck");
    epd75::driver::Driver driver;
    ASSERT_TRUE(driver.open().ok());
    driver.set_busy_pace(epd75::driver::BusyPace::sleeping);
    driver.set_busy_timeout_ms(c.bound_ms);
    const double start = epd75::sim::now();
    const Fault fault = driver.init(Config::full);
    ASSERT_EQ(fault.kind, Fault::Kind::busy_timeout);
    EXPECT_EQ(fault.bound_ms, c.bound_ms);
    // The reset pulse and the power-on pause, then the bound (and one pause past it).
    EXPECT_GT(epd75::sim::now() - start, 0.12 + c.bound_ms / 1000.0);
    EXPECT_LT(epd75::sim::now() - start, 0.12 + c.bound_ms / 1000.0 + 0.3);
    EXPECT_EQ(epd75::driver::describe(fault, driver.wiring()),
              std::string("EPD busy line (GPIO 24) stayed low for ") + c.shown +
                  ": the panel did not answer; check its power, the SPI wiring "
                  "and the reset (GPIO 17) and busy (GPIO 24) lines");
  }
}

TEST(DriverFault, AFailedSpiWriteEndsTheOperation) {
  fresh_board();
  epd75::driver::Driver driver;
  ASSERT_TRUE(driver.open().ok());
  driver.board().spi_close();  // every later write is refused with lgpio's bad handle
  const Fault fault = driver.init(Config::full);
  EXPECT_EQ(fault.kind, Fault::Kind::link);
  EXPECT_EQ(fault.code, LG_BAD_HANDLE);
  EXPECT_EQ(epd75::driver::describe(fault, driver.wiring()),
            "an SPI write to /dev/spidev0.0 failed: unknown handle (lgpio error -5)");
}

TEST(DriverWiring, ProblemsAreNamedBeforeAnythingIsOpened) {
  EXPECT_EQ(epd75::driver::wiring_problem({}), "");
  epd75::driver::Wiring same_line;
  same_line.busy_pin = EPD_DC_PIN;
  EXPECT_EQ(epd75::driver::wiring_problem(same_line),
            "the reset, data/command and busy lines must be three different lines, not GPIO 17, GPIO 25 and GPIO 25");
  epd75::driver::Wiring no_clock;
  no_clock.spi_hz = 0;
  EXPECT_EQ(epd75::driver::wiring_problem(no_clock), "the SPI clock must be above 0 Hz, not 0");
  epd75::driver::Wiring negative;
  negative.reset_pin = -1;
  EXPECT_EQ(epd75::driver::wiring_problem(negative), "GPIO line -1 is not a line number");
}

TEST(DriverWiring, EachDriverKeepsItsOwnFirstGlyphWindow) {
  fresh_board();
  epd75::driver::Driver first;
  epd75::driver::Driver second;
  EXPECT_EQ(first.first_window_flag(), 1);
  first.first_window_flag() = 0;
  EXPECT_EQ(second.first_window_flag(), 1);
}

}  // namespace

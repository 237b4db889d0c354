// The panel emulator reached the way a program reaches it: lgpio line writes
// on lines 17 and 25, one-byte SPI writes, and busy-line reads on line 24.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim.h"

namespace epd_sim::test {
namespace {

constexpr int kReset = 17, kDataCommand = 25, kBusy = 24;

class OverLgpio : public ::testing::Test {
 protected:
  void open(const std::string& faults = "") {
    epd_sim::Options options;
    options.faults = faults;
    epd_sim::reset(options);
    chip_ = lgGpiochipOpen(0);
    ASSERT_GE(chip_, 0);
    ASSERT_EQ(lgGpioClaimOutput(chip_, 0, kReset, 0), LG_OKAY);
    ASSERT_EQ(lgGpioClaimOutput(chip_, 0, kDataCommand, 0), LG_OKAY);
    ASSERT_EQ(lgGpioClaimInput(chip_, LG_SET_PULL_UP, kBusy), LG_OKAY);
    spi_ = lgSpiOpen(0, 0, 8'000'000, 0);
    ASSERT_GE(spi_, 0);
  }
  void send(int dc, std::uint8_t value) {
    lgGpioWrite(chip_, kDataCommand, dc);
    const char byte = static_cast<char>(value);
    lgSpiWrite(spi_, &byte, 1);
  }
  void cmd(std::uint8_t v) { send(0, v); }
  void data(std::uint8_t v, std::size_t n = 1) {
    for (std::size_t i = 0; i < n; ++i) send(1, v);
  }
  // Polls the busy line; the bound only keeps a broken model from hanging the test.
  int wait_idle(long max_reads = 10'000'000) {
    long reads = 0;
    while (lgGpioRead(chip_, kBusy) == 0 && ++reads < max_reads) {
    }
    return lgGpioRead(chip_, kBusy);
  }
  void reset_pulse() {
    lgGpioWrite(chip_, kReset, 0);
    lguSleep(0.010);
    lgGpioWrite(chip_, kReset, 1);
    lguSleep(0.010);
  }
  void power_on() {
    cmd(0x04);
    lguSleep(0.100);
    wait_idle();
  }
  void update() {
    cmd(0x12);
    lguSleep(0.001);
    wait_idle();
  }
  void init() {  // EPD_Init
    reset_pulse();
    cmd(0x01), data(0x07), data(0x07), data(0x3F), data(0x3F);
    cmd(0x06), data(0x17), data(0x17), data(0x28), data(0x17);
    power_on();
    cmd(0x00), data(0x0F);
    cmd(0x61), data(0x03), data(0x20), data(0x01), data(0xE0);
    cmd(0x15), data(0x00);
    cmd(0x50), data(0x11), data(0x07);
    cmd(0x60), data(0x22);
  }
  void deep_sleep() {
    cmd(0x50), data(0xF7);
    cmd(0x02);
    wait_idle();
    cmd(0x07), data(0xA5);
  }
  static std::size_t count(Colour c) {
    const std::vector<Colour> s = epd_sim::screen();
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
  }
  static std::string violation_list() {
    std::string s;
    for (const Violation& v : epd_sim::violations()) s += v.text + "\n";
    return s;
  }

  int chip_ = -1, spi_ = -1;
};

constexpr std::size_t kScreenPixels = static_cast<std::size_t>(kPanelWidth) * kPanelHeight;

TEST_F(OverLgpio, RedFrameAndDeepSleep) {
  open();
  init();
  cmd(0x10), data(0x00, kPlaneBytes);
  cmd(0x13), data(0xFF, kPlaneBytes);
  update();
  deep_sleep();

  EXPECT_EQ(count(Colour::red), kScreenPixels);
  ASSERT_EQ(epd_sim::refreshes().size(), 1u);
  const Refresh& r = epd_sim::refreshes()[0];
  EXPECT_EQ(r.kind, "full");
  EXPECT_EQ(std::vector<int>({r.x0, r.y0, r.x1, r.y1}), std::vector<int>({0, 0, 799, 479}));
  EXPECT_GE(r.end - r.start, 17.1 - 1e-9);
  EXPECT_TRUE(epd_sim::panel_asleep());
  EXPECT_TRUE(epd_sim::violations().empty()) << violation_list();
}

TEST_F(OverLgpio, ClockWindowRefreshesOnlyItsRectangle) {
  open();
  init();
  cmd(0x10), data(0xFF, kPlaneBytes);
  cmd(0x13), data(0x00, kPlaneBytes);
  update();       // white
  reset_pulse();  // EPD_Init_Part
  cmd(0x00), data(0x1F);
  power_on();
  cmd(0xE0), data(0x02);
  cmd(0xE5), data(0x6E);
  cmd(0x50), data(0xA9), data(0x07);
  cmd(0x91);
  cmd(0x90);
  for (std::uint8_t b : {0x00, 0xF0, 0x01, 0xDF, 0x00, 0xB4, 0x01, 0x1B, 0x01}) data(b);
  cmd(0x13), data(0x00, 30 * 104);
  update();
  cmd(0x92);

  ASSERT_EQ(epd_sim::refreshes().size(), 2u);
  const Refresh& r = epd_sim::refreshes()[1];
  EXPECT_EQ(r.kind, "partial");
  EXPECT_EQ(std::vector<int>({r.x0, r.y0, r.x1, r.y1}), std::vector<int>({240, 180, 479, 283}));
  EXPECT_EQ(count(Colour::black), 240u * 104u);
  EXPECT_EQ(epd_sim::pixel(240, 180), Colour::black);
  EXPECT_EQ(epd_sim::pixel(479, 283), Colour::black);
  EXPECT_EQ(epd_sim::pixel(239, 180), Colour::white);
  EXPECT_EQ(epd_sim::pixel(240, 284), Colour::white);
  EXPECT_TRUE(epd_sim::violations().empty()) << violation_list();
}

TEST_F(OverLgpio, BytesWhileAsleepAreIgnoredAndReported) {
  open();
  init();
  deep_sleep();
  cmd(0x04);
  EXPECT_EQ(lgGpioRead(chip_, kBusy), 1);
  EXPECT_FALSE(epd_sim::panel_powered());
  reset_pulse();  // ends the run of ignored bytes and wakes the panel
  EXPECT_FALSE(epd_sim::panel_asleep());
  ASSERT_EQ(epd_sim::violations().size(), 1u) << violation_list();
  EXPECT_NE(epd_sim::violations()[0].text.find("sent while asleep"), std::string::npos);
}

TEST_F(OverLgpio, BytesWhileAsleepAreReportedBeforeAnyReset) {
  // A program that idles after its stray bytes never sends the reset that
  // would end the run of ignored bytes: the board reports them all the same.
  open();
  init();
  deep_sleep();
  cmd(0x12);
  data(0x00, 3);
  ASSERT_EQ(epd_sim::violations().size(), 1u) << violation_list();
  EXPECT_NE(epd_sim::violations()[0].text.find("and 3 more sent while asleep"), std::string::npos) << violation_list();
}

TEST_F(OverLgpio, NoPanelLeavesBusyPulledUp) {
  open("no-panel");
  init();
  update();
  EXPECT_EQ(lgGpioRead(chip_, kBusy), 1);
  EXPECT_TRUE(epd_sim::refreshes().empty());
  EXPECT_EQ(count(Colour::white), kScreenPixels);
}

TEST_F(OverLgpio, StuckBusyNeverReadsOne) {
  open("busy-stuck");
  reset_pulse();
  cmd(0x04);
  EXPECT_EQ(wait_idle(1000), 0);
  EXPECT_TRUE(epd_sim::panel_busy());
}

}  // namespace
}  // namespace epd_sim::test

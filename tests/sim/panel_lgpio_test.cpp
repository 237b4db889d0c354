// The panel emulator reached the way a program reaches it: lgpio line writes
// on lines 17 and 25, one-byte SPI writes, and busy-line reads on line 24.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/support/lgpio_link.h"

namespace epd75::sim::test {
namespace {

using lgpio_link::kPlaneBytes;
using lgpio_link::Link;

// Works on one snapshot of the whole screen, so the pixels counted all belong to the same picture.
std::size_t count(Colour c) {
  const std::vector<Colour> s = epd75::sim::screen();
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
}

// Used as the failure message, so a failed check shows which rules were broken and not just that
// the list was not empty.
std::string violation_list() {
  std::string s;
  for (const Violation& v : epd75::sim::violations()) s += v.text + "\n";
  return s;
}

constexpr std::size_t kScreenPixels = static_cast<std::size_t>(kPanelWidth) * kPanelHeight;

TEST(OverLgpio, RedFrameAndDeepSleep) {
  const Link link;
  // Plane 2 filled with 1 bits gives red in the three-colour configuration, whatever plane 1
  // holds.
  link.init().cmd(0x10).fill(kPlaneBytes, 0x00).cmd(0x13).fill(kPlaneBytes, 0xFF).update().deep_sleep();

  EXPECT_EQ(count(Colour::red), kScreenPixels);
  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  const Refresh& r = epd75::sim::refreshes()[0];
  EXPECT_EQ(r.kind, "full");
  // Corners are inclusive, so a full refresh of 800 x 480 ends at 799, 479.
  EXPECT_EQ(std::vector<int>({r.x0, r.y0, r.x1, r.y1}), std::vector<int>({0, 0, 799, 479}));
  // The 1e-9 absorbs rounding when two times held as doubles are subtracted.
  EXPECT_GE(r.end - r.start, 17.1 - 1e-9);
  EXPECT_TRUE(epd75::sim::panel_asleep());
  EXPECT_TRUE(epd75::sim::violations().empty()) << violation_list();
}

TEST(OverLgpio, ClockWindowRefreshesOnlyItsRectangle) {
  const Link link;
  link.init().cmd(0x10).fill(kPlaneBytes, 0xFF).cmd(0x13).fill(kPlaneBytes, 0x00).update();  // white
  link.reset_pulse().cmd(0x00).data({0x1F}).power_on();                                      // EPD_Init_Part
  link.cmd(0xE0).data({0x02}).cmd(0xE5).data({0x6E}).cmd(0x50).data({0xA9, 0x07});
  // The window bytes are high-low pairs: 0x00F0 = 240 and 0x01DF = 479 for columns, 0x00B4 = 180
  // and 0x011B = 283 for rows.
  link.cmd(0x91).cmd(0x90).data({0x00, 0xF0, 0x01, 0xDF, 0x00, 0xB4, 0x01, 0x1B, 0x01});
  // 240 columns take 30 bytes a row, and rows 180 to 283 make 104 rows. Under this configuration 0
  // bits show black.
  link.cmd(0x13).fill(30 * 104, 0x00).update().cmd(0x92);

  ASSERT_EQ(epd75::sim::refreshes().size(), 2u);
  const Refresh& r = epd75::sim::refreshes()[1];
  EXPECT_EQ(r.kind, "partial");
  EXPECT_EQ(std::vector<int>({r.x0, r.y0, r.x1, r.y1}), std::vector<int>({240, 180, 479, 283}));
  EXPECT_EQ(count(Colour::black), 240u * 104u);
  // Two opposite corners must be black, while the pixels just left of and just below the window
  // stay white. An off-by-one at these edges fails here.
  EXPECT_EQ(epd75::sim::pixel(240, 180), Colour::black);
  EXPECT_EQ(epd75::sim::pixel(479, 283), Colour::black);
  EXPECT_EQ(epd75::sim::pixel(239, 180), Colour::white);
  EXPECT_EQ(epd75::sim::pixel(240, 284), Colour::white);
  EXPECT_TRUE(epd75::sim::violations().empty()) << violation_list();
}

TEST(OverLgpio, BytesWhileAsleepAreIgnoredAndReported) {
  const Link link;
  // 0x04 would power on a panel that is awake. Here it must change nothing, so busy stays 1 and
  // the power stays off.
  link.init().deep_sleep().cmd(0x04);
  EXPECT_EQ(link.busy(), 1);
  EXPECT_FALSE(epd75::sim::panel_powered());
  link.reset_pulse();  // ends the run of ignored bytes and wakes the panel
  EXPECT_FALSE(epd75::sim::panel_asleep());
  ASSERT_EQ(epd75::sim::violations().size(), 1u) << violation_list();
  EXPECT_NE(epd75::sim::violations()[0].text.find("sent while asleep"), std::string::npos);
}

TEST(OverLgpio, BytesWhileAsleepAreReportedBeforeAnyReset) {
  // A program that idles after its stray bytes never sends the reset that
  // would end the run of ignored bytes: the board reports them all the same.
  const Link link;
  // Four stray bytes make a single violation: the command opens the run and the three data bytes
  // are the "3 more".
  link.init().deep_sleep().cmd(0x12).fill(3, 0x00);
  ASSERT_EQ(epd75::sim::violations().size(), 1u) << violation_list();
  EXPECT_NE(epd75::sim::violations()[0].text.find("and 3 more sent while asleep"), std::string::npos)
      << violation_list();
}

TEST(OverLgpio, NoPanelLeavesBusyPulledUp) {
  const Link link("no-panel");
  link.init().update();
  EXPECT_EQ(link.busy(), 1);
  EXPECT_TRUE(epd75::sim::refreshes().empty());
  EXPECT_EQ(count(Colour::white), kScreenPixels);
}

TEST(OverLgpio, StuckBusyNeverReadsOne) {
  const Link link("busy-stuck");
  link.reset_pulse().cmd(0x04);
  // The level stays at 0 for the whole wait, so the wait has to return 0 and not 1.
  EXPECT_EQ(link.wait_idle(1000), 0);
  EXPECT_TRUE(epd75::sim::panel_busy());
}

}  // namespace
}  // namespace epd75::sim::test

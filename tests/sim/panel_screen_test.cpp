// What the panel emulator's screen shows for the driver's byte streams.
#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

#include "tests/sim/panel_rig.h"

namespace epd75::sim::test {
namespace {

// The two fill bytes of a frame, each repeated over its whole plane, and the one colour that every
// pixel must then have.
struct FrameCase {
  const char* name;
  std::uint8_t plane1, plane2;
  Colour expected;
};
// A case prints as its name, in test lists and failure messages alike.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FullFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FullFrame, ShowsItsColourUnderTheThreeColourConfiguration) {
  const FrameCase& c = GetParam();
  Rig rig;
  rig.init();
  rig.full_frame(c.plane1, c.plane2);
  rig.panel.finish(rig.t);

  EXPECT_EQ(rig.count(c.expected), kScreenPixels);
  ASSERT_EQ(rig.events.refreshes.size(), 1u);
  const Refresh& r = rig.events.refreshes[0];
  EXPECT_EQ(r.kind, "full");
  EXPECT_EQ(rect(r), (Rect{0, 0, 799, 479}));
  EXPECT_TRUE(rig.events.violations.empty()) << rig.violation_list();
}

// A 1 bit in plane 2 gives red whatever plane 1 says, which the two red cases show with opposite
// plane 1 fills. Only where plane 2 is 0 does plane 1 choose between white (1) and black (0). The
// lambda turns each case name into part of the test name, so names may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Panel, FullFrame,
                         ::testing::Values(FrameCase{"white", 0xFF, 0x00, Colour::white},
                                           FrameCase{"black", 0x00, 0x00, Colour::black},
                                           FrameCase{"red", 0x00, 0xFF, Colour::red},
                                           FrameCase{"red_over_white", 0xFF, 0xFF, Colour::red}),
                         [](const auto& info) { return std::string(info.param.name); });

// One plane byte pair repeated over the whole frame; pixel by pixel:
// plane 1 0x0F = K K K K W W W W, plane 2 0x3C = . . R R R R . .
TEST(PanelTwoLayer, RedShowsOverBlack) {
  Rig rig;
  rig.init();
  rig.full_frame(0x0F, 0x3C);
  // The highest bit is the leftmost pixel. Pixels 2 and 3 are black in plane 1 and pixels 4 and 5
  // are white there, yet all four come out red because plane 2 has 1 bits at those places.
  const std::array<Colour, 8> expected = {Colour::black, Colour::black, Colour::red,   Colour::red,
                                          Colour::red,   Colour::red,   Colour::white, Colour::white};
  // Only the first, a middle and the last row are compared pixel by pixel. The counts below cover
  // the whole screen: 4 of every 8 pixels are red and 2 of every 8 are black.
  for (int y : {0, 237, 479})
    for (int x = 0; x < kPanelWidth; ++x) ASSERT_EQ(rig.at(x, y), expected[x % 8]) << x << "," << y;
  EXPECT_EQ(rig.count(Colour::red), kScreenPixels / 2);
  EXPECT_EQ(rig.count(Colour::black), kScreenPixels / 4);
}

// Settings by 0x00 and the first byte of 0x50, one full frame each.
struct ModeCase {
  const char* name;
  std::uint8_t panel_setting, polarity, plane1, plane2;
  Colour expected;
};
// A case prints as its name, in test lists and failure messages alike.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ColourRule : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ColourRule, PicksTheColourFromTheSettingAndBothPlanes) {
  const ModeCase& c = GetParam();
  Rig rig;
  rig.reset_pulse();
  // No 0x61 is sent, so the resolution stays at its default of 800 x 600. A frame of kPlaneBytes
  // must still fill the visible screen and raise no violation.
  rig.send({C(0x00), D(c.panel_setting), C(0x50), D(c.polarity), D(0x07)});
  rig.power_on();
  rig.full_frame(c.plane1, c.plane2);
  EXPECT_EQ(rig.count(c.expected), kScreenPixels);
  EXPECT_TRUE(rig.events.violations.empty()) << rig.violation_list();
}

// With the low two bits of the polarity byte at 01, a 1 bit in plane 2 is white; at 00 it is
// black. 0xA9 also ends in 01, so it must give the same result as 0x01. The 01 cases load opposite
// planes, so a colour taken from plane 1 would come out wrong.
INSTANTIATE_TEST_SUITE_P(Panel, ColourRule,
                         ::testing::Values(
                             // black/white mode: only plane 2 decides
                             ModeCase{"bw_01_p2_one_white", 0x1F, 0x01, 0x00, 0xFF, Colour::white},
                             ModeCase{"bw_01_p2_zero_black", 0x1F, 0x01, 0xFF, 0x00, Colour::black},
                             ModeCase{"bw_01_p1_ignored", 0x1F, 0xA9, 0x00, 0xFF, Colour::white},
                             ModeCase{"bw_00_p2_one_black", 0x1F, 0x00, 0xFF, 0xFF, Colour::black},
                             ModeCase{"bw_00_p2_zero_white", 0x1F, 0x00, 0x00, 0x00, Colour::white}),
                         [](const auto& info) { return std::string(info.param.name); });

// A single black pixel at memory (0, 0) lands in the corner the scan
// directions give: bit 3 = 0 mirrors rows, bit 2 = 0 mirrors columns.
struct MirrorCase {
  const char* name;
  std::uint8_t panel_setting;
  int x, y;
};
// A case prints as its name, in test lists and failure messages alike.
void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

class Mirroring : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(Mirroring, MapsMemoryToTheScreen) {
  const MirrorCase& c = GetParam();
  Rig rig;
  rig.reset_pulse();
  // 0x0320 = 800 and 0x01E0 = 480. The height has to be set because the default is 600 rows, while
  // a mirrored row 0 is expected at 479, the last of 480.
  rig.send({C(0x00), D(c.panel_setting), C(0x61), D(0x03), D(0x20), D(0x01), D(0xE0), C(0x50), D(0x11), D(0x07)});
  rig.power_on();
  // 0x7F clears only the top bit of the first byte, which is the leftmost pixel. Plane 2 is all 0
  // so that no red hides it.
  rig.send({C(0x10), D(0x7F), Fill(0xFF, kPlaneBytes - 1), C(0x13), Fill(0x00, kPlaneBytes)});
  rig.update();
  EXPECT_EQ(rig.at(c.x, c.y), Colour::black);
  // The count shows that the pixel was moved and not copied, and that nothing else turned black.
  EXPECT_EQ(rig.count(Colour::black), 1u);
}

// 0x0F has bits 3 and 2 set, 0x07 clears bit 3, 0x0B clears bit 2 and 0x03 clears both. Bit 4 is 0
// in all four, which keeps the three-colour mode.
INSTANTIATE_TEST_SUITE_P(Panel, Mirroring,
                         ::testing::Values(MirrorCase{"none", 0x0F, 0, 0}, MirrorCase{"rows", 0x07, 0, 479},
                                           MirrorCase{"columns", 0x0B, 799, 0}, MirrorCase{"both", 0x03, 799, 479}),
                         [](const auto& info) { return std::string(info.param.name); });

// The clock window: columns 240..479, rows 180..283 = 30 bytes x 104 rows.
constexpr int kClockX0 = 240, kClockY0 = 180, kClockX1 = 479, kClockY1 = 283;
// The window starts at column 240 = 30 x 8 and ends just before 480 = 60 x 8, so each of its rows
// is a run of whole bytes.
constexpr std::size_t kClockBytes = 30 * 104;
static_assert(kClockBytes == 3120);

// 0x91 turns partial mode on and 0x90 sets the inclusive bounds as high-low byte pairs, columns
// first. Partial mode is still on when this returns; a caller that wants to leave it sends 0x92 or
// resets the panel.
void open_clock_window(Rig& rig) {
  rig.send({C(0x91), C(0x90), D(0x00), D(0xF0), D(0x01), D(0xDF), D(0x00), D(0xB4), D(0x01), D(0x1B), D(0x01)});
}

TEST(PanelPartial, ClockWindowReplacesOnlyItsRectangle) {
  Rig rig;
  rig.init();
  rig.full_frame(0xFF, 0x00);  // white
  // This starts with a reset, which clears the configuration but keeps the screen. The white
  // picture is therefore still there around the window.
  rig.init_part();
  open_clock_window(rig);
  rig.send({C(0x13), Fill(0x00, kClockBytes)});  // all ink (0 bits show black)
  rig.update();
  rig.send({C(0x92)});
  rig.panel.finish(rig.t);

  EXPECT_TRUE(rig.events.violations.empty()) << rig.violation_list();
  ASSERT_EQ(rig.events.refreshes.size(), 2u);
  const Refresh& r = rig.events.refreshes[1];
  EXPECT_EQ(r.kind, "partial");
  EXPECT_EQ(rect(r), (Rect{kClockX0, kClockY0, kClockX1, kClockY1}));
  const std::size_t window = area(kClockX0, kClockY0, kClockX1, kClockY1);
  EXPECT_EQ(rig.count(Colour::black, kClockX0, kClockY0, kClockX1, kClockY1), window);
  // Counted over the whole screen: everything outside the window must still be white.
  EXPECT_EQ(rig.count(Colour::white), kScreenPixels - window);
}

TEST(PanelPartial, LoadWalksTheWindowRowByRow) {
  Rig rig;
  rig.init_part();
  rig.send({C(0x10), Fill(0xAA, kPlaneBytes)});  // a known background outside the window
  open_clock_window(rig);
  std::vector<std::uint8_t> stream(kClockBytes);
  // Neighbouring bytes differ by 7, and because the values wrap at 256 no two of the 104 rows are
  // alike. A byte or row stored in the wrong place therefore shows up.
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // A new 0x10 starts loading again, this time at the top left of the window. No refresh follows,
  // since the test reads the plane memory and not the screen.
  rig.send({C(0x10)});
  rig.data(stream);
  rig.panel.finish(rig.t);

  EXPECT_TRUE(rig.events.violations.empty()) << rig.violation_list();
  const auto plane = rig.panel.plane(1);
  for (int y = 0; y < kPanelHeight; ++y)
    for (int col = 0; col < 100; ++col) {
      const bool inside = y >= kClockY0 && y <= kClockY1 && col >= 30 && col < 60;
      // For example, row 181 and byte column 31 give index 1 x 30 + 1 = 31, whose value is 31 x 7
      // + 1 = 218.
      const std::uint8_t want = inside ? stream[static_cast<std::size_t>(y - kClockY0) * 30 + (col - 30)] : 0xAA;
      ASSERT_EQ(plane[static_cast<std::size_t>(y) * 100 + col], want) << "row " << y << " byte column " << col;
    }
}

TEST(PanelPartial, PlaneOneDoesNotChangeTheBlackWhiteResult) {
  Rig rig;
  rig.init_part();
  open_clock_window(rig);
  // plane 2: top half ink (0), bottom half paper (1); plane 1 the opposite
  rig.send({C(0x10), Fill(0xFF, kClockBytes / 2), Fill(0x00, kClockBytes / 2), C(0x13), Fill(0x00, kClockBytes / 2),
            Fill(0xFF, kClockBytes / 2)});
  rig.update();
  // Half of the window's bytes is 1560, or 52 rows: 180 to 231 are ink and 232 to 283 are paper.
  // Had plane 1 decided, the halves would be swapped.
  EXPECT_EQ(rig.count(Colour::black, kClockX0, kClockY0, kClockX1, kClockY0 + 51), area(240, 0, 479, 51));
  EXPECT_EQ(rig.count(Colour::white, kClockX0, kClockY0 + 52, kClockX1, kClockY1), area(240, 0, 479, 51));
}

TEST(PanelSleep, DeepSleepForgetsThePlanesAndAResetWakesThePanel) {
  Rig rig;
  rig.init();
  rig.full_frame(0xFF, 0x00);
  rig.deep_sleep();
  ASSERT_TRUE(rig.panel.asleep());
  EXPECT_FALSE(rig.panel.powered());
  EXPECT_EQ(rig.count(Colour::white), kScreenPixels) << "the screen keeps its picture";
  const auto p1 = rig.panel.plane(1);
  // Evenly spread noise would hold 0xFF in about one byte of 256, far below this limit, while a
  // surviving white fill would hold it in all of them.
  EXPECT_LT(std::count(p1.begin(), p1.end(), 0xFF), kPlaneBytes / 16) << "plane 1 holds noise, not the white fill";

  rig.reset_pulse();
  EXPECT_FALSE(rig.panel.asleep());
  // A refresh without loading the planes shows the noise.
  rig.reset_pulse();
  rig.power_on();
  rig.update();
  // With random bits, about half the pixels are red and a quarter each white and black. The limits
  // are set well below those shares.
  EXPECT_GT(rig.count(Colour::white), kScreenPixels / 8);
  EXPECT_GT(rig.count(Colour::red), kScreenPixels / 8);
  EXPECT_GT(rig.count(Colour::black), kScreenPixels / 16);
  EXPECT_TRUE(rig.events.violations.empty()) << rig.violation_list();
}

// Panel a has received nothing, while b was loaded with other data and then put to sleep. Equal
// planes mean that sleep brings back the same noise a new panel starts with.
TEST(PanelSleep, NoiseIsTheSameEveryTime) {
  Rig a, b;
  b.init();
  b.full_frame(0x12, 0x34);
  b.deep_sleep();
  for (int which : {1, 2}) EXPECT_TRUE(std::ranges::equal(a.panel.plane(which), b.panel.plane(which))) << which;
}

TEST(PanelReset, KeepsPlanesAndScreenButClearsTheConfiguration) {
  Rig rig;
  rig.init_part();  // black/white, partial-ready
  rig.send({C(0x91)});
  // In this mode 1 bits in plane 2 show white, although plane 1 was loaded with 0x00.
  rig.full_frame(0x00, 0xFF);  // partial mode, default window: the whole panel
  ASSERT_EQ(rig.count(Colour::white), kScreenPixels);
  rig.reset_pulse();
  EXPECT_FALSE(rig.panel.powered());
  EXPECT_EQ(rig.panel.plane(1)[123], 0xFF) << "the partial configuration's N2OCP copied NEW into OLD";
  EXPECT_EQ(rig.panel.plane(2)[123], 0xFF);
  EXPECT_EQ(rig.count(Colour::white), kScreenPixels);
  // Back to power-on defaults: three-colour, not partial, full refresh time.
  rig.power_on();
  // No plane data is sent after the reset. The 1 bits still held in plane 2 were white before and
  // are red now, so the memory survived and the black/white setting did not.
  rig.update();
  EXPECT_EQ(rig.count(Colour::red), kScreenPixels);
  ASSERT_EQ(rig.events.refreshes.size(), 2u);
  EXPECT_EQ(rig.events.refreshes[0].kind, "partial");
  EXPECT_EQ(rig.events.refreshes[1].kind, "full");
}

TEST(PanelFast, ForcedTemperatureGivesAFastRefresh) {
  Rig rig;
  rig.init_fast();
  // init_fast leaves the three-colour setting in place, so two zero planes give black. What
  // differs from init() is the forced temperature, and the kind must be "fast" instead of "full".
  rig.full_frame(0x00, 0x00);
  ASSERT_EQ(rig.events.refreshes.size(), 1u);
  EXPECT_EQ(rig.events.refreshes[0].kind, "fast");
  EXPECT_EQ(rig.count(Colour::black), kScreenPixels);
}

TEST(PanelStream, InitFullFrameAndDeepSleepRaiseNoViolation) {
  Rig rig;
  rig.init();
  rig.full_frame(0xFF, 0x00);
  rig.deep_sleep();
  // A long idle time after deep sleep must not raise a violation.
  rig.pause(1000);
  rig.panel.finish(rig.t);
  EXPECT_TRUE(rig.events.violations.empty()) << rig.violation_list();
  EXPECT_EQ(rig.events.refreshes.size(), 1u);
  EXPECT_TRUE(rig.panel.asleep());
  // initialisation 5 + 5 + 1 + 2 + 5 + 2 + 3 + 2, two loads, 0x12, deep sleep 2 + 1 + 2
  EXPECT_EQ(rig.panel.bytes_received(), 25u + 2 * (1 + kPlaneBytes) + 1 + 5);
}

}  // namespace
}  // namespace epd75::sim::test

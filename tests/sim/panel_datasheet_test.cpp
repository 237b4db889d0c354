// The panel emulator against the controller's datasheet facts, driven through
// the lgpio stand-in as a driver drives it: the data polarity table in both
// modes, the partial window's banks, every command's count, the resolution
// register and the panel setting bits.
#include <gtest/gtest.h>
#include <lgpio.h>
#include <ostream>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/support/lgpio_link.h"

namespace epd75::sim::test {
namespace {

using lgpio_link::kPlaneBytes;
using lgpio_link::Link;

std::string texts(const std::vector<std::string>& all) {
  std::string s;
  for (const std::string& t : all) s += t + "\n";
  return s;
}
std::vector<std::string> violation_texts() {
  std::vector<std::string> out;
  for (const Violation& v : epd75::sim::violations()) out.push_back(v.text);
  return out;
}
std::vector<std::string> warning_texts() {
  std::vector<std::string> out;
  for (const Warning& w : epd75::sim::warnings()) out.push_back(w.text);
  return out;
}
std::size_t count(Colour c) {
  const std::vector<Colour> s = epd75::sim::screen();
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
}
char letter(Colour c) { return c == Colour::white ? 'W' : c == Colour::black ? 'K' : 'R'; }

// Reset, panel setting, 800 x 480, data interval, power on.
const Link& configure(const Link& link, std::uint8_t psr, std::uint8_t cdi) {
  link.reset_pulse().cmd(0x00).data({psr}).cmd(0x61).data({0x03, 0x20, 0x01, 0xE0});
  return link.cmd(0x50).data({cdi, 0x07}).power_on();
}

// Plane 1 0x33 and plane 2 0x55 give the four bit pairs (plane 1, plane 2)
// 00, 01, 10, 11 in the first four pixels of every row.
struct PolarityCase {
  const char* name;
  std::uint8_t psr;
  int ddx;
  const char* colours;  // of the pairs 00, 01, 10, 11: W white, K black, R red
};
// A case prints as its name, in test lists and failure messages alike.
void PrintTo(const PolarityCase& c, std::ostream* os) { *os << c.name; }

class Polarity : public ::testing::TestWithParam<PolarityCase> {};

TEST_P(Polarity, FollowsTheDatasheetTable) {
  const PolarityCase& c = GetParam();
  const Link link;
  configure(link, c.psr, static_cast<std::uint8_t>(0x30 | c.ddx));
  link.cmd(0x10).fill(kPlaneBytes, 0x33).cmd(0x13).fill(kPlaneBytes, 0x55).update();
  std::string shown;
  for (int x = 0; x < 4; ++x) shown += letter(epd75::sim::pixel(x, 0));
  EXPECT_EQ(shown, c.colours);
  EXPECT_EQ(epd75::sim::pixel(796, 479), epd75::sim::pixel(0, 0));
  EXPECT_TRUE(epd75::sim::violations().empty()) << texts(violation_texts());
  EXPECT_TRUE(epd75::sim::warnings().empty()) << texts(warning_texts());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Datasheet, Polarity, ::testing::Values(
    // three-colour mode: red where plane 2 has DDX[1] inverted, else white where plane 1 has DDX[0]
    PolarityCase{"kwr_00", 0x0F, 0, "WRKR"},
    PolarityCase{"kwr_01", 0x0F, 1, "KRWR"},
    PolarityCase{"kwr_10", 0x0F, 2, "RWRK"},
    PolarityCase{"kwr_11", 0x0F, 3, "RKRW"},
    // black/white mode: plane 2 (NEW) alone, white where it has DDX[0]
    PolarityCase{"kw_00", 0x1F, 0, "WKWK"},
    PolarityCase{"kw_01", 0x1F, 1, "KWKW"},
    PolarityCase{"kw_10", 0x1F, 2, "WKWK"},
    PolarityCase{"kw_11", 0x1F, 3, "KWKW"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Datasheet, NewIsCopiedIntoOldAfterARefreshInBlackWhiteModeWithN2ocp) {
  const Link link;
  configure(link, 0x1F, 0x39);  // N2OCP, DDX 01
  link.cmd(0x10).fill(kPlaneBytes, 0x12).cmd(0x13).fill(kPlaneBytes, 0x34).update();
  EXPECT_EQ(epd75::sim::plane(1)[4321], 0x34);
  configure(link, 0x1F, 0x31);  // without it
  link.cmd(0x10).fill(kPlaneBytes, 0x12).cmd(0x13).fill(kPlaneBytes, 0x34).update();
  EXPECT_EQ(epd75::sim::plane(1)[4321], 0x12);
}

// A partial window of rows 8 and 9 as sent; the refresh shows whole banks.
struct WindowCase {
  const char* name;
  std::uint8_t hrst_high, hrst_low, hred_high, hred_low;
  int x0, x1;           // the columns the refresh takes
  const char* warning;  // "" for none
};
// A case prints as its name, in test lists and failure messages alike.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowBanks : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowBanks, LoadAndRefreshWholeBanks) {
  const WindowCase& c = GetParam();
  const Link link;
  configure(link, 0x1F, 0x31);  // black/white, plane 2 bit 0 = black
  link.cmd(0x91).cmd(0x90).data({c.hrst_high, c.hrst_low, c.hred_high, c.hred_low, 0x00, 0x08, 0x00, 0x09, 0x01});
  const int banks = (c.x1 - c.x0 + 1) / 8;
  link.cmd(0x13).fill(banks * 2, 0x00).update();

  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  const Refresh& r = epd75::sim::refreshes()[0];
  EXPECT_EQ(std::vector<int>({r.x0, r.y0, r.x1, r.y1}), std::vector<int>({c.x0, 8, c.x1, 9}));
  EXPECT_EQ(count(Colour::black), static_cast<std::size_t>(c.x1 - c.x0 + 1) * 2);
  EXPECT_EQ(epd75::sim::pixel(c.x0, 8), Colour::black);
  EXPECT_EQ(epd75::sim::pixel(c.x1, 9), Colour::black);
  EXPECT_EQ(texts(warning_texts()), std::string(c.warning) + (*c.warning ? "\n" : ""));
  EXPECT_TRUE(epd75::sim::violations().empty()) << texts(violation_texts());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Datasheet, WindowBanks, ::testing::Values(
    WindowCase{"aligned", 0x00, 240, 0x01, 0xDF, 240, 479, ""},
    WindowCase{"x_3_to_20", 0x00, 3, 0x00, 20, 0, 23, "window x 3\u201320 widened to 0\u201323"},
    WindowCase{"one_bank", 0x00, 8, 0x00, 15, 8, 15, ""},
    WindowCase{"last_bank_from_any_end", 0x03, 0x18, 0x03, 0x1B, 792, 799, "window x 792\u2013795 widened to 792\u2013799"},
    // only bits 9-8 of a high byte count
    WindowCase{"high_bits_above_9_ignored", 0xFC, 0x10, 0x04, 0x1F, 16, 31, ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Each command of the table with a number of data bytes; fewer than its
// count are legal, more are not, reads can't work on this link.
struct CountCase {
  const char* name;
  std::uint8_t code;
  int bytes;
  const char* violation;  // "" for none
};
// A case prints as its name, in test lists and failure messages alike.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class Counts : public ::testing::TestWithParam<CountCase> {};

TEST_P(Counts, AcceptTheTablesCount) {
  const CountCase& c = GetParam();
  const Link link;
  link.reset_pulse().cmd(c.code).fill(c.bytes, 0x00).cmd(0x92);
  const std::vector<std::string> found = violation_texts();
  if (*c.violation == 0) {
    EXPECT_TRUE(found.empty()) << texts(found);
  } else {
    ASSERT_EQ(found.size(), 1u) << texts(found);
    EXPECT_EQ(found[0].rfind(c.violation, 0), 0u) << found[0];
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Datasheet, Counts, ::testing::Values(
    CountCase{"power_setting_5", 0x01, 5, ""},
    CountCase{"power_setting_4", 0x01, 4, ""},
    CountCase{"power_setting_6", 0x01, 6, "command 0x01 (power setting) got 6 data bytes, takes 5"},
    CountCase{"power_off_sequence_1", 0x03, 1, ""},
    CountCase{"kw_lut_option_3", 0x2B, 3, ""},
    CountCase{"pll_1", 0x30, 1, ""},
    CountCase{"temperature_select_1", 0x41, 1, ""},
    CountCase{"temperature_write_3", 0x42, 3, ""},
    CountCase{"end_voltage_1", 0x52, 1, ""},
    CountCase{"gate_source_start_4", 0x65, 4, ""},
    CountCase{"gate_source_start_5", 0x65, 5, "command 0x65 (gate/source start) got 5 data bytes, takes 4"},
    CountCase{"auto_measure_vcom_1", 0x80, 1, ""},
    CountCase{"vcom_dc_1", 0x82, 1, ""},
    CountCase{"power_saving_1", 0xE3, 1, ""},
    CountCase{"lvd_select_1", 0xE4, 1, ""},
    CountCase{"temperature_boundary_1", 0xE7, 1, ""},
    CountCase{"data_interval_1", 0x50, 1, ""},
    CountCase{"data_stop_read", 0x11, 0, "command 0x11 (data stop) is a read command"},
    CountCase{"temperature_read", 0x40, 0, "command 0x40 (temperature read) is a read command"},
    CountCase{"revision_read", 0x70, 0, "command 0x70 (revision) is a read command"},
    CountCase{"read_otp", 0xA2, 0, "command 0xA2 (read OTP) is a read command"},
    CountCase{"outside_the_table", 0x14, 0, "unknown command 0x14"},
    CountCase{"outside_the_table_too", 0xFF, 1, "unknown command 0xFF"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Datasheet, TheTraceNamesEachCommand) {
  const Link link;
  link.reset_pulse().cmd(0x12).cmd(0x14);
  const std::vector<std::string> trace = epd75::sim::trace();
  const auto has = [&](const std::string& end) {
    return std::any_of(trace.begin(), trace.end(), [&](const std::string& l) { return l.ends_with(end); });
  };
  EXPECT_TRUE(has(" CMD 0x12 DRF"));
  EXPECT_TRUE(has(" CMD 0x14 ?"));
}

TEST(Datasheet, AutoSequenceRunsPowerOnRefreshPowerOffAndSleepsWithA7) {
  for (const std::uint8_t code : {0xA5, 0xA7}) {
    SCOPED_TRACE(code);
    const Link link;
    link.reset_pulse().cmd(0x00).data({0x0F}).cmd(0x61).data({0x03, 0x20, 0x01, 0xE0});
    link.cmd(0x10).fill(kPlaneBytes, 0x00).cmd(0x13).fill(kPlaneBytes, 0xFF);
    const double start = epd75::sim::now();
    link.cmd(0x17).data({code}).wait();
    ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
    const Refresh& r = epd75::sim::refreshes()[0];
    EXPECT_EQ(r.kind, "full");
    EXPECT_NEAR(r.start, start + 0.133, 1e-6);
    EXPECT_NEAR(r.end, start + 0.133 + 17.1, 1e-6);
    EXPECT_NEAR(epd75::sim::now(), start + 0.133 + 17.1 + 0.025, 2e-4);  // within a busy poll
    EXPECT_EQ(count(Colour::red), 800u * 480u);
    EXPECT_FALSE(epd75::sim::panel_powered());
    EXPECT_EQ(epd75::sim::panel_asleep(), code == 0xA7);
    EXPECT_TRUE(epd75::sim::violations().empty()) << texts(violation_texts());
  }
  const Link link;
  link.reset_pulse().cmd(0x17).data({0x12}).wait();
  EXPECT_TRUE(epd75::sim::refreshes().empty());
  EXPECT_EQ(texts(violation_texts()),
            "command 0x17 (auto sequence) got data byte 0x12, takes 0xA5 or 0xA7; nothing runs\n");
}

// One black pixel at plane 2 position (0, 0), black/white mode, the whole
// active area loaded: where it lands under each resolution and scan.
struct ResolutionCase {
  const char* name;
  std::uint8_t psr;
  std::vector<std::uint8_t> tres;  // empty: none sent after the reset (800 x 600)
  int x, y;                        // where the pixel shows; x -1: nowhere
  int x1;                          // the refresh's last column
  const char* warning;             // "" for none
};
// A case prints as its name, in test lists and failure messages alike.
void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << c.name; }

class Resolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(Resolution, PlacesThePlanesOnTheGlass) {
  const ResolutionCase& c = GetParam();
  const Link link;
  link.reset_pulse().cmd(0x00).data({c.psr});
  int hres = 800, vres = 600;
  if (!c.tres.empty()) {
    link.cmd(0x61).data({c.tres[0], c.tres[1], c.tres[2], c.tres[3]});
    hres = (c.tres[0] << 8 | c.tres[1]);
    vres = (c.tres[2] << 8 | c.tres[3]);
  }
  link.power_on().cmd(0x13).data({0x7F}).fill(hres / 8 * vres - 1, 0xFF).update();
  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  EXPECT_EQ(epd75::sim::refreshes()[0].x1, c.x1);
  EXPECT_EQ(epd75::sim::refreshes()[0].config.vres, vres);
  EXPECT_EQ(count(Colour::black), c.x < 0 ? 0u : 1u);
  if (c.x >= 0) {
    EXPECT_EQ(epd75::sim::pixel(c.x, c.y), Colour::black);
  }
  const std::vector<std::string> warnings = warning_texts();
  if (*c.warning == 0) {
    EXPECT_TRUE(warnings.empty()) << texts(warnings);
  } else {
    ASSERT_EQ(warnings.size(), 1u) << texts(warnings);
    EXPECT_EQ(warnings[0], c.warning);
  }
  EXPECT_TRUE(epd75::sim::violations().empty()) << texts(violation_texts());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Datasheet, Resolution, ::testing::Values(
    // the demo's fast and partial configurations: 800 x 600, gates scanning up, nothing changes
    ResolutionCase{"default_800_600", 0x1F, {}, 0, 0, 799, ""},
    ResolutionCase{"default_800_600_rows_reversed", 0x17, {}, -1, 0, 799,
                   "resolution 800 x 600 changes what the 800 x 480 glass shows: rows 0\u2013479 show plane rows "
                   "599\u2013120; columns 0\u2013799 show plane columns 0\u2013799"},
    ResolutionCase{"800_480_rows_reversed", 0x17, {0x03, 0x20, 0x01, 0xE0}, 0, 479, 799, ""},
    ResolutionCase{"640_480_columns_reversed", 0x1B, {0x02, 0x80, 0x01, 0xE0}, 639, 0, 639,
                   "resolution 640 x 480 changes what the 800 x 480 glass shows: rows 0\u2013479 show plane rows "
                   "0\u2013479; columns 0\u2013639 show plane columns 639\u20130, columns 640\u2013799 are not driven"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Panel setting RST_N = 0: the booster off, every register back to its
// default, all functions disabled: a refresh needs a new power on.
TEST(Datasheet, SoftResetPutsEveryRegisterBackAndTurnsTheBoosterOff) {
  const Link link;
  configure(link, 0x13, 0x32);  // black/white, both scans reversed, DDX 10
  link.cmd(0x61).data({0x02, 0x80, 0x01, 0x00}).cmd(0x65).data({0x00, 0x20, 0x00, 0x20});
  link.cmd(0xE0).data({0x02}).cmd(0xE5).data({0x40}).cmd(0x91);
  ASSERT_TRUE(epd75::sim::panel_powered());
  const double soft_reset = epd75::sim::now();
  link.cmd(0x00).data({0x1E});  // RST_N = 0
  EXPECT_FALSE(epd75::sim::panel_powered());
  link.update();
  EXPECT_TRUE(epd75::sim::refreshes().empty());
  char text[200];
  std::snprintf(text, sizeof text,
                "refresh (0x12) with the booster off since the soft reset at %.6f s (panel setting RST_N = 0): a "
                "refresh needs a new power on (0x04); nothing was refreshed\n",
                soft_reset);
  EXPECT_EQ(texts(violation_texts()), text);

  link.power_on().update();
  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  const Configuration& c = epd75::sim::refreshes()[0].config;
  EXPECT_FALSE(c.black_white);
  EXPECT_FALSE(c.rows_reversed);
  EXPECT_FALSE(c.columns_reversed);
  EXPECT_EQ(c.ddx, 1);
  EXPECT_EQ(c.hres, 800);
  EXPECT_EQ(c.vres, 600);
  EXPECT_EQ(c.hst, 0);
  EXPECT_EQ(c.vst, 0);
  EXPECT_EQ(c.forced_temperature, -1);
  EXPECT_EQ(c.soft_reset_time, soft_reset);
  EXPECT_EQ(epd75::sim::refreshes()[0].kind, "full") << "partial mode ends too";
  EXPECT_EQ(epd75::sim::violations().size(), 1u) << "powered on again, the refresh is clean";
}

// Panel setting and dual SPI bits the board does not take as they come.
struct SettingCase {
  const char* name;
  std::uint8_t psr, duspi;
  const char* violation;  // "" for none
  const char* warning;
  bool screen_changes;
};
// A case prints as its name, in test lists and failure messages alike.
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class Setting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(Setting, RaisesItsFinding) {
  const SettingCase& c = GetParam();
  const Link link;
  link.reset_pulse().cmd(0x00).data({c.psr}).cmd(0x61).data({0x03, 0x20, 0x01, 0xE0}).cmd(0x15).data({c.duspi});
  link.power_on().cmd(0x10).fill(kPlaneBytes, 0x00).cmd(0x13).fill(kPlaneBytes, 0x00).update();
  EXPECT_EQ(count(Colour::black), c.screen_changes ? 800u * 480u : 0u);
  const std::vector<std::string> v = violation_texts(), w = warning_texts();
  EXPECT_EQ(v.size(), *c.violation ? 1u : 0u) << texts(v);
  EXPECT_EQ(w.size(), *c.warning ? 1u : 0u) << texts(w);
  if (!v.empty()) {
    EXPECT_EQ(v[0].rfind(c.violation, 0), 0u) << v[0];
  }
  if (!w.empty()) {
    EXPECT_EQ(w[0].rfind(c.warning, 0), 0u) << w[0];
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Datasheet, Setting, ::testing::Values(
    SettingCase{"plain", 0x0F, 0x00, "", "", true},
    SettingCase{"booster_off", 0x0D, 0x00, "refresh with the booster off (panel setting SHD_N = 0)", "", false},
    SettingCase{"register_waveforms", 0x2F, 0x00, "", "panel setting REG = 1 (waveforms from registers)", true},
    SettingCase{"dual_spi", 0x0F, 0x10, "dual SPI (0x15) byte 0x10 sets DUSPI_EN", "", true},
    SettingCase{"mm_mode", 0x0F, 0x20, "dual SPI (0x15) byte 0x20 sets MM_EN", "", true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Datasheet, ARefreshAfterALoadThatStoppedShortIsFlagged) {
  const Link link;
  configure(link, 0x0F, 0x31);
  link.cmd(0x10).fill(kPlaneBytes - 1, 0xFF).cmd(0x13).fill(kPlaneBytes, 0x00).update();
  link.cmd(0x91).cmd(0x90).data({0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x09, 0x01});
  link.cmd(0x13).fill(19, 0x00).update();  // the window holds 2 x 10
  link.cmd(0x13).fill(20, 0x00).update();
  EXPECT_EQ(texts(warning_texts()),
            "refresh after a plane 1 load (0x10) that stopped short: 47999 of 48000 bytes\n"
            "refresh after a plane 2 load (0x13) that stopped short: 19 of 20 bytes\n");
  EXPECT_EQ(epd75::sim::refreshes().size(), 3u);
  EXPECT_EQ(epd75::sim::refreshes()[0].warnings.size(), 1u);
  EXPECT_TRUE(epd75::sim::violations().empty()) << texts(violation_texts());
}

}  // namespace
}  // namespace epd75::sim::test

namespace epd75::sim::test {
namespace {

constexpr std::size_t kScreen = static_cast<std::size_t>(kPanelWidth) * kPanelHeight;
std::size_t area(int x0, int y0, int x1, int y1) {
  return static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(y1 - y0 + 1);
}

// Gate/source start places the active area on the glass. Black/white mode:
// a first refresh at 800 x 480 leaves the glass black; then plane 2 white
// but for plane pixel (0, 0), loaded under the case's resolution and start.
struct StartCase {
  const char* name;
  std::uint8_t psr;
  int hres, vres;
  std::array<std::uint8_t, 4> gsst;
  int x, y;                      // where plane pixel (0, 0) shows
  std::array<int, 4> refreshed;  // the rectangle the refresh took
  const char* warning;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class GateSourceStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(GateSourceStart, PlacesTheActiveAreaAndLeavesTheRestAsItWas) {
  const StartCase& c = GetParam();
  const Link link;
  configure(link, c.psr, 0x31);
  link.cmd(0x13).fill(kPlaneBytes, 0x00).update();
  ASSERT_EQ(count(Colour::black), kScreen);
  const auto high = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
  const auto low = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
  link.cmd(0x61).data({high(c.hres), low(c.hres), high(c.vres), low(c.vres)});
  link.cmd(0x65).data({c.gsst[0], c.gsst[1], c.gsst[2], c.gsst[3]});
  link.cmd(0x13).data({0x7F}).fill(c.hres / 8 * c.vres - 1, 0xFF).update();

  ASSERT_EQ(epd75::sim::refreshes().size(), 2u);
  const Refresh& r = epd75::sim::refreshes()[1];
  EXPECT_EQ((std::array<int, 4>{r.x0, r.y0, r.x1, r.y1}), c.refreshed);
  EXPECT_EQ(epd75::sim::pixel(c.x, c.y), Colour::black);
  const auto [x0, y0, x1, y1] = c.refreshed;
  EXPECT_EQ(count(Colour::white), area(x0, y0, x1, y1) - 1) << "the area shows the plane, the rest keeps its black";
  EXPECT_EQ(r.config.hst, c.refreshed[0]);  // every case's area starts on the glass
  EXPECT_EQ(r.config.vst, c.refreshed[1]);
  EXPECT_EQ(texts(warning_texts()), std::string(c.warning) + "\n");
  EXPECT_TRUE(epd75::sim::violations().empty()) << texts(violation_texts());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Datasheet, GateSourceStart, ::testing::Values(
    // the datasheet's example: sources 32-159, gates 32-271
    StartCase{"datasheet_example", 0x1F, 128, 240, {0x00, 0x20, 0x00, 0x20}, 32, 32, {32, 32, 159, 271},
              "resolution 128 x 240 from source 32, gate 32 (gate/source start) changes what the 800 x 480 glass "
              "shows: rows 32\u2013271 show plane rows 0\u2013239, rows 0\u201331 and 272\u2013479 are not driven; "
              "columns 32\u2013159 show plane columns 0\u2013127, columns 0\u201331 and 160\u2013799 are not driven"},
    // HST keeps bits 9-3 only: 39 is taken as 32; the scans reverse inside the area
    StartCase{"reversed_inside_the_area", 0x13, 128, 240, {0x00, 0x27, 0x00, 0x20}, 159, 271, {32, 32, 159, 271},
              "resolution 128 x 240 from source 32, gate 32 (gate/source start) changes what the 800 x 480 glass "
              "shows: rows 32\u2013271 show plane rows 239\u20130, rows 0\u201331 and 272\u2013479 are not driven; "
              "columns 32\u2013159 show plane columns 127\u20130, columns 0\u201331 and 160\u2013799 are not driven"},
    // an area reaching past the glass: what lands beyond it is not seen
    StartCase{"past_the_glass", 0x1F, 800, 480, {0x01, 0x00, 0x01, 0x00}, 256, 256, {256, 256, 799, 479},
              "resolution 800 x 480 from source 256, gate 256 (gate/source start) changes what the 800 x 480 glass "
              "shows: rows 256\u2013479 show plane rows 0\u2013223, rows 0\u2013255 are not driven; columns "
              "256\u2013799 show plane columns 0\u2013543, columns 0\u2013255 are not driven"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// PT_SCAN (window byte 9, bit 0) is kept with the refresh; the glass
// outside the window keeps its picture either way.
TEST(Datasheet, PtScanIsRecordedAndLeavesTheGlassOutsideTheWindow) {
  for (const std::uint8_t pt_scan : {0x00, 0x01}) {
    SCOPED_TRACE(static_cast<int>(pt_scan));
    const Link link;
    configure(link, 0x1F, 0x31);
    link.cmd(0x13).fill(kPlaneBytes, 0xFF).update();  // white
    link.cmd(0x91).cmd(0x90).data({0x00, 0x10, 0x00, 0x1F, 0x00, 0x04, 0x00, 0x05, pt_scan});
    link.cmd(0x13).fill(4, 0x00).update();
    ASSERT_EQ(epd75::sim::refreshes().size(), 2u);
    const Refresh& r = epd75::sim::refreshes()[1];
    EXPECT_EQ(r.config.scan_outside_window, pt_scan == 0x01);
    EXPECT_EQ((std::array<int, 4>{r.x0, r.y0, r.x1, r.y1}), (std::array<int, 4>{16, 4, 31, 5}));
    EXPECT_EQ(count(Colour::black), 32u);
    EXPECT_TRUE(epd75::sim::violations().empty()) << texts(violation_texts());
  }
}

// HRED must be greater than HRST and VRED greater than VRST, as the
// controller takes them (HRST low bits 000, HRED 111).
struct OrderCase {
  const char* name;
  std::array<std::uint8_t, 8> window;  // bytes 1-8
  const char* violation;
  std::size_t refreshed_pixels;  // what a refresh of the window still took
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class WindowOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(WindowOrder, BreaksTheDatasheetsRule) {
  const OrderCase& c = GetParam();
  const Link link;
  configure(link, 0x1F, 0x31);
  const auto& w = c.window;
  link.cmd(0x91).cmd(0x90).data({w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], 0x01});
  EXPECT_EQ(texts(violation_texts()), std::string(c.violation) + "\n");
  link.cmd(0x13).fill(static_cast<int>(c.refreshed_pixels / 8), 0x00).update();
  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  const Refresh& r = epd75::sim::refreshes()[0];
  EXPECT_EQ(r.x1 < r.x0 || r.y1 < r.y0 ? 0u : area(r.x0, r.y0, r.x1, r.y1), c.refreshed_pixels);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Datasheet, WindowOrder, ::testing::Values(
    // a single row: the board still refreshes it, what the glass does is not given
    OrderCase{"single_row", {0x00, 0x00, 0x00, 0x0F, 0x00, 0x08, 0x00, 0x08},
              "partial window (0x90) of the single row 8 (VRED = VRST): VRED must be greater than VRST", 16},
    OrderCase{"rows_upside_down", {0x00, 0x00, 0x00, 0x0F, 0x00, 0x09, 0x00, 0x08},
              "partial window (0x90) rows 9..8 (VRED below VRST): VRED must be greater than VRST; the window holds "
              "no row", 0},
    // x 16..8: HRST 16, HRED 15
    OrderCase{"columns_upside_down", {0x00, 0x10, 0x00, 0x08, 0x00, 0x08, 0x00, 0x09},
              "partial window (0x90) columns 16..8, taken as HRST 16 and HRED 15: HRED must be greater than HRST; "
              "the window holds no column", 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace epd75::sim::test

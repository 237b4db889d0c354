// The care of the panel over a run (notes, never findings) and the border
// each refresh drove.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <optional>
#include <string>
#include <vector>

#include "epd/driver.h"
#include "sim/report.h"
#include "sim/sim.h"
#include "tests/sim/board_drive.h"
#include "tests/sim/panel_rig.h"

namespace {

using board_drive::command;
using board_drive::data;

// Starts a refresh after the given pause and waits until it is over. The 18 s are part of the run,
// so whatever the refresh does not use of them adds to the interval before the next one. A failed
// ASSERT leaves this helper only; the calling test goes on.
void refresh_after(double pause) {
  lguSleep(pause);
  command(0x12);
  lguSleep(18);  // the longest refresh and more; then the read that finds it idle
  ASSERT_EQ(Lgpio_read_pin(board_drive::kBusy), 1);
}

// Drives six refreshes whose intervals and modes are chosen so that each figure of the care
// summary has one known answer.
TEST(PanelCare, IntervalsTimeWithoutARefreshPartialRunsAndTheScreenLeft) {
  epd75::sim::reset();
  board_drive::open_board();
  board_drive::init();  // planes of noise: the screen will not be white
  refresh_after(0);     // 1 full
  refresh_after(200);   // 2 full, 200 s after 1 ended
  command(0x91);        // partial mode
  refresh_after(10);    // 3 partial, 10 s after
  refresh_after(0);     // 4 partial, at once
  refresh_after(0);     // 5 partial
  command(0x92);
  refresh_after(3);  // 6 full
  lguSleep(1000);
  const epd75::sim::PanelCare care = epd75::sim::panel_care();
  EXPECT_EQ(care.refreshes, 6u);
  // Six refreshes have five intervals. Only the one before refresh 2, a little over 200 s, reaches
  // 180 s, so four are sooner.
  EXPECT_EQ(care.sooner, 4u);
  EXPECT_EQ(care.shortest_before, 3);  // 10 s, and what the 18 s waited for refresh 2 left of its 17.1 s
  EXPECT_NEAR(care.shortest_interval, 10 + 18 - 17.1, 1e-3);
  EXPECT_EQ(care.longest_before, 0) << "the longest stretch is the one since the last refresh";
  EXPECT_GT(care.longest_without, 1000);
  // Refreshes 3, 4 and 5 follow each other in partial mode, and the full refresh 6 ends the run,
  // so the last of it is 5.
  EXPECT_EQ(care.longest_partial_run, 3u);
  EXPECT_EQ(care.partial_run_last, 5);
  EXPECT_GT(care.not_white, 0u);
  // Notes only: nothing of it is a warning.
  EXPECT_TRUE(epd75::sim::warnings().empty()) << epd75::sim::warnings().front().text;

  // Cleared to white: stored as the data sheet asks.
  command(0x10);
  // White is 0xFF throughout the first plane and 0x00 throughout the second.
  for (int i = 0; i < board_drive::kPlaneBytes; ++i) data({0xFF});
  command(0x13);
  for (int i = 0; i < board_drive::kPlaneBytes; ++i) data({0x00});
  // The planes reach the screen only with a refresh, so the count of pixels that are not white can
  // drop to zero only after this.
  refresh_after(0);
  EXPECT_EQ(epd75::sim::panel_care().not_white, 0u);
}

// Renders figures set by hand, without a board. They put three rules past their limits, which
// marks their cells as care notes; the partial run is only stated and its cell stays plain.
TEST(PanelCare, TheReportGivesEachRuleWithHowTheRunKeptIt) {
  epd75::sim::PanelCare care;
  // Fifteen refreshes have the 14 intervals of the expected "14 of 14".
  care.refreshes = 15;
  care.sooner = 14;
  care.shortest_interval = 0.0001;
  care.shortest_before = 7;
  // 24 hours are 86,400 s, so this is just beyond the limit.
  care.longest_without = 90'000;
  care.longest_before = 9;
  care.longest_partial_run = 6;
  care.partial_run_last = 11;
  // A tenth of the 384,000 pixels, hence the 10.0 % in the report.
  care.not_white = 38'400;
  epd75::sim::ReportInput in;
  in.care = care;
  const std::string html = epd75::sim::render_report(in);
  for (const char* text : {
           "<h2>Panel care</h2>",
           "<tr><th>At least 180 s between refreshes</th><td class=\"care-note\">14 of 14 intervals shorter; the "
           "shortest interval 0.0001 s, before refresh 7</td></tr>",
           "<tr><th>A refresh at least every 24 hours</th><td class=\"care-note\">the longest time without one "
           "90000.000 s (before refresh 9): longer than 24 hours, ghosting may appear</td></tr>",
           "<tr><th>Partial refreshes in a row with no full one between</th><td>at most 6, up to refresh 11</td></tr>",
           "<tr><th>Stored showing white</th><td class=\"care-note\">the screen is not white: 38,400 of 384,000 pixels "
           "(10.0 %) black or red</td></tr>",
       })
    EXPECT_NE(html.find(text), std::string::npos) << text;
  // A panel with no refreshes still gets its section, with a text in place of the interval
  // figures; only an absent value, as below, leaves the section out.
  in.care = epd75::sim::PanelCare{};
  EXPECT_NE(epd75::sim::render_report(in).find("<td>fewer than two refreshes</td>"), std::string::npos);
  in.care.reset();
  EXPECT_EQ(epd75::sim::render_report(in).find("Panel care"), std::string::npos) << "no panel, no care section";
}

using epd75::sim::Border;
using epd75::sim::test::C;
using epd75::sim::test::D;

// The border by BDZ, BDV and DDX[0] in each mode (CONTROLLER.md, "Border").
TEST(PanelBorder, EachRefreshKeepsTheBorderItDrove) {
  struct Case {
    std::uint8_t psr;
    std::uint8_t cdi;
    Border border;
    int bdv;
  };
  // In the CDI byte bit 7 floats the border, bits 5 and 4 are BDV and bit 0 is DDX[0]: 0x21 is BDV
  // 2 with DDX[0] set, so red, while 0x20 clears that bit and turns the same BDV into white. PSR
  // 0x1F differs from 0x0F in bit 4, which selects black/white mode.
  const Case cases[] = {
      {0x0F, 0x11, Border::white, 1},    {0x0F, 0x01, Border::black, 0},    {0x0F, 0x21, Border::red, 2},
      {0x0F, 0x31, Border::lut, 3},      {0x0F, 0x97, Border::floating, 1}, {0x0F, 0x10, Border::red, 1},
      {0x0F, 0x20, Border::white, 2},    {0x0F, 0x30, Border::black, 3},    {0x0F, 0x00, Border::lut, 0},
      {0x1F, 0x31, Border::lut, 3},      {0x1F, 0x00, Border::lut, 0},      {0x1F, 0x11, Border::waveform, 1},
      {0x1F, 0xA9, Border::floating, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "PSR " << int{c.psr} << ", CDI " << int{c.cdi});
    // A new rig for each case, so its events hold exactly the one refresh of that case.
    epd75::sim::test::Rig rig;
    rig.reset_pulse();
    rig.power_on();
    rig.send({C(0x00), D(c.psr), C(0x50), D(c.cdi), D(0x07)});
    rig.update();
    ASSERT_EQ(rig.events.refreshes.size(), 1u);
    EXPECT_EQ(rig.events.refreshes[0].config.border, c.border);
    // BDV is kept as it was sent even when the border floats and does not use it: 0x97 gives 1.
    EXPECT_EQ(rig.events.refreshes[0].config.bdv, c.bdv);
  }
  epd75::sim::Configuration config;
  EXPECT_EQ(epd75::sim::border_text(config), "the border LUT (BDV 11)") << "the data interval's default, 0x31";
  config.border = Border::white;
  config.bdv = 1;
  EXPECT_EQ(epd75::sim::border_text(config), "white (BDV 01)");
}

// The driver's border (epd75::PanelConfig::border) as the board sees it, in
// both three-colour configurations; the partial one floats its border.
TEST(PanelBorder, TheDriversBorderIsTheOneTheBoardSees) {
  struct Case {
    std::optional<epd75::driver::Border> set;
    epd75::driver::Config config;
    Border seen;
  };
  // Without a setting the full configuration drives white. The last case asks for black, but the
  // partial configuration floats the border whatever was set.
  const Case cases[] = {
      {std::nullopt, epd75::driver::Config::full, Border::white},
      {epd75::driver::Border::white, epd75::driver::Config::full, Border::white},
      {epd75::driver::Border::black, epd75::driver::Config::full, Border::black},
      {epd75::driver::Border::red, epd75::driver::Config::full, Border::red},
      {epd75::driver::Border::floating, epd75::driver::Config::full, Border::floating},
      {epd75::driver::Border::black, epd75::driver::Config::gui, Border::black},
      {epd75::driver::Border::red, epd75::driver::Config::gui, Border::red},
      {epd75::driver::Border::black, epd75::driver::Config::partial, Border::floating},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "config " << static_cast<int>(c.config) << ", border "
                                    << (c.set ? static_cast<int>(*c.set) : -1));
    epd75::sim::reset();
    epd75::driver::Driver driver;
    // The border is set before open and init, so the configuration that init sends can already
    // contain it.
    driver.set_border(c.set);
    ASSERT_TRUE(driver.open().ok());
    ASSERT_TRUE(driver.init(c.config).ok());
    ASSERT_TRUE(driver.write_frame(epd75::driver::fill(0xFF), epd75::driver::fill(0x00)).ok());
    ASSERT_FALSE(epd75::sim::refreshes().empty());
    EXPECT_EQ(epd75::sim::refreshes().back().config.border, c.seen);
    // Closed while the board it was opened on is still in place, because the next case starts with
    // a reset.
    driver.close();
  }
}

}  // namespace

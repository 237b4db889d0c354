// Care of the panel on the virtual board: the interval between refreshes
// under each rule, the full refresh after partial ones, the state kept
// across Panels in a state file, and the border.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "epd75/care.h"
#include "epd75/panel.h"
#include "sim/sim.h"

using epd75::Color;
using epd75::Frame;
using epd75::IntervalRule;
using epd75::Panel;
using epd75::PanelConfig;

namespace {

class CareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    epd_sim::reset();
    folder_ =
        std::filesystem::temp_directory_path() / ("epd75-care-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Without a state file unless given one.
  static PanelConfig config(IntervalRule rule = IntervalRule::wait) {
    PanelConfig c;
    c.care.interval_rule = rule;
    c.care.state_file = std::filesystem::path();
    return c;
  }
  std::filesystem::path folder_;
};

const std::vector<epd_sim::Refresh>& refreshes() { return epd_sim::refreshes(); }

TEST_F(CareTest, TheSecondRefreshWaitsForTheIntervalWithThePanelAsleep) {
  Panel panel(config());
  ASSERT_TRUE(panel.open());
  ASSERT_TRUE(panel.show(Frame(Color::red)));
  EXPECT_TRUE(epd_sim::panel_asleep()) << "deep sleep after each refresh";
  epd75::sleep(10);  // a program 10 s later
  const epd75::Status second = panel.show(Frame(Color::black));
  ASSERT_TRUE(second) << second.message;
  EXPECT_EQ(second.notes,
            (std::vector<std::string>{"waited 170 s before refreshing: the panel needs 180 s between updates"}));
  ASSERT_EQ(refreshes().size(), 2u);
  EXPECT_GE(refreshes()[1].start - refreshes()[0].end, 180.0);
  EXPECT_LT(refreshes()[1].start - refreshes()[0].end, 180.5);
  EXPECT_TRUE(epd_sim::violations().empty()) << epd_sim::violations().front().text;
  // Past the interval a refresh goes at once, without a note.
  epd75::sleep(200);
  const epd75::Status third = panel.clear(Color::white);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third.notes.empty());
}

TEST_F(CareTest, WarnRefreshesAtOnceAndRefuseRefreshesNothing) {
  {
    Panel panel(config(IntervalRule::warn));
    ASSERT_TRUE(panel.open());
    ASSERT_TRUE(panel.show(Frame()));
    const epd75::Status soon = panel.show(Frame(Color::black));
    ASSERT_TRUE(soon) << soon.message;
    ASSERT_EQ(soon.notes.size(), 1u);
    EXPECT_EQ(soon.notes[0].rfind("refreshed ", 0), 0u) << soon.notes[0];
    EXPECT_NE(soon.notes[0].find(" after the last refresh: the panel needs 180 s between updates"), std::string::npos);
    EXPECT_LT(refreshes()[1].start - refreshes()[0].end, 1.0);
  }
  epd_sim::reset();
  Panel panel(config(IntervalRule::refuse));
  ASSERT_TRUE(panel.open());
  ASSERT_TRUE(panel.show(Frame()));
  epd75::sleep(60);
  const epd75::Status refused = panel.show(Frame(Color::black));
  EXPECT_EQ(refused.message,
            "refused: the last refresh ended 60 s ago and the panel needs 180 s between updates (120 s to go)");
  EXPECT_EQ(refused.kind, epd75::Status::Kind::care_refused);
  EXPECT_EQ(refreshes().size(), 1u);
}

TEST_F(CareTest, AfterFivePartialRefreshesTheNextIsAFullOne) {
  PanelConfig c = config();
  c.care.min_interval_s = 0;
  Panel panel(c);
  ASSERT_TRUE(panel.open());
  ASSERT_TRUE(panel.show(Frame()));
  const Frame frame(Color::black);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(panel.show_window(frame, {0, 0, 8, 8}));
    EXPECT_EQ(panel.partials_since_full(), i);
  }
  epd75::Window refreshed;
  const epd75::Status sixth = panel.show_window(frame, {0, 0, 8, 8}, &refreshed);
  ASSERT_TRUE(sixth) << sixth.message;
  EXPECT_EQ(refreshed, (epd75::Window{0, 0, 800, 480}));
  ASSERT_EQ(sixth.notes.size(), 1u);
  EXPECT_EQ(sixth.notes[0],
            "a full refresh instead of the partial one, after 5 partial refreshes: it clears what they leave behind");
  EXPECT_EQ(refreshes().back().kind, "full");
  EXPECT_EQ(panel.partials_since_full(), 0);
  EXPECT_EQ(epd_sim::pixel(400, 240), epd_sim::Colour::black) << "the whole frame was shown";
}

TEST_F(CareTest, TheStateFileKeepsTheIntervalAcrossPanelsAndBoards) {
  PanelConfig c = config();
  c.care.state_file = folder_ / "nested" / "panel.state";
  {
    Panel first(c);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(first.show(Frame()));
    ASSERT_TRUE(first.show_window(Frame(), {0, 0, 8, 8}));
  }
  const epd75::CareState kept = epd75::read_care_state(*c.care.state_file);
  ASSERT_TRUE(kept.last_refresh_unix.has_value());
  EXPECT_EQ(kept.partials_since_full, 1);

  // A fresh board, as the next run of a program has: its clock starts at 0,
  // and the last refresh, a moment ago, still counts.
  epd_sim::reset();
  Panel second(c);
  ASSERT_TRUE(second.open());
  EXPECT_EQ(second.partials_since_full(), 1);
  ASSERT_TRUE(second.last_refresh().has_value());
  EXPECT_LT(*second.last_refresh(), 0.0);
  ASSERT_TRUE(second.show(Frame(Color::red)));
  ASSERT_EQ(refreshes().size(), 1u);
  EXPECT_GT(refreshes()[0].start, 179.0);
  EXPECT_LT(refreshes()[0].start, 180.5);
}

TEST_F(CareTest, AnUnreadableStateFileCountsAsNoneAndAnUnwritableOneIsANote) {
  std::filesystem::create_directories(folder_);
  const std::filesystem::path junk = folder_ / "junk.state";
  {
    std::FILE* f = std::fopen(junk.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("last_refresh_unix=soon\npartials_since_full=-3\n", f);
    std::fclose(f);
  }
  const epd75::CareState read = epd75::read_care_state(junk);
  EXPECT_FALSE(read.last_refresh_unix.has_value());
  EXPECT_EQ(read.partials_since_full, 0);

  PanelConfig c = config();
  c.care.state_file = folder_ / "a-file" / "panel.state";
  {
    std::FILE* f = std::fopen((folder_ / "a-file").c_str(), "w");  // a file where the folder should be
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  Panel panel(c);
  ASSERT_TRUE(panel.open());
  const epd75::Status shown = panel.show(Frame());
  ASSERT_TRUE(shown) << shown.message;
  ASSERT_EQ(shown.notes.size(), 1u);
  EXPECT_EQ(shown.notes[0].rfind("the panel's state was not kept: ", 0), 0u) << shown.notes[0];
}

TEST_F(CareTest, TheDefaultStateFileFollowsTheStateFolders) {
  epd::Wiring wiring;
  wiring.spi_channel = 1;
  ::setenv("EPD75_STATE_DIR", "/tmp/epd75-state", 1);
  EXPECT_EQ(epd75::default_state_file(wiring, false), "/tmp/epd75-state/spidev0.1.state");
  EXPECT_EQ(epd75::default_state_file(wiring, true), "/tmp/epd75-state/spidev0.1-virtual.state");
  ::unsetenv("EPD75_STATE_DIR");
  ::setenv("STATE_DIRECTORY", "/var/lib/epd75:/var/lib/other", 1);
  EXPECT_EQ(epd75::default_state_file(wiring, false), "/var/lib/epd75/spidev0.1.state");
  ::unsetenv("STATE_DIRECTORY");
  ::setenv("XDG_STATE_HOME", "/home/u/.state", 1);
  EXPECT_EQ(epd75::default_state_file(wiring, false), "/home/u/.state/epd75/spidev0.1.state");
  EXPECT_EQ(epd75::default_state_file(wiring, true), "") << "the virtual board keeps no state of its own accord";
  ::unsetenv("XDG_STATE_HOME");
}

TEST_F(CareTest, TheBorderIsSetInTheFullConfigurationsOnly) {
  struct Case {
    std::optional<epd75::Border> border;
    std::string cdi;  // the data interval's bytes in the full configuration
  };
  const std::vector<Case> cases = {{std::nullopt, "11 07"},
                                   {epd75::Border::white, "11 07"},
                                   {epd75::Border::black, "01 07"},
                                   {epd75::Border::red, "21 07"},
                                   {epd75::Border::floating, "91 07"}};
  for (const Case& c : cases) {
    epd_sim::reset();
    PanelConfig pc = config();
    pc.border = c.border;
    Panel panel(pc);
    ASSERT_TRUE(panel.open());
    ASSERT_TRUE(panel.show(Frame()));
    // The bytes after each 0x50: "SPI 2 <crc> 11 07" (a bulk run) or "DATA 1 <crc> F7".
    std::vector<std::string> sent;
    const std::vector<std::string> trace = epd_sim::trace();
    for (std::size_t i = 0; i + 2 < trace.size(); ++i) {
      if (!trace[i].ends_with("CMD 0x50 CDI")) continue;
      const std::string& run = trace[i + 1].find(" GPIO 25 1") != std::string::npos ? trace[i + 2] : trace[i + 1];
      std::size_t at = run.find(' ', run.find(' ') + 1);  // after the time and the event
      at = run.find(' ', at + 1);                         // after the count
      at = run.find(' ', at + 1);                         // after the CRC
      sent.push_back(run.substr(at + 1));
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), c.cdi);
    EXPECT_EQ(sent.back(), "F7") << "the sleep's data interval is the same whatever the border";
  }
}

}  // namespace

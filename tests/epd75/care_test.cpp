// Care of the panel on the virtual board: the interval between refreshes
// under each rule, the full refresh after partial ones, the state kept
// across Panels in a state file, and the border.
#include <gtest/gtest.h>
#include <lgpio.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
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
    epd75::sim::reset();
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
    // state_file is an optional and gets an empty path here rather than being left unset. Without
    // a file, nothing from an earlier run counts towards the interval.
    c.care.state_file = std::filesystem::path();
    return c;
  }
  std::filesystem::path folder_;
};

const std::vector<epd75::sim::Refresh>& refreshes() { return epd75::sim::refreshes(); }

TEST_F(CareTest, TheSecondRefreshWaitsForTheIntervalWithThePanelAsleep) {
  Panel panel(config());
  ASSERT_TRUE(panel.open());
  ASSERT_TRUE(panel.show(Frame(Color::red)));
  EXPECT_TRUE(epd75::sim::panel_asleep()) << "deep sleep after each refresh";
  epd75::sleep(10);  // a program 10 s later
  const epd75::Status second = panel.show(Frame(Color::black));
  ASSERT_TRUE(second) << second.message;
  EXPECT_EQ(second.notes,
            (std::vector<std::string>{"waited 170 s before refreshing: the panel needs 180 s between updates"}));
  ASSERT_EQ(refreshes().size(), 2u);
  EXPECT_GE(refreshes()[1].start - refreshes()[0].end, 180.0);
  EXPECT_LT(refreshes()[1].start - refreshes()[0].end, 180.5);
  EXPECT_TRUE(epd75::sim::violations().empty()) << epd75::sim::violations().front().text;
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
  epd75::sim::reset();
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
  EXPECT_EQ(epd75::sim::pixel(400, 240), epd75::sim::Colour::black) << "the whole frame was shown";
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
  // and the last refresh, a moment ago, still counts. The first board's
  // wall clock ran ahead of the machine's with its virtual clock, so the
  // last refresh lies ahead: it counts as one that just ended.
  epd75::sim::reset();
  Panel second(c);
  ASSERT_TRUE(second.open());
  EXPECT_EQ(second.partials_since_full(), 1);
  ASSERT_TRUE(second.last_refresh().has_value());
  EXPECT_EQ(*second.last_refresh(), 0.0);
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
    // One value is not a number and the other is a negative count. Reading them gives no time and
    // a count of 0 instead of an error.
    std::fputs("last_refresh_unix=soon\npartials_since_full=-3\n", f);
    std::fclose(f);
  }
  const epd75::CareState read = epd75::read_care_state(junk);
  EXPECT_FALSE(read.last_refresh_unix.has_value());
  EXPECT_EQ(read.partials_since_full, 0);

  PanelConfig c = config();
  // With a regular file in the folder's place, the path cannot be created whatever rights the test
  // runs with.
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

// The wall clock (what the state file keeps) as the board has it now, in seconds since 1970.
double wall_now() { return static_cast<double>(epdSimWallTimestamp()) * 1e-9; }

double machine_wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

epd75::sim::Options stepping(std::vector<std::pair<double, double>> steps) {
  epd75::sim::Options options;
  options.wall_steps = std::move(steps);
  return options;
}

// A Pi without a battery clock steps its wall clock back at the first NTP
// sync: the interval is measured on the board's clock, which never steps,
// and a last refresh the state file puts ahead of the wall clock counts as
// one that just ended.
TEST_F(CareTest, AStepBackOfTheWallClockNeverLengthensTheWait) {
  for (const double step : {-300.0, -86400.0}) {
    SCOPED_TRACE(step);
    PanelConfig c = config();
    c.care.state_file = folder_ / "panel.state";
    std::filesystem::remove_all(folder_);
    epd75::sim::reset(stepping({{30, step}}));
    {
      Panel panel(c);
      ASSERT_TRUE(panel.open());
      ASSERT_TRUE(panel.show(Frame()));
      epd75::sleep(20);  // the step comes meanwhile
      const double before = wall_now();
      const epd75::Status second = panel.show(Frame(Color::black));
      ASSERT_TRUE(second) << second.message;
      ASSERT_EQ(refreshes().size(), 2u);
      EXPECT_GE(refreshes()[1].start - refreshes()[0].end, 180.0);
      EXPECT_LT(refreshes()[1].start - refreshes()[0].end, 180.5);
      EXPECT_LT(wall_now() - before, 200) << "the wall clock did not move on with the board's";
    }
    // The next program, after a reboot, with the wall clock behind the one
    // the last refresh was kept with.
    ASSERT_EQ(epd75::write_care_state(*c.care.state_file, {machine_wall_now(), 0}), "");
    epd75::sim::reset(stepping({{0, step}}));
    Panel next(c);
    ASSERT_TRUE(next.open());
    const epd75::Status shown = next.show(Frame());
    ASSERT_TRUE(shown) << shown.message;
    EXPECT_EQ(shown.notes,
              (std::vector<std::string>{"waited 180 s before refreshing: the panel needs 180 s between updates"}));
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_LT(refreshes()[0].start, 180.5);
  }
}

// Steps of the wall clock during a refresh change neither the busy wait nor
// the sleep after it; the state file keeps the stepped wall time.
TEST_F(CareTest, StepsOfTheWallClockDuringARefreshChangeNothingButTheTimeKept) {
  const double start = machine_wall_now();
  epd75::sim::reset(stepping({{5, -5}, {10, 120}}));
  PanelConfig c = config();
  c.care.state_file = folder_ / "panel.state";
  Panel panel(c);
  ASSERT_TRUE(panel.open());
  const epd75::Status shown = panel.show(Frame(Color::red));
  ASSERT_TRUE(shown) << shown.message;
  EXPECT_TRUE(shown.notes.empty());
  EXPECT_TRUE(epd75::sim::panel_asleep());
  ASSERT_EQ(refreshes().size(), 1u);
  EXPECT_LT(refreshes()[0].start, 5.0);
  EXPECT_GT(refreshes()[0].end, 10.0);
  const epd75::CareState kept = epd75::read_care_state(*c.care.state_file);
  ASSERT_TRUE(kept.last_refresh_unix.has_value());
  EXPECT_NEAR(*kept.last_refresh_unix - start, refreshes()[0].end + 115, 1.0);
}

TEST_F(CareTest, AnIntervalThatIsNotAFiniteNumberIsRefused) {
  struct Case {
    double interval;
    const char* shown;
  };
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  for (const Case c : {Case{std::nan(""), "nan"}, Case{kInfinity, "inf"}, Case{-kInfinity, "-inf"}}) {
    PanelConfig pc = config(IntervalRule::refuse);
    pc.care.min_interval_s = c.interval;
    Panel panel(pc);
    EXPECT_EQ(panel.open().message,
              std::string("the interval between refreshes must be a finite number of seconds, not ") + c.shown);
    EXPECT_FALSE(panel.is_open());
  }
}

// Whatever is found in the state file's place: nothing hangs, nothing large
// is read, and no count overflows.
TEST_F(CareTest, AHostileStateFileIsAnEmptyState) {
  std::filesystem::create_directories(folder_);
  const auto written = [&](const char* name, const std::string& text) {
    std::filesystem::path file = folder_ / name;
    std::FILE* f = std::fopen(file.c_str(), "w");
    EXPECT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return file;
  };
  const std::string good = "last_refresh_unix=1700000000\npartials_since_full=3\n";
  ASSERT_EQ(epd75::read_care_state(written("good.state", good)).partials_since_full, 3);

  const std::filesystem::path fifo = folder_ / "fifo.state";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path link = folder_ / "link.state";
  std::filesystem::create_symlink(folder_ / "good.state", link);
  const std::filesystem::path large = written("large.state", good);
  std::filesystem::resize_file(large, 300u << 20);  // sparse: costs no disk
  const std::filesystem::path folder = folder_ / "folder.state";
  std::filesystem::create_directory(folder);
  for (const std::filesystem::path& file :
       {fifo, link, large, folder,
        written("numbers.state", "last_refresh_unix=1e999\npartials_since_full=99999999999\n"),
        written("nan.state", "last_refresh_unix=nan\npartials_since_full=4x\n")}) {
    SCOPED_TRACE(file.filename().string());
    const epd75::CareState state = epd75::read_care_state(file);
    EXPECT_FALSE(state.last_refresh_unix.has_value());
    EXPECT_EQ(state.partials_since_full, 0);
  }

  // A Panel on such a file shows, and says the state was not kept: nothing
  // is written through the link or into the FIFO.
  for (const std::filesystem::path& file : {fifo, link}) {
    SCOPED_TRACE(file.filename().string());
    PanelConfig c = config();
    c.care.state_file = file;
    Panel panel(c);
    ASSERT_TRUE(panel.open());
    const epd75::Status shown = panel.show(Frame());
    ASSERT_TRUE(shown) << shown.message;
    EXPECT_EQ(shown.notes, (std::vector<std::string>{"the panel's state was not kept: " + file.string() +
                                                     " is not a regular file (a symlink, FIFO or device there is "
                                                     "neither read nor written)"}));
  }
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(epd75::read_care_state(folder_ / "good.state").partials_since_full, 3) << "written through the link";

  // The largest count stays the largest.
  const std::filesystem::path most = written("most.state", "partials_since_full=2147483647\n");
  PanelConfig c = config();
  c.care.state_file = most;
  c.care.full_after_partials = 0;
  Panel panel(c);
  ASSERT_TRUE(panel.open());
  EXPECT_EQ(panel.partials_since_full(), 2147483647);
  ASSERT_TRUE(panel.show_window(Frame(), {0, 0, 8, 8}));
  EXPECT_EQ(panel.partials_since_full(), 2147483647);
  EXPECT_EQ(epd75::read_care_state(most).partials_since_full, 2147483647);
}

TEST_F(CareTest, TheDefaultStateFileFollowsTheStateFolders) {
  epd75::driver::Wiring wiring;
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
    epd75::sim::reset();
    PanelConfig pc = config();
    pc.border = c.border;
    Panel panel(pc);
    ASSERT_TRUE(panel.open());
    ASSERT_TRUE(panel.show(Frame()));
    // The bytes after each 0x50: "SPI 2 <crc> 11 07" (a bulk run) or "DATA 1 <crc> F7".
    std::vector<std::string> sent;
    const std::vector<std::string> trace = epd75::sim::trace();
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

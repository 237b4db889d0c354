// Several panels on one board: each on its own SPI device and lines, with
// its own screen, refreshes, findings, trace and files; panels wired by
// options and by attach_panel.
#include <gtest/gtest.h>
#include <lgpio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pngio/pngio.h"
#include "sim/sim.h"
#include "sim/wiring.h"
#include "tests/support/lgpio_link.h"

namespace {

namespace fs = std::filesystem;
using epd75::sim::Colour;
using epd75::sim::SpiDevice;
using lgpio_link::kPlaneBytes;
using lgpio_link::Link;

// The device of kSecondPanel. Simulator queries called without a device, or with {}, are about
// spidev0.0 instead.
constexpr SpiDevice kSecond{0, 1};

// Reads the bytes as they are, with no newline translation. A file that cannot be opened gives an
// empty string, so the comparison in the test fails instead of an exception ending it.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every line gets its newline, the last one too, because the trace files compared with this end in
// one.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Only the end is matched because an event line begins with its board time. Callers start `end`
// with a space so that the event's first word has to match whole.
bool has_line_ending(const std::vector<std::string>& trace, const std::string& end) {
  return std::any_of(trace.begin(), trace.end(), [&](const std::string& l) { return l.ends_with(end); });
}

// The screen comes as one colour per pixel, so a panel filled with one colour counts 800 x 480 =
// 384000.
std::size_t count(Colour c, SpiDevice device) {
  const std::vector<Colour> s = epd75::sim::screen(device);
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
}

// Pixels of a frame file that are not `want`.
std::size_t pixels_not(const fs::path& png, const epd75::png::Rgb& want) {
  const epd75::png::Rgba image = epd75::png::read(png);
  std::size_t wrong = 0;
  // Four bytes make a pixel. The fourth, alpha, is not compared, and neither is the image's size.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    wrong += image.pixels[i] != want[0] || image.pixels[i + 1] != want[1] || image.pixels[i + 2] != want[2];
  return wrong;
}

// Gives each test an output folder of its own. The virtual board is state shared by the whole
// process, so each test begins with a reset that sets its panels and TearDown resets it again for
// the next one.
class BoardPanels : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart, and the test name keeps the
    // tests of one program apart.
    dir_ = fs::temp_directory_path() / ("epd-board-panels-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder of the same name may be left over. It is only
    // removed here: the simulator or the test itself makes it when needed.
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // The reset comes first, so that the board has let go of dir_ as its output folder before the
    // folder is removed.
    epd75::sim::reset();
    fs::remove_all(dir_);
  }
  // An empty list means the default wirings, kFirstPanel and kSecondPanel, and not a board without
  // panels.
  epd75::sim::Options in_dir(std::vector<epd75::sim::Wiring> panels = {}) const {
    epd75::sim::Options o;
    o.out_dir = dir_.string();
    o.panels = std::move(panels);
    return o;
  }
  fs::path dir_;
};

// Two panels on the default wirings, their bytes interleaved command by
// command and their refreshes running at once: each shows its own frame.
TEST_F(BoardPanels, TwoPanelsDrivenTogetherEachShowTheirOwnFrame) {
  epd75::sim::reset(in_dir());
  const int chip = lgGpiochipOpen(0);
  // Both links share one chip handle and differ in lines, SPI device and baud. The first keeps
  // Link's default baud, which the refresh below reports as 8000000.
  const Link first(epd75::sim::kFirstPanel, chip), second(epd75::sim::kSecondPanel, chip, 4'000'000);
  first.init();
  second.init();
  // Each command opens one plane with one bit per pixel, so a plane takes 800 x 480 / 8 = 48000
  // bytes. A panel gets the same byte in both planes, which gives one colour all over.
  for (const std::uint8_t load : {0x10, 0x13}) {
    first.cmd(load);
    second.cmd(load);
    for (int i = 0; i < kPlaneBytes; ++i) {
      first.data({0x00});   // black
      second.data({0xFF});  // red
    }
  }
  // Both refreshes are started before either is waited for. A wait in between would move the board
  // clock on, and the two start times compared below would differ.
  first.cmd(0x12);
  second.cmd(0x12);
  first.wait();
  second.wait();

  EXPECT_EQ(count(Colour::black, {}), 800u * 480u);
  EXPECT_EQ(count(Colour::red, kSecond), 800u * 480u);
  // These are assertions that stop the test, since the code below takes element 0 of both lists.
  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  ASSERT_EQ(epd75::sim::refreshes(kSecond).size(), 1u);
  const epd75::sim::Refresh& a = epd75::sim::refreshes()[0];
  const epd75::sim::Refresh& b = epd75::sim::refreshes(kSecond)[0];
  EXPECT_EQ(a.start, b.start) << "both refreshes ran at once";
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.spi_baud, 8'000'000);
  EXPECT_EQ(b.spi_baud, 4'000'000);
  EXPECT_TRUE(epd75::sim::violations().empty());
  EXPECT_TRUE(epd75::sim::violations(kSecond).empty());

  // Each frame in its panel's folder, as drawn.
  EXPECT_EQ(a.frame, "frames/001-full.png");
  // The name is the same for both because it is relative to the panel's folder: dir_ itself for
  // spidev0.0 and dir_/spidev0.1 for the second panel.
  EXPECT_EQ(b.frame, "frames/001-full.png");
  EXPECT_EQ(pixels_not(dir_ / "frames/001-full.png", EPD_RGB_BLACK), 0u);
  EXPECT_EQ(pixels_not(dir_ / "spidev0.1/frames/001-full.png", EPD_RGB_RED), 0u);
  EXPECT_EQ(pixels_not(dir_ / "spidev0.1/screen.png", EPD_RGB_RED), 0u);

  // Each trace: the board's events, and only its own panel's lines and link.
  const std::vector<std::string> t1 = epd75::sim::trace(), t2 = epd75::sim::panel_trace(kSecond);
  for (const auto* t : {&t1, &t2}) EXPECT_TRUE(has_line_ending(*t, " OPEN gpiochip 0 0"));
  // The first four numbers are the arguments of lgSpiOpen: device, channel, baud and flags.
  EXPECT_TRUE(has_line_ending(t1, " SPIOPEN 0 0 8000000 0 1"));
  EXPECT_FALSE(has_line_ending(t1, " SPIOPEN 0 1 4000000 0 2"));
  EXPECT_TRUE(has_line_ending(t2, " SPIOPEN 0 1 4000000 0 2"));
  EXPECT_TRUE(has_line_ending(t2, " CLAIM out 27 0 1 0"));
  EXPECT_FALSE(has_line_ending(t2, " CLAIM out 17 0 1 0"));
  EXPECT_TRUE(has_line_ending(t2, " REFRESH full 0 0 799 479 17.100000 frames/001-full.png"));
  const std::string data_run = " DATA 48000 ";
  // One line per plane is expected. If the first panel's bytes split the run, there would be many
  // short DATA lines and none of 48000.
  EXPECT_EQ(std::count_if(t2.begin(), t2.end(), [&](const std::string& l) { return l.find(data_run) != l.npos; }), 2)
      << "the other panel's bytes between do not break a run";

  // No board call comes between taking t1 and t2 and writing the files, so files and lists must
  // agree to the byte.
  epd75::sim::write_outputs();
  EXPECT_EQ(read_text(dir_ / "trace.txt"), joined(t1));
  EXPECT_EQ(read_text(dir_ / "spidev0.1/trace.txt"), joined(t2));
  const std::string report = read_text(dir_ / "spidev0.1/report.html");
  for (const char* fact : {"<td>spidev0.1: reset 27, data/command 22, busy 23</td>",
                           "<td>4 MHz (lgSpiOpen baud 4000000)</td>", "Link time at 4 MHz (ms, wire only)</th>"})
    EXPECT_NE(report.find(fact), std::string::npos) << fact;
  EXPECT_NE(read_text(dir_ / "report.html").find("<td>spidev0.0: reset 17, data/command 25, busy 24</td>"),
            std::string::npos);

  // One summary line per panel used, each naming its device.
  EXPECT_EQ(epd75::sim::summary(), epd75::sim::panel_summary() + "\n" + epd75::sim::panel_summary(kSecond));
  EXPECT_TRUE(epd75::sim::panel_summary().starts_with("epd-sim: spidev0.0: 1 refresh, 0 violations, "));
  EXPECT_TRUE(epd75::sim::panel_summary(kSecond).starts_with("epd-sim: spidev0.1: 1 refresh, 0 violations, "));
  // The panel counts as awake because init powers it on and nothing in this test powers it off.
  EXPECT_TRUE(epd75::sim::panel_summary(kSecond).ends_with("; report: " + (dir_ / "spidev0.1/report.html").string() +
                                                           "; panel left awake"));
}

// Findings stay with their panel; a panel not used writes no folder.
TEST_F(BoardPanels, FindingsAndFilesBelongToTheirPanel) {
  epd75::sim::reset(in_dir());
  const Link first(epd75::sim::kFirstPanel, lgGpiochipOpen(0));
  // 0xEE is no command of the panel, which makes exactly one finding on the first panel and none
  // on the second.
  first.reset_pulse().cmd(0xEE);
  ASSERT_EQ(epd75::sim::violations().size(), 1u);
  EXPECT_TRUE(epd75::sim::violations(kSecond).empty());
  EXPECT_FALSE(epd75::sim::panel_state(kSecond).opened);
  EXPECT_FALSE(fs::exists(dir_ / "spidev0.1")) << "made when its device is first opened";
  // With one panel used the line leaves out the device name, unlike the two-panel summary, where
  // each line has it.
  EXPECT_TRUE(epd75::sim::summary().starts_with("epd-sim: 0 refreshes, 1 violation, ")) << "one panel used";
}

// spidev0.0 can be opened without a panel: the bytes sent are counted and its state can be
// queried. A device such as spidev0.2, with no panel wired, is refused with an exception instead.
TEST_F(BoardPanels, APanelOnlyOnTheSecondDeviceLeavesSpidev00Bare) {
  epd75::sim::reset(in_dir({epd75::sim::kSecondPanel}));
  EXPECT_EQ(epd75::sim::panels(), std::vector<epd75::sim::Wiring>{epd75::sim::kSecondPanel});
  const int chip = lgGpiochipOpen(0);
  const Link bare(epd75::sim::kFirstPanel, chip), second(epd75::sim::kSecondPanel, chip);
  bare.init();  // nothing answers
  second.init();
  EXPECT_FALSE(epd75::sim::panel_state().connected);
  EXPECT_TRUE(epd75::sim::panel_powered(kSecond));
  EXPECT_NE(epd75::sim::panel_summary().find("; no panel on the link: 25 bytes sent, nothing answered"),
            std::string::npos)
      << epd75::sim::panel_summary();
  EXPECT_THROW(epd75::sim::screen({0, 2}), std::invalid_argument);
}

TEST_F(BoardPanels, OptionsWithPanelsThatClashAreRefused) {
  EXPECT_THROW(epd75::sim::reset(in_dir({epd75::sim::kFirstPanel, epd75::sim::kFirstPanel})), std::invalid_argument);
  EXPECT_THROW(epd75::sim::reset(in_dir({epd75::sim::kFirstPanel, {0, 1, 17, 22, 23}})), std::invalid_argument);
  EXPECT_NO_THROW(epd75::sim::reset(in_dir({epd75::sim::kSecondPanel, epd75::sim::kFirstPanel})));
  EXPECT_EQ(epd75::sim::panels(), (std::vector<epd75::sim::Wiring>{epd75::sim::kFirstPanel, epd75::sim::kSecondPanel}))
      << "spidev0.0's first";
}

TEST_F(BoardPanels, ADefaultPanelNoProgramOpenedGivesWayToOneOnItsLines) {
  // One panel, on CE1 with the usual lines: the default panel on spidev0.0 had them.
  const epd75::sim::Wiring ce1{0, 1, 17, 25, 24};
  epd75::sim::reset(in_dir());
  epd75::sim::attach_panel(ce1);
  EXPECT_EQ(epd75::sim::panels(), (std::vector<epd75::sim::Wiring>{ce1})) << "spidev0.0 has no panel now";
  const Link only(ce1, lgGpiochipOpen(0));
  only.init();
  EXPECT_TRUE(epd75::sim::panel_powered(kSecond));

  // A default panel in use keeps its lines.
  epd75::sim::reset(in_dir());
  // Building the Link opens spidev0.0, and from then on its panel counts as in use, so the same
  // attach_panel call that worked above must throw.
  const Link first(epd75::sim::kFirstPanel, lgGpiochipOpen(0));
  EXPECT_THROW(epd75::sim::attach_panel(ce1), std::invalid_argument);
}

TEST_F(BoardPanels, AttachPanelWiresBeforeTheDeviceOpensAndRefusesClashes) {
  epd75::sim::reset(in_dir({epd75::sim::kFirstPanel}));
  const int chip = lgGpiochipOpen(0);
  // The failed open does not count as opening the device: a panel can still be wired to spidev1.0
  // further down.
  EXPECT_EQ(lgSpiOpen(1, 0, 8000000, 0), LG_SPI_OPEN_FAILED) << "no panel on spidev1.0 yet";

  struct Refused {
    epd75::sim::Wiring wiring;
    const char* message;
  };
  // A wiring lists device, channel, reset, data/command and busy. Each entry breaks one rule: a
  // line shared with another panel, a line used twice, a line just past the last one (53), and a
  // negative device.
  const Refused refused[] = {
      {{1, 0, 5, 25, 6},
       "epd75::sim::attach_panel: spidev1.0: data/command line 25 is already the data/command line of "
       "the panel on spidev0.0"},
      {{1, 0, 5, 6, 5}, "epd75::sim::attach_panel: spidev1.0: reset and busy are both line 5"},
      {{1, 0, 5, 6, 54}, "epd75::sim::attach_panel: spidev1.0: busy line 54 is not a line of the GPIO chip (0-53)"},
      {{-1, 0, 5, 6, 7}, "epd75::sim::attach_panel: SPI device -1.0: device and channel are numbers from 0"},
  };
  for (const Refused& r : refused) {
    try {
      epd75::sim::attach_panel(r.wiring);
      // Reached only when attach_panel did not throw. The try block is written out because the
      // exact message is checked, not just the exception's type.
      ADD_FAILURE() << r.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }

  // Wired, then wired anew before the device opens: the last wiring counts.
  epd75::sim::attach_panel({1, 0, 5, 6, 7});
  epd75::sim::attach_panel({1, 0, 12, 13, 16});
  EXPECT_EQ(epd75::sim::panels(), (std::vector<epd75::sim::Wiring>{epd75::sim::kFirstPanel, {1, 0, 12, 13, 16}}));
  const Link third({1, 0, 12, 13, 16}, chip);
  EXPECT_GE(third.spi, 0);
  third.init();
  EXPECT_TRUE(epd75::sim::panel_powered({1, 0}));
  // The chip was opened before this panel was attached, so the event is older than the panel.
  EXPECT_TRUE(has_line_ending(epd75::sim::panel_trace({1, 0}), " OPEN gpiochip 0 0"))
      << "a panel attached later has the board's events from the start";
  // Nothing here calls write_outputs: the report is there from the run itself.
  EXPECT_TRUE(fs::exists(dir_ / "spidev1.0/report.html"));

  // Once open: the same wiring again is nothing new, another one is refused.
  EXPECT_NO_THROW(epd75::sim::attach_panel({1, 0, 12, 13, 16}));
  try {
    epd75::sim::attach_panel({1, 0, 12, 13, 20});
    ADD_FAILURE() << "rewired after its device was opened";
  } catch (const std::logic_error& e) {
    // std::invalid_argument is a std::logic_error too, so the catch alone would accept a clash of
    // lines. The message tells the cases apart, and it names the wiring in force (busy 16), not
    // the refused one (busy 20).
    EXPECT_STREQ(
        e.what(),
        "epd75::sim::attach_panel: spidev1.0 was opened already with reset 12, data/command 13, busy 16; a panel "
        "is wired before its device is opened");
  }
}

// An earlier run's device folders would mix with this run's: their frames
// and run files go; other files stay; a symlink in a folder's place is
// replaced, never written through.
TEST_F(BoardPanels, AnEarlierRunsDeviceFoldersAreClearedAndNeverFollowed) {
  // Neither spidev0.1 nor spidev0.2 has a panel in the run below, yet both are cleared. notes.txt
  // is not a run's file, and it is what keeps the folder spidev0.1 in being.
  fs::create_directories(dir_ / "spidev0.1/frames");
  fs::create_directories(dir_ / "spidev0.2/frames");
  fs::create_directories(dir_ / "elsewhere");
  for (const char* name : {"spidev0.1/frames/001-full.png", "spidev0.1/report.html", "spidev0.1/trace.txt",
                           "spidev0.1/notes.txt", "spidev0.2/frames/004-partial.png", "spidev0.2/screen.png"})
    std::ofstream(dir_ / name) << "old";
  // The link stands where this run's own folder for spidev1.0 has to go.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "spidev1.0");
  epd75::sim::reset(in_dir({epd75::sim::kFirstPanel, {1, 0, 5, 6, 7}}));
  EXPECT_FALSE(fs::exists(dir_ / "spidev0.1/frames/001-full.png"));
  EXPECT_FALSE(fs::exists(dir_ / "spidev0.1/report.html"));
  EXPECT_TRUE(fs::exists(dir_ / "spidev0.1/notes.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "spidev0.2")) << "nothing else was in it";

  const int chip = lgGpiochipOpen(0);
  // Opening the device makes its folder, so this is the moment when files could land in the link's
  // target.
  const Link third({1, 0, 5, 6, 7}, chip);
  EXPECT_FALSE(fs::is_symlink(dir_ / "spidev1.0"));
  EXPECT_TRUE(fs::exists(dir_ / "spidev1.0/trace.txt"));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// The lines of each panel are its own on either chip; bytes on one link
// never reach the other panel.
TEST_F(BoardPanels, EachLinkReachesOnlyItsOwnPanel) {
  epd75::sim::reset();
  // The other tests open gpiochip 0. The panels' line numbers are the same on this chip.
  const int chip = lgGpiochipOpen(4);
  const Link second(epd75::sim::kSecondPanel, chip);
  // Power on makes the panel busy, and there is no wait after it, so the checks below see it still
  // at work.
  second.reset_pulse().cmd(0x04);
  EXPECT_TRUE(epd75::sim::panel_busy(kSecond));
  // The busy line is low while a panel works: 0 here for the second panel, and 1 below for the
  // first, which is idle.
  EXPECT_EQ(lgGpioRead(chip, epd75::sim::kSecondPanel.busy), 0);
  EXPECT_FALSE(epd75::sim::panel_busy());
  EXPECT_EQ(lgGpioRead(chip, epd75::sim::kFirstPanel.busy), 1);
}

}  // namespace

// The panel on the virtual board, in this process: what the screen shows
// after each operation, the link calls of a frame, and the errors under the
// board's faults, all without a word on standard output.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "epd75/panel.h"
#include "sim/board.h"
#include "sim/sim.h"
#include "tests/support/lgpio_calls.h"

using epd75::Color;
using epd75::Frame;
using epd75::Mode;
using epd75::Panel;
using Kind = epd75::Status::Kind;
using epd75::Window;

namespace {

// Brings the driver's colour into the simulator's own enum so that the two can be compared
// directly; whatever is neither black nor red counts as white.
epd75::sim::Colour screen_colour(Color c) {
  return c == Color::black ? epd75::sim::Colour::black
         : c == Color::red ? epd75::sim::Colour::red
                           : epd75::sim::Colour::white;
}

// A frame with all three colours in it: stripes of black and red on white.
Frame test_frame() {
  Frame frame;
  frame.draw_rectangle(10, 10, 300, 200, Color::black, true);
  frame.draw_circle(400, 240, 100, Color::red, true);
  frame.draw_text(20, 300, "epd75", Font24, Color::red, Color::black);
  frame.draw_line(0, 479, 799, 0, Color::black, 3);
  return frame;
}

// A Panel configuration on `wiring`.
epd75::PanelConfig on(const epd75::driver::Wiring& wiring) {
  // Everything but the wiring keeps its default, so a test that needs other care settings or a
  // border sets them on the returned copy.
  epd75::PanelConfig config;
  config.wiring = wiring;
  return config;
}

// Pixels where the screen differs from `expected` (a function of x and y).
template <typename Expected>
int differences(Expected expected) {
  // Compares all 800 x 480 = 384,000 pixels and counts the mismatches instead of stopping at the
  // first, so a failure shows whether a few pixels or a whole area is wrong. Tests expect 0.
  int count = 0;
  for (int y = 0; y < epd75::kHeight; ++y) {
    for (int x = 0; x < epd75::kWidth; ++x) count += epd75::sim::pixel(x, y) != screen_colour(expected(x, y));
  }
  return count;
}

// The virtual board lives in this process and outlasts a Panel, so each test calls fresh_board()
// before its first Panel, and tests that loop over independent cases call it again for each one.
// Refreshes, trace and violations are then those of that case alone.
class PanelTest : public ::testing::Test {
 protected:
  // GoogleTest allows one stdout capturer at a time. TearDown() ends the capture even after a
  // failed ASSERT in the test body, so the next SetUp() can start its own.
  void SetUp() override { ::testing::internal::CaptureStdout(); }
  void TearDown() override { EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the panel printed"; }
  static void fresh_board(const std::string& faults = "") {
    epd75::sim::Options options;
    options.faults = faults;
    epd75::sim::reset(options);
  }
};

TEST_F(PanelTest, ShowsAFrameInEitherConfiguration) {
  fresh_board();
  const Frame frame = test_frame();
  // Without red in the frame, the fast check below would expect the same picture as the full one
  // and could not show that red turns white.
  ASSERT_TRUE(frame.has_red());
  {
    epd75::PanelConfig awake;
    // With the sleep after each refresh off, the panel is still awake when the scope ends, so the
    // sleep seen after the block can only come from the destructor.
    awake.care.sleep_after_refresh = false;
    Panel panel(awake);
    ASSERT_TRUE(panel.open()) << "open";
    EXPECT_EQ(panel.board_message(), "open pi gpiochip");
    const epd75::Status full = panel.show(frame);
    ASSERT_TRUE(full) << full.message;
    EXPECT_EQ(differences([&](int x, int y) { return frame.pixel(x, y); }), 0);

    ASSERT_TRUE(panel.show(frame, Mode::fast));
    // The fast configuration has no red: the frame's red pixels are expected as white, the black
    // and white ones unchanged.
    EXPECT_EQ(differences([&](int x, int y) {
                const Color c = frame.pixel(x, y);
                return c == Color::red ? Color::white : c;
              }),
              0);
    ASSERT_EQ(epd75::sim::refreshes().size(), 2u);
    EXPECT_EQ(epd75::sim::refreshes()[0].kind, "full");
    EXPECT_EQ(epd75::sim::refreshes()[1].kind, "fast");
    EXPECT_FALSE(epd75::sim::panel_asleep());
  }
  // The panel went out of scope awake: it was put to sleep.
  EXPECT_TRUE(epd75::sim::panel_asleep());
  // The streamed text is evaluated only when the expectation fails, so front() is not reached on
  // an empty list.
  EXPECT_TRUE(epd75::sim::violations().empty()) << epd75::sim::violations().front().text;
}

// The time of a trace line, in seconds.
double time_of(const std::string& line) { return std::stod(line.substr(0, line.find(' '))); }

// Reads the simulator's trace from the last image load on: count_line() tallies the lgpio calls,
// while the first WAIT line gives the figures of the refresh wait, to compare with the pauses the
// driver should make.
TEST_F(PanelTest, AFullFrameTakesFewLinkCallsAndTheWaitSleepsLongerAsItGoes) {
  fresh_board();
  epd75::PanelConfig awake;  // the refresh alone, without the deep sleep after it
  awake.care.sleep_after_refresh = false;
  Panel panel(awake);
  ASSERT_TRUE(panel.open());
  ASSERT_TRUE(panel.show(Frame(Color::red)));
  const std::vector<std::string> trace = epd75::sim::trace();
  std::size_t load = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    // No break here: a later match overwrites an earlier one, so the count starts at the last such
    // command and leaves out the traffic of open(). A result of 0 means that none was found, which
    // the ASSERT below catches.
    if (trace[i].find(" CMD 0x10 ") != std::string::npos) load = i;
  }
  ASSERT_GT(load, 0u);
  LgpioCalls calls;
  bool waiting = false;
  std::vector<std::string> pauses;  // the sleeps of the refresh wait: the settle, then the WAIT line's
  std::vector<std::string> wait;    // WAIT <line> <level> <reads> <sleeps> <asleep> <waited> <then>
  double last_read = 0, refreshed = 0;
  for (std::size_t i = load; i < trace.size(); ++i) {
    count_line(trace[i], calls);
    // The three tests from here on keep their order: the flag is set and the REFRESH time noted
    // before the `continue`, so neither is lost on lines that come ahead of the wait.
    if (trace[i].find(" CMD 0x12 ") != std::string::npos) waiting = true;
    if (trace[i].find(" REFRESH ") != std::string::npos) refreshed = time_of(trace[i]);
    if (!waiting) continue;
    // " SLEEP " is 7 characters long, so what is kept is the duration alone, such as "0.001000".
    if (trace[i].find(" SLEEP ") != std::string::npos) pauses.push_back(trace[i].substr(trace[i].find(" SLEEP ") + 7));
    // Only the first WAIT after the refresh command is taken. Starting one character on skips the
    // blank, so word 0 is "WAIT", word 3 the reads, word 4 the sleeps and word 6 the time waited:
    // 8 words in all.
    if (trace[i].find(" WAIT ") != std::string::npos && wait.empty()) {
      std::istringstream words(trace[i].substr(trace[i].find(" WAIT ") + 1));
      for (std::string word; words >> word;) wait.push_back(word);
      // A WAIT line is stamped with the start of the wait, so its time plus the time waited is the
      // moment of the last read.
      last_read = time_of(trace[i]) + std::stod(wait.at(6));
    }
  }
  EXPECT_LE(calls.link(), 40u);
  EXPECT_EQ(calls.link_bytes, 2u * EPD_PLANE_BYTES + 3u);
  // After the 1 ms settle, one wait: pauses of 1, 2, 4 ... 256 ms up to three
  // quarters of the 17.1 s refresh, then 16 ms to its end, each pause
  // followed by one read: about 320 reads where 16 ms throughout takes 1,070.
  EXPECT_EQ(pauses, std::vector<std::string>{"0.001000"});
  ASSERT_EQ(wait.size(), 8u);
  EXPECT_EQ(wait[1], "24");
  EXPECT_EQ(wait[2], "0");
  // Worked out: 1 + 2 + ... + 256 ms is 9 pauses and 0.511 s; from there to 12.8 s (three quarters
  // of 17.1 s) takes about 48 pauses of 256 ms; the last 4.3 s take about 267 of 16 ms. Together
  // that is some 324, inside the range of 300 to 350.
  const long sleeps = std::stol(wait[4]);
  EXPECT_GE(sleeps, 300);
  EXPECT_LE(sleeps, 350);
  EXPECT_EQ(std::stol(wait[3]), sleeps) << "a read after each pause";
  // Time waited less time asleep must equal the cost of one poll per pause; more would mean that
  // the wait kept the processor busy between its reads.
  EXPECT_NEAR(std::stod(wait[6]) - std::stod(wait[5]), static_cast<double>(sleeps) * epd75::sim::kPollCostNs * 1e-9,
              1e-6)
      << "the wait spent asleep but for its reads";
  EXPECT_EQ(wait[7], "1");
  // The panel's release is noticed within 20 ms.
  EXPECT_GT(last_read, refreshed);
  // The last pauses are 16 ms long, so the end of the refresh can go unnoticed for one pause and a
  // read at the most. Pauses still at 256 ms here would break the limit.
  EXPECT_LT(last_read - refreshed, 0.020);
}

TEST_F(PanelTest, WindowIsRoundedToWholeBanksAndTheRestOfTheScreenStays) {
  fresh_board();
  Panel panel;
  ASSERT_TRUE(panel.open());
  ASSERT_TRUE(panel.clear(Color::red));
  const Frame frame = test_frame();
  Window refreshed;
  // Columns 203 to 212 touch the banks of 8 that start at 200 and 208, so the refresh covers 200
  // to 215: x 200, width 16. Rows need no such rounding and stay 150 to 209.
  const epd75::Status status = panel.show_window(frame, {203, 150, 10, 60}, &refreshed);
  ASSERT_TRUE(status) << status.message;
  EXPECT_EQ(refreshed, (Window{200, 150, 16, 60}));
  ASSERT_EQ(epd75::sim::refreshes().size(), 2u);
  const epd75::sim::Refresh& partial = epd75::sim::refreshes().back();
  EXPECT_EQ(partial.kind, "partial");
  // The simulator's x1 and y1 are inclusive: 200 + 16 - 1 = 215 and 150 + 60 - 1 = 209.
  EXPECT_EQ((std::vector<int>{partial.x0, partial.y0, partial.x1, partial.y1}), (std::vector<int>{200, 150, 215, 209}));
  // Inside the banks the frame in black and white (red as white); outside, the red clear.
  EXPECT_EQ(differences([&](int x, int y) {
              if (x < 200 || x >= 216 || y < 150 || y >= 210) return Color::red;
              return frame.pixel(x, y) == Color::black ? Color::black : Color::white;
            }),
            0);
  EXPECT_TRUE(epd75::sim::warnings().empty()) << epd75::sim::warnings().front().text;
}

TEST_F(PanelTest, AWindowOfOneRowTakesTwoAsTheControllerNeeds) {
  struct Case {
    epd75::Window asked, refreshed;
  };
  // Row 100 grows downwards to rows 100 and 101. Row 479 is the last of the panel, so there the
  // window grows upwards to 478 and 479. Columns 3 and 4 also widen to their bank, 0 to 7.
  for (const Case& c : {Case{{16, 100, 8, 1}, {16, 100, 8, 2}}, Case{{3, 479, 2, 1}, {0, 478, 8, 2}}}) {
    fresh_board();
    epd75::PanelConfig config;
    config.care.min_interval_s = 0;
    Panel panel(config);
    ASSERT_TRUE(panel.open());
    epd75::Window refreshed;
    const epd75::Status status = panel.show_window(Frame(Color::black), c.asked, &refreshed);
    ASSERT_TRUE(status) << status.message;
    EXPECT_EQ(refreshed, c.refreshed);
    EXPECT_TRUE(epd75::sim::violations().empty()) << epd75::sim::violations().front().text;
    const epd75::sim::Refresh& r = epd75::sim::refreshes().back();
    EXPECT_EQ(r.y1 - r.y0 + 1, 2);
  }
}

TEST_F(PanelTest, BadWindowsAndAClosedPanelAreErrorsThatSendNothing) {
  fresh_board();
  Panel panel;
  const Frame frame;
  const epd75::Status closed = panel.show(frame);
  EXPECT_EQ(closed.message, "the panel is not open: call open() first");
  EXPECT_EQ(closed.kind, Kind::closed);
  ASSERT_TRUE(panel.open());
  // Counted after open(), whose own calls are in the trace; the same count at the end proves that
  // a bad window is refused before anything reaches the board.
  const std::size_t lines = epd75::sim::trace().size();
  // One rule broken by each: a negative x, a width of zero, a right edge at 792 + 16 = 808 past
  // 800, and a lower edge at 470 + 20 = 490 past 480.
  for (const Window w : {Window{-8, 0, 16, 16}, Window{0, 0, 0, 16}, Window{792, 0, 16, 16}, Window{0, 470, 8, 20}}) {
    const epd75::Status status = panel.show_window(frame, w);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.kind, Kind::bad_argument);
    EXPECT_NE(status.message.find("is not a rectangle inside the 800 x 480 panel"), std::string::npos)
        << status.message;
  }
  EXPECT_EQ(epd75::sim::trace().size(), lines);
}

// The trace lines from the first that starts with `first` on, times left out.
std::vector<std::string> trace_from(const std::string& first) {
  std::vector<std::string> lines;
  for (const std::string& line : epd75::sim::trace()) {
    const std::string event = line.substr(line.find(' ') + 1);
    // Lines are skipped only while nothing has been kept. After the first match every line goes
    // in, whatever it starts with, so a comparison with the result also proves that nothing
    // followed the expected events.
    if (lines.empty() && event.rfind(first, 0) != 0) continue;
    lines.push_back(event);
  }
  return lines;
}

TEST_F(PanelTest, AClosedOrDestroyedPanelGivesTheBoardBackToTheNext) {
  fresh_board();
  {
    Panel first;
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(first.show(Frame(Color::red)));
  }
  EXPECT_TRUE(epd75::sim::panel_asleep());
  EXPECT_EQ(trace_from("SPICLOSE"),
            (std::vector<std::string>{"SPICLOSE 1 0", "FREE 17 0", "FREE 25 0", "FREE 24 0", "CLOSE gpiochip 0 0"}))
      << "the lines freed, the link and the chip closed";
  // The board is not reset between the two Panels: the second can claim its lines and the link
  // only because the first gave them back.
  Panel second;
  const epd75::Status opened = second.open();
  ASSERT_TRUE(opened) << opened.message;
  ASSERT_TRUE(second.show(Frame(Color::black)));
  EXPECT_TRUE(second.close());
  EXPECT_FALSE(second.is_open());
  EXPECT_TRUE(epd75::sim::panel_asleep());
  EXPECT_EQ(second.show(Frame()).message, "the panel is not open: call open() first");
  ASSERT_TRUE(second.open());  // a closed Panel opens again
  ASSERT_TRUE(second.show(Frame()));
  // Red, black and the one after reopening; the show() refused on the closed panel added none.
  EXPECT_EQ(epd75::sim::refreshes().size(), 3u);
}

TEST_F(PanelTest, AFailedOpenGivesBackWhatItTook) {
  // Reset once, outside the loop, so that a line or handle left behind by the first attempt would
  // still be held when the second one opens.
  fresh_board("no-spi");
  for (int attempt = 0; attempt < 2; ++attempt) {
    Panel panel;
    // The second attempt meets the same fault, not lines still claimed by the first.
    EXPECT_NE(panel.open().message.find("cannot open the SPI link"), std::string::npos) << attempt;
  }
}

// `opens` decides which call has to report the fault: open() itself when false, the first show()
// after a successful open() when true.
struct FaultCase {
  const char* faults;
  bool opens;
  Kind kind;
  std::string message;  // a part of the error's message
};

TEST_F(PanelTest, BoardFaultsComeBackAsErrorsNamingTheCauseAndLgpiosText) {
  const std::vector<FaultCase> cases = {
      {"no-gpiochip", false, Kind::no_gpio_chip,
       "cannot open the GPIO chip (gpiochip0 open failed): can not open gpiochip (lgpio error -78)"},
      {"no-spi", false, Kind::no_spi,
       "cannot open the SPI link (/dev/spidev0.0): can not open SPI device (lgpio error -28)"},
      {"busy-stuck", true, Kind::busy_timeout, "EPD busy line (GPIO 24) stayed low for 60 s: the panel did not answer"},
      {"no-panel", true, Kind::no_panel, "the panel never went busy"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.faults);
    fresh_board(c.faults);
    Panel panel;
    const epd75::Status opened = panel.open();
    EXPECT_EQ(static_cast<bool>(opened), c.opens) << opened.message;
    EXPECT_EQ(panel.is_open(), c.opens);
    const epd75::Status status = c.opens ? panel.show(Frame()) : opened;
    EXPECT_FALSE(status);
    EXPECT_EQ(status.kind, c.kind) << epd75::kind_name(status.kind);
    EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
    // A stuck panel gives up after 60 s of board time, well before anything else ends the run.
    EXPECT_LT(epd75::sim::now(), 65.0);
  }
}

TEST_F(PanelTest, ALineAnotherProgramHoldsIsLineBusyAndOtherBadLinesAreRefused) {
  fresh_board();
  // A second chip handle, taken straight through lgpio, plays the other program: the claim belongs
  // to that handle, so the Panel's own claim of the busy line fails.
  const int other = lgGpiochipOpen(0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(lgGpioClaimOutput(other, 0, EPD_BUSY_PIN, 0), LG_OKAY);
  Panel held;
  const epd75::Status busy = held.open();
  EXPECT_EQ(busy.kind, Kind::line_busy) << busy.message;
  EXPECT_NE(busy.message.find("another program holds the line"), std::string::npos) << busy.message;
  ASSERT_EQ(lgGpioFree(other, EPD_BUSY_PIN), LG_OKAY);
  // A line the chip does not have.
  epd75::driver::Wiring beyond;
  beyond.busy_pin = 99;
  Panel missing(on(beyond));
  const epd75::Status refused = missing.open();
  EXPECT_EQ(refused.kind, Kind::line_refused) << refused.message;
  // A wiring no board can have is the caller's mistake.
  epd75::driver::Wiring shared;
  // Two roles on one line are refused for the wiring itself, hence bad_argument and not one of the
  // kinds for a line.
  shared.busy_pin = shared.dc_pin;
  Panel wrong(on(shared));
  EXPECT_EQ(wrong.open().kind, Kind::bad_argument);
  lgGpiochipClose(other);
}

TEST_F(PanelTest, ProgressRunsFromZeroToOneThroughEachRefresh) {
  fresh_board();
  Panel panel;
  std::vector<double> seen;
  panel.set_progress([&](double f) { seen.push_back(f); });
  ASSERT_TRUE(panel.open());
  ASSERT_TRUE(panel.show(Frame()));
  // The count shows that progress is reported all through the wait and not just at its two ends;
  // the sort check below lets a value repeat but not fall.
  ASSERT_GE(seen.size(), 50u);
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_EQ(seen.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  seen.clear();
  ASSERT_TRUE(panel.sleep());
  EXPECT_TRUE(seen.empty());  // no refresh, no progress
  EXPECT_TRUE(epd75::sim::panel_asleep());
}

TEST_F(PanelTest, AnOperationStartedFromTheProgressCallbackIsRefusedAsBusy) {
  fresh_board();
  Panel panel;
  ASSERT_TRUE(panel.open());
  std::vector<std::string> nested;
  std::vector<Kind> kinds;
  panel.set_progress([&](double fraction) {
    // Acts once, at the first call from half of the refresh on; after that `nested` is filled and
    // later calls return at once. The braced list runs show(), sleep() and close() in that order,
    // before the loop body stores any result.
    if (fraction < 0.5 || !nested.empty()) return;
    for (const epd75::Status& s : {panel.show(Frame(Color::black)), panel.sleep(), panel.close()}) {
      nested.push_back(s.message);
      kinds.push_back(s.kind);
    }
  });
  const epd75::Status outer = panel.show(Frame(Color::red));
  ASSERT_TRUE(outer) << outer.message;
  const std::string busy = "busy: an operation of this panel is under way (called from its progress callback?)";
  EXPECT_EQ(nested, (std::vector<std::string>{busy, busy, busy}));
  EXPECT_EQ(kinds, std::vector<Kind>(3, Kind::operation_under_way));
  // One refresh, and it is red: the black frame of the nested show() was neither drawn nor kept
  // for later.
  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  EXPECT_EQ(epd75::sim::pixel(0, 0), epd75::sim::Colour::red);
  EXPECT_TRUE(panel.is_open());
  EXPECT_TRUE(epd75::sim::violations().empty());
}

TEST_F(PanelTest, APanelOnTheWiringOfAnOpenOneIsRefusedBeforeItTouchesTheBoard) {
  fresh_board();
  Panel first;
  ASSERT_TRUE(first.open());
  const std::size_t lines = epd75::sim::trace().size();
  struct Case {
    const char* name;
    epd75::driver::Wiring wiring;
    std::string message;
  };
  epd75::driver::Wiring channel1;
  // Only the channel changes, so all three lines still clash with the first Panel's and the
  // message names one, GPIO 17. `shared_busy` then moves reset and data/command away, which leaves
  // the busy line, GPIO 24, as the only clash.
  channel1.spi_channel = 1;
  epd75::driver::Wiring shared_busy = channel1;
  shared_busy.reset_pin = 27;
  shared_busy.dc_pin = 22;
  const std::vector<Case> cases = {
      {"same wiring", {}, "another Panel of this program has /dev/spidev0.0 open"},
      {"a line of the first", shared_busy, "another Panel of this program (on /dev/spidev0.0) uses GPIO 24"},
      {"all its lines", channel1, "another Panel of this program (on /dev/spidev0.0) uses GPIO 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel second(on(c.wiring));
    const epd75::Status refused = second.open();
    EXPECT_EQ(refused.message, c.message);
    EXPECT_EQ(refused.kind, Kind::in_use);
  }
  // By now the refused Panels have been destroyed as well, so the unchanged count covers their
  // destructors too: a Panel that never opened leaves the board alone.
  EXPECT_EQ(epd75::sim::trace().size(), lines) << "a refused Panel called lgpio";
  // On a wiring of its own, the second opens beside the first.
  epd75::driver::Wiring own = channel1;
  own.reset_pin = 27;
  own.dc_pin = 22;
  own.busy_pin = 23;
  Panel second(on(own));
  const epd75::Status opened = second.open();
  EXPECT_TRUE(opened) << opened.message;
  EXPECT_TRUE(first.is_open());
}

TEST_F(PanelTest, TwoPanelsOnTheVirtualBoardEachShowTheirOwnFrames) {
  fresh_board();
  epd75::driver::Wiring second_wiring;  // the board's second default wiring: CE1 with lines 27, 22, 23
  second_wiring.spi_channel = 1;
  second_wiring.reset_pin = 27;
  second_wiring.dc_pin = 22;
  second_wiring.busy_pin = 23;
  epd75::PanelConfig first_config, second_config = on(second_wiring);
  first_config.care.state_file = second_config.care.state_file = std::filesystem::path();
  Panel first(first_config), second(second_config);
  ASSERT_TRUE(first.open());
  ASSERT_TRUE(second.open());
  const Frame left = test_frame();
  Frame right(Color::black);
  right.draw_circle(400, 240, 200, Color::red, true);
  ASSERT_TRUE(first.show(left));
  ASSERT_TRUE(second.show(right));
  // The window starts and ends on whole banks, so it is not widened and covers just x below 80 and
  // y below 40. `right` is black there, so the white patch shows that the partial refresh
  // happened.
  ASSERT_TRUE(second.show_window(Frame(), {0, 0, 80, 40}));
  // Simulator calls without a device read the first panel; this one selects the second, on channel
  // 1.
  const epd75::sim::SpiDevice ce1{0, 1};
  EXPECT_EQ(epd75::sim::refreshes().size(), 1u);
  ASSERT_EQ(epd75::sim::refreshes(ce1).size(), 2u);
  EXPECT_EQ(epd75::sim::refreshes(ce1).back().kind, "partial");
  int wrong = 0;
  for (int y = 0; y < epd75::kHeight; ++y) {
    for (int x = 0; x < epd75::kWidth; ++x) {
      wrong += epd75::sim::pixel(x, y) != screen_colour(left.pixel(x, y));
      const Color on_right = x < 80 && y < 40 ? Color::white : right.pixel(x, y);
      wrong += epd75::sim::pixel(x, y, ce1) != screen_colour(on_right);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(epd75::sim::violations().empty());
  EXPECT_TRUE(epd75::sim::violations(ce1).empty());
}

// The border changes with the next full refresh, the panel open all along.
TEST_F(PanelTest, SetBorderTakesEffectAtTheNextRefresh) {
  fresh_board();
  epd75::PanelConfig config;
  config.care.state_file = std::filesystem::path();
  Panel panel(config);
  ASSERT_TRUE(panel.open());
  std::vector<epd75::sim::Border> borders;
  // Unset comes first and last: the simulator reports white for it both times, so going back to
  // unset after black must not leave the black border in place.
  for (const std::optional<epd75::Border> border :
       {std::optional<epd75::Border>(), std::optional(epd75::Border::red), std::optional(epd75::Border::black),
        std::optional<epd75::Border>()}) {
    panel.set_border(border);
    ASSERT_TRUE(panel.show(Frame()));
    borders.push_back(epd75::sim::refreshes().back().config.border);
  }
  EXPECT_EQ(borders, (std::vector<epd75::sim::Border>{epd75::sim::Border::white, epd75::sim::Border::red,
                                                      epd75::sim::Border::black, epd75::sim::Border::white}));
  EXPECT_EQ(panel.config().border, std::nullopt);
}

}  // namespace

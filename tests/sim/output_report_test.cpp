// The report's parts: the timeline, the changed pixels of a refresh, a
// refresh's row (window outline, configuration), and the board's state
// events as the report sums them up.
#include <gtest/gtest.h>
#include <lgpio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "pngio/pngio.h"
#include "sim/lifetime.h"
#include "sim/pictures.h"
#include "sim/report.h"
#include "sim/sim.h"
#include "sim/timeline.h"
#include "tests/sim/board_drive.h"

namespace {

namespace fs = std::filesystem;
using epd75::sim::Colour;

// The end of a state that has not ended yet; totals and drawings cut it at the board's time.
constexpr double kForever = std::numeric_limits<double>::infinity();

// Moves on by one character after each hit. The tests use it to demand an exact number of
// elements, where a plain find would accept duplicates.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Builds a refresh without running a board. Fields not given here, the configuration among them,
// keep their defaults. The corners are inclusive, so 0, 0, 799, 479 is the whole screen.
epd75::sim::Refresh refresh(int index, const char* kind, double start, double end, int x0, int y0, int x1, int y1) {
  epd75::sim::Refresh r{};
  r.index = index;
  r.kind = kind;
  r.start = start;
  r.end = end;
  r.x0 = x0;
  r.y0 = y0;
  r.x1 = x1;
  r.y1 = y1;
  return r;
}

// Feeds the timeline by hand with closed, open, repeated and adjoining events, then checks the
// spans that come of them.
TEST(OutputTimeline, StateSpansAndTheirTotal) {
  epd75::sim::Timeline t;
  t.busy(1, 2.5);
  t.busy(3, kForever);
  t.power(0.5, true);
  t.power(0.7, true);  // already on
  t.power(3, false);
  t.asleep(4, true);
  t.pause(0, 1);
  t.pause(1, 2);  // continues the last one
  t.pause(5, 6);
  // The total is cut at 5 s: 1 to 2.5 gives 1.5, and the span that starts at 3 and has no end
  // gives 2.
  EXPECT_DOUBLE_EQ(t.busy_total(5), 1.5 + 2);
  // The repeated "on" at 0.7 neither opens a second span nor moves the start, so there is one
  // span, from 0.5 to 3.
  ASSERT_EQ(t.powered_spans().size(), 1u);
  EXPECT_EQ(t.powered_spans()[0].end, 3);
  EXPECT_EQ(t.asleep_spans()[0].end, kForever);
  // 0 to 1 and 1 to 2 touch and become one pause that ends at 2; 5 to 6 stays apart because of the
  // gap.
  ASSERT_EQ(t.pauses().size(), 2u);
  EXPECT_EQ(t.pauses()[0].end, 2);
}

// Draws one timeline with every kind of element and looks for the markup of each, since the links
// and titles carry the exact values.
TEST(OutputTimeline, BarsInOrderLinkedToTheirRowsBesideStatesAndMarks) {
  epd75::sim::Timeline t;
  t.busy(1, 2.5);
  t.power(0.5, true);
  t.power(3, false);
  t.asleep(4, true);
  t.pause(0, 1);
  const std::vector<epd75::sim::Refresh> refreshes = {refresh(1, "full", 1, 2.5, 0, 0, 799, 479),
                                                      refresh(2, "partial", 3, 4.5, 96, 40, 191, 143)};
  const std::vector<epd75::sim::Violation> violations = {{2, "byte 0x10 sent while busy"}};
  const std::vector<epd75::sim::Warning> warnings = {{3.5, "window <widened>"}};
  // The last value is the board's time. The deep sleep begun at 4 s has no end, so its title below
  // stops at 5.000 s.
  const std::string svg = epd75::sim::render_timeline({&t, refreshes, violations, warnings, 5});
  EXPECT_TRUE(svg.starts_with("<svg class=\"timeline\""));
  const auto first = svg.find("<a href=\"#refresh-1\"><rect class=\"bar full\" data-index=\"1\"");
  const auto second = svg.find("<a href=\"#refresh-2\"><rect class=\"bar partial\" data-index=\"2\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // The space after "bar" belongs to the search: it matches the bars, which carry their kind as a
  // second class, and not a class that merely begins with those letters.
  EXPECT_EQ(occurrences(svg, "class=\"bar "), 2u);
  // States and refreshes are given to three decimals, violations and warnings to six. The
  // warning's "<widened>" must come out escaped, since it stands inside markup.
  for (const char* title :
       {"busy line low 1.000–2.500 s", "power on 0.500–3.000 s", "deep sleep 4.000–5.000 s",
        "program sleeping 0.000–1.000 s", "2.000000 s: byte 0x10 sent while busy", "3.500000 s: window &lt;widened&gt;",
        "Refresh 2: partial, 3.000–4.500 s (1.500 s), window (96, 40) – (191, 143)"})
    EXPECT_NE(svg.find(title), std::string::npos) << title;
  EXPECT_EQ(occurrences(svg, "<path class=\"violation\""), 1u);
  EXPECT_EQ(occurrences(svg, "<path class=\"warning\""), 1u);
  EXPECT_EQ(svg.find("only sleeping"), std::string::npos) << "no idle tail to cut";
}

// A long idle tail is named, not drawn to scale.
TEST(OutputTimeline, LongIdleTailIsCutAndNamed) {
  epd75::sim::Timeline t;
  // The refresh ends at 18 s while the board runs to 620 s, which leaves 602 s with nothing to
  // draw.
  const std::vector<epd75::sim::Refresh> refreshes = {refresh(1, "full", 1, 18, 0, 0, 799, 479)};
  const std::string svg = epd75::sim::render_timeline({&t, refreshes, {}, {}, 620});
  EXPECT_NE(svg.find("then only sleeping until 620.000 s"), std::string::npos);
}

TEST(OutputPictures, ChangedPixelsAreCountedAndMarkedByTheirNewColour) {
  // The second vector is declared after the first and copies it, so both screens start white and
  // differ only where the next lines say so.
  std::vector<Colour> before(800 * 480, Colour::white), after = before;
  before[5] = Colour::black;  // 5: black to white
  after[10] = after[11] = after[12] = Colour::black;
  // The first two pixels of the last row, since index 800 * 479 starts row 479.
  after[800 * 479] = after[800 * 479 + 1] = Colour::red;
  after[20] = Colour::white;  // unchanged
  const epd75::sim::ScreenChanges c = epd75::sim::compare_screens(before, after);
  EXPECT_EQ(c.to_white, 1u);
  EXPECT_EQ(c.to_black, 3u);
  EXPECT_EQ(c.to_red, 2u);
  // The picture arrives as encoded PNG bytes and is decoded here, so the marks are checked as a
  // viewer would get them.
  const epd75::png::Rgba png = epd75::png::decode(c.png);
  ASSERT_EQ(png.width, 800);
  const auto rgb = [&](std::size_t i) {
    return epd75::png::Rgb{png.pixels[i * 4], png.pixels[i * 4 + 1], png.pixels[i * 4 + 2]};
  };
  EXPECT_EQ(rgb(5), epd75::sim::kChangedToWhite);
  EXPECT_EQ(rgb(10), epd75::sim::kChangedToBlack);
  EXPECT_EQ(rgb(800 * 479), epd75::sim::kChangedToRed);
  EXPECT_EQ(rgb(20), (epd75::png::Rgb{0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(epd75::sim::compare_screens(after, after).png.empty()) << "nothing changed, no picture";
}

// Renders two refreshes: the second with its settings filled in, the first with the defaults. Each
// row is searched on its own, so a text from one cannot satisfy a check meant for the other.
TEST(OutputReport, RowOutlinesAPartialWindowAndGivesTheConfiguration) {
  std::vector<epd75::sim::Refresh> refreshes = {refresh(1, "full", 1, 18, 0, 0, 799, 479),
                                                refresh(2, "partial", 20, 21.5, 200, 120, 399, 359)};
  refreshes[1].config.black_white = true;
  refreshes[1].config.ddx = 3;
  refreshes[1].config.rows_reversed = true;
  refreshes[1].config.hres = 800;
  refreshes[1].config.vres = 480;
  refreshes[1].config.forced_temperature = 90;
  refreshes[1].config.reset_time = 19.25;
  refreshes[1].config.soft_reset_time = 19.5;
  refreshes[1].config.hst = 32;
  refreshes[1].config.vst = 8;
  refreshes[1].config.scan_outside_window = false;
  refreshes[1].config.border = epd75::sim::Border::floating;
  refreshes[1].config.bdv = 2;
  std::vector<epd75::sim::FramePicture> pictures(2);
  // The three counts add up to the 2,004 expected in the row: 1 + 2000 + 3. The first refresh
  // keeps an empty picture.
  pictures[1] = {"data:image/png;base64,AAAA", "data:image/png;base64,BBBB", 1, 2000, 3};
  epd75::sim::ReportInput in;
  in.refreshes = refreshes;
  in.pictures = pictures;
  const std::string html = epd75::sim::render_report(in);
  const std::string row2 = html.substr(html.find("<tr id=\"refresh-2\""));
  EXPECT_EQ(occurrences(html, "class=\"window\""), 1u) << "the whole screen is not outlined";
  // The outline is a share of the 800 × 480 screen with inclusive corners: left 200 / 800 and top
  // 120 / 480 are 25 %, width (399 - 200 + 1) / 800 is 25 % and height 240 / 480 is 50 %.
  EXPECT_NE(row2.find("style=\"left:25.0000%;top:25.0000%;width:25.0000%;height:50.0000%\""), std::string::npos);
  EXPECT_NE(row2.find("<img class=\"changes\" alt=\"pixels changed by refresh 2\" src=\"data:image/png;base64,BBBB\">"),
            std::string::npos);
  EXPECT_NE(row2.find("<span class=\"changed-count\">2,004</span>"), std::string::npos);
  // Register values appear as bits or with their hexadecimal form: ddx 3 as 11, and 90 as 0x5A.
  for (const char* item :
       {"<li>black/white</li>", "<li>data polarity 11</li>", "<li>scan: rows reversed</li>",
        "<li>resolution 800 × 480</li>", "<li>forced temperature 90 (0x5A)</li>",
        "<li>set up after the reset at 19.250000 s</li>",
        "<li>and after the soft reset (RST_N = 0) at 19.500000 s</li>", "<li>gate/source start: source 32, gate 8</li>",
        "<li>gates scan only inside the window (PT_SCAN 0)</li>", "<li>border: floating (BDZ)</li>"})
    EXPECT_NE(row2.find(item), std::string::npos) << item;
  // Everything before the second row, so the absence checks below cover the first row and what
  // stands above it.
  const std::string row1 = html.substr(0, html.find("<tr id=\"refresh-2\""));
  for (const char* item :
       {"<li>black/white/red</li>", "<li>data polarity 01</li>", "<li>temperature from the sensor</li>",
        "<li>no reset pulse</li>", "<li>border: the border LUT (BDV 11)</li>"})
    EXPECT_NE(row1.find(item), std::string::npos) << item;
  for (const char* item : {"gate/source start", "soft reset", "PT_SCAN"})
    EXPECT_EQ(row1.find(item), std::string::npos) << item << ": not in a full refresh after a reset pulse only";
}

// Every swatch of the report's legends has a colour of its own; those of
// the timeline (whose shapes lie side by side) differ plainly.
TEST(OutputReport, LegendColoursAreAllDistinct) {
  const std::vector<epd75::sim::Refresh> refreshes = {refresh(1, "full", 1, 18, 0, 0, 799, 479)};
  epd75::sim::ReportInput in;
  in.refreshes = refreshes;
  const std::string html = epd75::sim::render_report(in);
  using Rgb = std::array<int, 3>;
  // Collects the colours of the swatches whose markup starts in the range from "from" up to, but
  // not including, "to". The six digits after the mark are read as three pairs, so "1098ad" gives
  // 16, 152, 173.
  const auto swatches = [&html](std::size_t from, std::size_t to) {
    std::vector<Rgb> colours;
    const std::string mark = "<i style=\"background:#";
    for (auto at = html.find(mark, from); at != std::string::npos && at < to; at = html.find(mark, at + 1)) {
      const std::string hex = html.substr(at + mark.size(), 6);
      colours.push_back({std::stoi(hex.substr(0, 2), nullptr, 16), std::stoi(hex.substr(2, 2), nullptr, 16),
                         std::stoi(hex.substr(4, 2), nullptr, 16)});
    }
    return colours;
  };
  const std::size_t timeline_legend = html.find("<p class=\"legend\">");
  ASSERT_NE(timeline_legend, std::string::npos);
  const std::size_t timeline_end = html.find("</p>", timeline_legend);
  const std::vector<Rgb> timeline = swatches(timeline_legend, timeline_end);
  // Covers the whole page, so the nine swatches of the timeline are in this list again, with the
  // three of the changed pixels.
  const std::vector<Rgb> all = swatches(0, html.size());
  ASSERT_EQ(timeline.size(), 9u) << "refresh kinds, busy, power, deep sleep, sleeping, violation, warning";
  ASSERT_EQ(all.size(), 12u) << "and the three marks of changed pixels";
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << "swatches " << i << " and " << j;
  for (std::size_t i = 0; i < timeline.size(); ++i)
    for (std::size_t j = i + 1; j < timeline.size(); ++j) {
      int apart = 0;
      // Two colours are as far apart as their most different channel: #1098ad and #f59f00 differ
      // by 229, 7 and 173, which makes 229.
      for (std::size_t k = 0; k < 3; ++k) apart = std::max(apart, std::abs(timeline[i][k] - timeline[j][k]));
      EXPECT_GE(apart, 32) << "timeline swatches " << i << " and " << j;
    }
  // Each shape of the timeline is drawn in its swatch's colour.
  EXPECT_NE(html.find(".power { fill: #1098ad; }"), std::string::npos);
  EXPECT_NE(html.find(".warning { fill: #f59f00; }"), std::string::npos);
}

// The panel's state events reach the report: the busy total, the warnings count.
class OutputBoardEvents : public testing::Test {
 protected:
  void SetUp() override {
    // The process id alone names the folder, without the test's name as in fixtures that several
    // tests share.
    dir_ = fs::temp_directory_path() / ("epd-output-events-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  // Replaces the board first and deletes its folder second, so the board in use never has its
  // folder taken away.
  void TearDown() override {
    epd75::sim::reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(OutputBoardEvents, BusyPowerAndSleepFromThePanelAreSummedUp) {
  epd75::sim::reset(board_drive::options("", dir_.string()));
  // The events are handed straight to the panel, with no commands sent, so their times can be
  // chosen freely. The panel belongs to the board just made and has to be fetched after the reset.
  epd75::sim::BoardPanel& board = *epd75::sim::current_board().panel_at({});
  board.on_power(0.5, true);
  board.on_busy(0.5, 0.633);
  board.on_busy(1, 18.1);
  board.on_power(18.2, false);
  board.on_sleep(18.3, true);
  board.on_warning(2, "a warning");
  // Takes the board's time to 20 s. That is where the open deep sleep is cut, and the sleep itself
  // is the single pause from 0 to 20 s in the report.
  lguSleep(20);
  epd75::sim::write_outputs();
  std::ifstream in(dir_ / "report.html");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string report = text.str();
  // 0.133 s and 17.1 s make 17.233 s, which is 86 % of 20 s after rounding.
  EXPECT_NE(report.find("<tr><th>Busy time</th><td>17.233 s (86 % of the board time)</td></tr>"), std::string::npos);
  EXPECT_NE(report.find("<tr><th>Warnings</th><td class=\"warn\">1</td></tr>"), std::string::npos);
  EXPECT_NE(report.find("power on 0.500–18.200 s"), std::string::npos);
  EXPECT_NE(report.find("deep sleep 18.300–20.000 s"), std::string::npos);
  EXPECT_NE(report.find("program sleeping 0.000–20.000 s"), std::string::npos);
}

}  // namespace

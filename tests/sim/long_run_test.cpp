// A run of months in little room: the board's lists keep their first and
// last entries and count the rest, the timeline merges its spans past a
// bound, the report lists the first and the last refreshes.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/kept.h"
#include "sim/report.h"
#include "sim/sim.h"
#include "sim/timeline.h"
#include "tests/sim/board_drive.h"

namespace {

// Each search starts one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa". The searched text must not be empty.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LongRunLists, KeptHoldsTheFirstAndTheLastAndCountsAll) {
  epd75::sim::Kept<int> kept(3, 4);
  for (int i = 1; i <= 5000; ++i) kept.push(i);
  const std::vector<int>& items = kept.items();
  EXPECT_EQ(kept.total(), 5000u);
  ASSERT_GE(items.size(), 3u + 4u);
  EXPECT_LE(items.size(), 3u + 2 * 4u);
  EXPECT_EQ(std::vector<int>(items.begin(), items.begin() + 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(std::vector<int>(items.end() - 4, items.end()), (std::vector<int>{4997, 4998, 4999, 5000}));
  for (std::size_t i = 4; i < items.size(); ++i) EXPECT_EQ(items[i], items[i - 1] + 1) << "the last ones in order";
  EXPECT_EQ(kept.left_out(), 5000u - items.size());

  epd75::sim::Ends<int> ends(2, 3);
  for (int i = 1; i <= 10; ++i) ends.push(i);
  EXPECT_EQ(ends.head(), (std::vector<int>{1, 2}));
  EXPECT_EQ(std::vector<int>(ends.tail().begin(), ends.tail().end()), (std::vector<int>{8, 9, 10}));
}

TEST(LongRunTimeline, SpansMergePastTheBoundAndTheBusyTotalStaysExact) {
  epd75::sim::Timeline t;
  double busy = 0;
  for (int i = 0; i < 10'000; ++i) {
    t.busy(i * 20.0, i * 20.0 + 17.1);
    busy += 17.1;
    t.pause(i * 20.0 + 17.1, i * 20.0 + 20);
  }
  EXPECT_LE(t.busy_spans().size(), epd75::sim::kMaxSpans);
  EXPECT_LE(t.pauses().size(), epd75::sim::kMaxSpans);
  EXPECT_EQ(t.busy_spans().front().start, 0);
  EXPECT_DOUBLE_EQ(t.busy_spans().back().end, 9999 * 20.0 + 17.1);
  EXPECT_NEAR(t.busy_total(200'000), busy, 1e-6);
  for (std::size_t i = 1; i < t.busy_spans().size(); ++i)
    EXPECT_LE(t.busy_spans()[i - 1].end, t.busy_spans()[i].start) << "in order, none overlapping";
}

// Refreshes of a powered panel, each waited for by one sleep and one read:
// thousands of them quickly, without files.
void refreshes(int n) {
  // The first refresh is started here, and the loop sends the command for the later ones alone, so
  // n refreshes take n commands.
  board_drive::command(0x12);
  for (int i = 0; i < n; ++i) {
    if (i > 0) board_drive::command(0x12);
    // A little longer than the 17.1 s a full refresh takes, so one read is enough to find the
    // panel idle.
    lguSleep(17.2);
    // A failed ASSERT leaves this helper but not the test that called it, which goes on to its own
    // checks.
    ASSERT_EQ(Lgpio_read_pin(board_drive::kBusy), 1);
  }
}

TEST(LongRunLists, TheBoardKeepsTheFirstAndTheLastRefreshesAndCountsThemAll) {
  epd75::sim::reset();
  board_drive::open_board();
  board_drive::init();
  constexpr int kRefreshes = 3100;
  refreshes(kRefreshes);
  const std::vector<epd75::sim::Refresh>& kept = epd75::sim::refreshes();
  EXPECT_EQ(epd75::sim::counts().refreshes, static_cast<std::uint64_t>(kRefreshes));
  ASSERT_LE(kept.size(), epd75::sim::kListFirst + 2 * epd75::sim::kListLast);
  ASSERT_GE(kept.size(), epd75::sim::kListFirst + epd75::sim::kListLast);
  EXPECT_EQ(kept.front().index, 1);
  EXPECT_EQ(kept[epd75::sim::kListFirst - 1].index, static_cast<int>(epd75::sim::kListFirst));
  EXPECT_GT(kept[epd75::sim::kListFirst].index, static_cast<int>(epd75::sim::kListFirst) + 1) << "the middle left out";
  EXPECT_EQ(kept.back().index, kRefreshes);
  EXPECT_NE(epd75::sim::summary().find("3100 refreshes, 0 violations"), std::string::npos) << epd75::sim::summary();
}

// The report of a long run: rows for the first and the last refreshes, one
// that names those left out, and the timeline's spans for them all.
TEST(LongRunReport, ListsTheFirstAndTheLastRefreshesAndNamesTheRest) {
  std::vector<epd75::sim::Refresh> rows;
  for (const int index : {1, 2, 199, 200}) {
    epd75::sim::Refresh r{};
    r.index = index;
    r.kind = "full";
    r.start = index * 20.0;
    r.end = r.start + 17.1;
    r.x1 = 799;
    r.y1 = 479;
    rows.push_back(r);
  }
  rows[2].frame = "frames/199-full.png";  // listed without its picture: its file linked
  epd75::sim::Timeline timeline;
  std::vector<epd75::sim::Refresh> kept;  // as the board keeps them: here all
  for (int i = 1; i <= 200; ++i) {
    epd75::sim::Refresh r{};
    r.index = i;
    r.kind = i % 2 == 0 ? "full" : "partial";
    r.start = i * 20.0;
    r.end = r.start + 17.1;
    timeline.refresh(r);
    kept.push_back(r);
  }
  epd75::sim::ReportInput in;
  in.refresh_count = 200;
  in.refreshes = rows;
  in.rows_split = 2;
  in.all_refreshes = kept;
  const std::vector<epd75::sim::FramePicture> pictures(rows.size());  // none encoded
  in.pictures = pictures;
  in.timeline = &timeline;
  in.board_time = 4100;
  const std::string html = epd75::sim::render_report(in);
  EXPECT_EQ(occurrences(html, "<tr id=\"refresh-"), 4u);
  const auto left_out = html.find("refreshes 3 to 198 (196: 98 partial, 98 full) are not listed");
  ASSERT_NE(left_out, std::string::npos);
  EXPECT_LT(html.find("<tr id=\"refresh-2\""), left_out);
  EXPECT_GT(html.find("<tr id=\"refresh-199\""), left_out);
  EXPECT_EQ(occurrences(html, "class=\"bar "), 4u) << "the listed refreshes linked to their rows";
  EXPECT_NE(html.find("<rect class=\"partial\""), std::string::npos) << "the unlisted ones on the refresh lane";
  EXPECT_NE(html.find("<tr><th>Refreshes</th><td>200</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"frames/199-full.png\">frames/199-full.png</a>"), std::string::npos);
  // Of refreshes the board no longer keeps, the kinds are said for those it does.
  in.all_refreshes = std::span(kept).subspan(100);
  EXPECT_NE(epd75::sim::render_report(in).find("(196: 49 partial, 49 full of those the board kept)"),
            std::string::npos);
}

}  // namespace

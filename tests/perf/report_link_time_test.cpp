// The report's per-refresh link time: the refresh's bytes on the wire at the
// SPI clock its link was opened with, 8 bits a byte, in milliseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sim/output.h"

namespace {

std::vector<epd75::sim::Refresh> refreshes_of(const std::vector<std::pair<std::uint64_t, int>>& bytes_and_bauds) {
  std::vector<epd75::sim::Refresh> refreshes;
  for (const auto& [bytes, baud] : bytes_and_bauds) {
    epd75::sim::Refresh r{};
    r.index = static_cast<int>(refreshes.size()) + 1;
    r.kind = "full";
    r.bytes = bytes;
    r.spi_baud = baud;
    refreshes.push_back(r);
  }
  return refreshes;
}

std::string cells(std::uint64_t bytes, const char* ms) {
  char text[128];
  std::snprintf(text, sizeof text, "<td class=\"num\">%llu</td><td class=\"num\">%s</td>",
                static_cast<unsigned long long>(bytes), ms);
  return text;
}

TEST(ReportLinkTime, OneCellPerRefreshBesideItsBytes) {
  struct Case {
    std::uint64_t bytes;
    const char* ms;  // bytes * 8 / 8e6 s
  };
  const std::vector<Case> cases = {{96002, "96.002"}, {0, "0.000"}, {3, "0.003"}, {24960, "24.960"}};
  std::vector<std::pair<std::uint64_t, int>> refreshes;
  refreshes.reserve(cases.size());
  for (const Case& c : cases) refreshes.emplace_back(c.bytes, 8'000'000);
  const std::vector<epd75::sim::Refresh> list = refreshes_of(refreshes);
  epd75::sim::ReportInput input;
  input.refreshes = list;
  const std::string html = epd75::sim::render_report(input);
  EXPECT_NE(html.find("Link time at 8 MHz (ms, wire only)</th>"), std::string::npos);
  for (const Case& c : cases) EXPECT_NE(html.find(cells(c.bytes, c.ms)), std::string::npos) << cells(c.bytes, c.ms);
}

// The clock is the one the link was opened with, whatever a driver's default.
TEST(ReportLinkTime, AtTheClockTheLinkWasOpenedWith) {
  struct Case {
    std::vector<std::pair<std::uint64_t, int>> refreshes;
    const char* head;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      {{{96002, 2'000'000}}, "Link time at 2 MHz (ms, wire only)</th>", {cells(96002, "384.008")}},
      {{{1000, 500'000}}, "Link time at 500 kHz (ms, wire only)</th>", {cells(1000, "16.000")}},
      // reopened at another clock: each refresh at its own, the head names none
      {{{1000, 8'000'000}, {1000, 4'000'000}},
       "Link time (ms, wire only)</th>",
       {cells(1000, "1.000"), cells(1000, "2.000")}},
      {{{1000, 0}}, "Link time (ms, wire only)</th>", {cells(1000, "\u2013")}},
  };
  for (const Case& c : cases) {
    const std::vector<epd75::sim::Refresh> list = refreshes_of(c.refreshes);
    epd75::sim::ReportInput input;
    input.refreshes = list;
    const std::string html = epd75::sim::render_report(input);
    EXPECT_NE(html.find(c.head), std::string::npos) << c.head;
    for (const std::string& cell : c.cells) EXPECT_NE(html.find(cell), std::string::npos) << cell;
  }
}

}  // namespace

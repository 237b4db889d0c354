// The report's per-refresh link time: the refresh's bytes on the wire at the
// link's 8 MHz SPI clock, 8 bits a byte, in milliseconds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/output.h"

namespace {

TEST(ReportLinkTime, OneCellPerRefreshBesideItsBytes) {
  struct Case {
    std::uint64_t bytes;
    double ms;  // bytes * 8 / 8e6 s
  };
  const std::vector<Case> cases = {{96002, 96.002}, {0, 0.0}, {3, 0.003}, {24960, 24.96}};
  std::vector<epd_sim::Refresh> refreshes;
  for (const Case& c : cases) {
    epd_sim::Refresh r{};
    r.index = static_cast<int>(refreshes.size()) + 1;
    r.kind = "full";
    r.bytes = c.bytes;
    refreshes.push_back(r);
  }
  epd_sim::ReportInput input;
  input.refreshes = refreshes;
  const std::string html = epd_sim::render_report(input);
  EXPECT_NE(html.find("Link time at 8 MHz (ms, wire only)</th>"), std::string::npos);
  for (const Case& c : cases) {
    char cells[128];
    std::snprintf(cells, sizeof cells, "<td class=\"num\">%llu</td><td class=\"num\">%.3f</td>",
                  static_cast<unsigned long long>(c.bytes), c.ms);
    EXPECT_NE(html.find(cells), std::string::npos) << cells;
  }
}

}  // namespace

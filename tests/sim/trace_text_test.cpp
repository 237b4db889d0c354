// The trace's texts for times and sleeps, as docs/trace.md gives them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sim/trace.h"

namespace {

// Digits past the microsecond are cut towards zero, not rounded: 999 ns gives 0.000000 and -1500
// ns gives -0.000001. The smallest int64 has no positive counterpart, so negating it before
// formatting would overflow.
TEST(TraceText, TimesInSecondsWithSixDecimals) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0.000000"},
      {999, "0.000000"},
      {1000, "0.000001"},
      {1'234'567'890, "1.234567"},
      {17'100'000'000, "17.100000"},
      {-1500, "-0.000001"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036.854775"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036.854775"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(epd75::sim::format_time(ns), text) << ns;
}

TEST(TraceText, EachSleepShowsItsOwnLength) {
  epd75::sim::Trace trace;
  // 0.0 and -0.0 compare equal, but their texts differ by the sign, so a check on the value alone
  // would not tell them apart.
  for (const double seconds : {0.001, 0.001, 0.0, -0.0, 0.25, 0.001}) {
    trace.line_write(0, 5, 1, 0);  // a line write between sleeps keeps them apart
    trace.sleep(0, seconds, false);
  }
  std::vector<std::string> sleeps;
  // Times and the GPIO lines are dropped, which leaves one text per sleep in call order.
  for (const std::string& line : trace.lines())
    if (line.find(" SLEEP ") != std::string::npos) sleeps.push_back(line.substr(line.find("SLEEP")));
  EXPECT_EQ(sleeps, (std::vector<std::string>{"SLEEP 0.001000", "SLEEP 0.001000", "SLEEP 0.000000", "SLEEP -0.000000",
                                              "SLEEP 0.250000", "SLEEP 0.001000"}));
}

}  // namespace

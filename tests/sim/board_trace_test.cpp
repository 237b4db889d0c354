// The board's trace, clock, faults and the refresh records it keeps.
#include <gtest/gtest.h>
#include <lgpio.h>
#include <zlib.h>

#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/sim/board_drive.h"

namespace {

using board_drive::options;

// Drives the simulated board through lgpio calls and checks what it records: trace lines, clock,
// violations and refreshes. The board is global state, so each test starts with reset(), which
// takes the faults and the clock mode as options. Trace tests send single bytes with cmd and dat;
// refresh tests use the board_drive helpers to open the board, initialise the panel and send a
// frame, in that order. Expected checksums come from zlib's crc32, so whole trace lines can be
// compared.
std::string crc_of(const std::vector<std::uint8_t>& bytes) {
  // Eight hexadecimal digits and the terminating null.
  char text[9];
  std::snprintf(text, sizeof text, "%08lX", crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
  return text;
}

void cmd(int chip, int spi, char c) {
  lgGpioWrite(chip, 25, 0);
  lgSpiWrite(spi, &c, 1);
}
void dat(int chip, int spi, char c) {
  lgGpioWrite(chip, 25, 1);
  lgSpiWrite(spi, &c, 1);
}

TEST(BoardTrace, ShortStreamFoldsIntoCommandsDataRunsAndReadRuns) {
  epd75::sim::reset();
  const int chip = lgGpiochipOpen(0);
  lgGpioClaimOutput(chip, 0, 25, 0);
  const int spi = lgSpiOpen(0, 0, 8000000, 0);
  cmd(chip, spi, 0x61);
  for (const int b : {0x03, 0x20, 0x01, 0xE0}) dat(chip, spi, static_cast<char>(b));
  // The fold keeps the time of its first read, 0.000000; the following entry is stamped 0.000300,
  // after all three.
  for (int i = 0; i < 3; ++i) lgGpioRead(chip, 24);  // 100 µs each
  lgGpioWrite(chip, 25, 1);                          // not followed by a byte
  lguSleep(0.5);
  cmd(chip, spi, 0x10);
  // Twenty bytes are more than the trace prints: it shows the first 16 and an ellipsis, while the
  // count and the checksum cover all 20.
  std::vector<std::uint8_t> run(20);
  std::iota(run.begin(), run.end(), std::uint8_t{0});
  for (const std::uint8_t b : run) dat(chip, spi, static_cast<char>(b));
  lgGpioWrite(chip, 17, 1);
  const char two[2] = {static_cast<char>(0xAB), static_cast<char>(0xCD)};
  lgSpiWrite(spi, two, 2);
  lgGpioRead(chip, 24);  // a pending fold shows as it stands

  const std::vector<std::string> expected = {
      "# epd-sim trace 2",
      "0.000000 OPEN gpiochip 0 0",
      "0.000000 CLAIM out 25 0 0 0",
      "0.000000 SPIOPEN 0 0 8000000 0 1",
      "0.000000 CMD 0x61 TRES",
      "0.000000 DATA 4 " + crc_of({0x03, 0x20, 0x01, 0xE0}) + " 03 20 01 E0",
      "0.000000 READ 24 1 3",
      "0.000300 GPIO 25 1",
      "0.000300 SLEEP 0.500000",
      "0.500300 CMD 0x10 DTM1",
      "0.500300 DATA 20 " + crc_of(run) + " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \u2026",
      "0.500300 GPIO 17 1",
      "0.500300 SPI 2 " + crc_of({0xAB, 0xCD}) + " AB CD",
      "0.500300 READ 24 1 1",
  };
  EXPECT_EQ(epd75::sim::trace(), expected);
  EXPECT_TRUE(epd75::sim::violations().empty());
}

TEST(BoardTrace, FailedCallsCarryTheirErrorCode) {
  epd75::sim::reset(options("no-spi"));
  const int chip = lgGpiochipOpen(0);
  const int spi = lgSpiOpen(0, 0, 8000000, 0);
  ASSERT_EQ(spi, LG_SPI_OPEN_FAILED);
  // The failed open returned -28, which is used as the handle here. The calls are still folded and
  // named in the trace, with -5 (bad handle) at the end.
  cmd(chip, spi, 0x04);
  dat(chip, spi, 0x01);
  dat(chip, spi, 0x02);
  lgGpioWrite(chip, 54, 1);
  // A failed read costs 100 µs as well, so the next entry is stamped 0.000100.
  lgGpioRead(-3, 24);
  // The bad handle is reported ahead of the null pointer, and "-" stands where the checksum and
  // bytes would be.
  lgSpiWrite(spi, nullptr, 5);
  const std::vector<std::string> expected = {
      "# epd-sim trace 2",
      "0.000000 OPEN gpiochip 0 0",
      "0.000000 SPIOPEN 0 0 8000000 0 -28",
      "0.000000 CMD 0x04 PON -5",
      "0.000000 DATA 2 " + crc_of({0x01, 0x02}) + " 01 02 -5",
      "0.000000 GPIO 54 1 -73",
      "0.000000 READ 24 -5 1",
      "0.000100 SPI 5 - -5",
  };
  EXPECT_EQ(epd75::sim::trace(), expected);
  EXPECT_FALSE(epd75::sim::panel_busy()) << "nothing reached the panel";
}

TEST(BoardClock, OnlySleepsAndLineReadsAdvanceTheVirtualClock) {
  epd75::sim::reset();
  EXPECT_EQ(epd75::sim::now(), 0.0);
  const int chip = lgGpiochipOpen(0);
  const int spi = lgSpiOpen(0, 0, 8000000, 0);
  // Two hundred calls, yet no time passes: a loop that polls neither the line nor sleeps would
  // stay at the same instant.
  for (int i = 0; i < 100; ++i) dat(chip, spi, 0);
  lgGpioClaimOutput(chip, 0, 5, 1);
  lguTimestamp();
  EXPECT_EQ(epd75::sim::now(), 0.0);
  lguSleep(1.25);
  EXPECT_DOUBLE_EQ(epd75::sim::now(), 1.25);
  for (int i = 0; i < 10; ++i) lgGpioRead(chip, 24);
  EXPECT_DOUBLE_EQ(epd75::sim::now(), 1.251);  // 10 reads at 100 µs
  // A negative sleep leaves the clock where it was; it can't run backwards.
  lguSleep(-1.0);
  EXPECT_DOUBLE_EQ(epd75::sim::now(), 1.251);
}

TEST(BoardClock, RealTimeSleepsTakeWallTime) {
  epd75::sim::Options o;
  o.realtime = true;
  epd75::sim::reset(o);
  lguSleep(0.02);
  // Just a lower bound, because the system may wake a sleeper late.
  EXPECT_GE(epd75::sim::now(), 0.02);
}

TEST(BoardRefresh, RecordsTheRefreshWithItsBytesAndTrace) {
  epd75::sim::reset();
  // This counter belongs to the drive helpers, not to the board, so it is zeroed by hand.
  board_drive::bytes_sent = 0;
  board_drive::open_board();
  board_drive::init();
  board_drive::frame();
  // Taken before deep_sleep, whose bytes come after the refresh and are not part of its record.
  const std::uint64_t sent = board_drive::bytes_sent;
  board_drive::deep_sleep();

  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  const epd75::sim::Refresh& r = epd75::sim::refreshes()[0];
  EXPECT_EQ(r.index, 1);
  EXPECT_EQ(r.kind, "full");
  // Both corners are inclusive: 0 to 799 by 0 to 479 is the full 800 by 480 panel.
  EXPECT_EQ((std::vector<int>{r.x0, r.y0, r.x1, r.y1}), (std::vector<int>{0, 0, 799, 479}));
  EXPECT_NEAR(r.end - r.start, 17.1, 1e-3);  // three-colour full refresh
  EXPECT_EQ(r.bytes, sent);
  EXPECT_EQ(r.frame, "");
  EXPECT_TRUE(r.violations.empty());
  EXPECT_TRUE(epd75::sim::panel_asleep());

  char line[96];
  // The line's time stamp is left out, since it depends on the waits before the refresh. The
  // closing "-" stands for the empty frame name.
  std::snprintf(line, sizeof line, " REFRESH full 0 0 799 479 %.6f -", r.end - r.start);
  int found = 0;
  for (const std::string& l : epd75::sim::trace()) found += l.ends_with(line);
  EXPECT_EQ(found, 1);

  EXPECT_EQ(epd75::sim::pixel(0, 0), epd75::sim::Colour::black);
  EXPECT_EQ(epd75::sim::pixel(799, 240), epd75::sim::Colour::white);
  // The red band is the last kRedRows rows, and these two checks sit on either side of its upper
  // edge: with 10 rows, 470 would be the first red row and 469 still white.
  EXPECT_EQ(epd75::sim::pixel(400, 479 - board_drive::kRedRows + 1), epd75::sim::Colour::red);
  EXPECT_EQ(epd75::sim::pixel(400, 479 - board_drive::kRedRows), epd75::sim::Colour::white);
  EXPECT_THROW(epd75::sim::pixel(800, 0), std::out_of_range);
}

TEST(BoardRefresh, ViolationsGoToTheTraceAndTheNextRefresh) {
  epd75::sim::reset();
  board_drive::open_board();
  board_drive::init();
  // The violation happens before the frame is sent, so it waits and is attached to the refresh
  // that follows.
  board_drive::data({0x00});  // one byte more than 0x60 takes
  board_drive::frame();
  ASSERT_EQ(epd75::sim::violations().size(), 1u);
  const std::string text = epd75::sim::violations()[0].text;
  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  EXPECT_EQ(epd75::sim::refreshes()[0].violations, std::vector<std::string>{text});
  int found = 0;
  for (const std::string& l : epd75::sim::trace()) found += l.ends_with(" VIOLATION " + text);
  EXPECT_EQ(found, 1);
  EXPECT_NE(epd75::sim::summary().find("1 refresh, 1 violation,"), std::string::npos) << epd75::sim::summary();
}

TEST(BoardFaults, NoPanelLeavesBusyHighAndIsNamedInTheSummary) {
  epd75::sim::reset(options("no-panel"));
  board_drive::bytes_sent = 0;
  board_drive::open_board();
  board_drive::init();
  board_drive::frame();
  EXPECT_TRUE(epd75::sim::refreshes().empty());
  EXPECT_FALSE(epd75::sim::panel_busy());
  // 192004 -> "192,004"
  std::string count = std::to_string(board_drive::bytes_sent);
  // Commas go in from the right, so positions further left stay valid: 1234567 has i = 4, giving
  // 1234,567, then i = 1, giving 1,234,567. The index is signed so that a count of fewer than
  // three digits ends the loop instead of wrapping.
  for (int i = static_cast<int>(count.size()) - 3; i > 0; i -= 3) count.insert(static_cast<std::size_t>(i), ",");
  EXPECT_TRUE(epd75::sim::summary().ends_with("; no panel on the link: " + count +
                                              " bytes sent, nothing answered"
                                              "; faults: no-panel"))
      << epd75::sim::summary();
}

TEST(BoardFaults, BusyStuckNeverReturnsToIdle) {
  epd75::sim::reset(options("busy-stuck"));
  board_drive::open_board();
  board_drive::reset_pulse();
  // Power on makes the panel busy; with this fault the busy state doesn't end, even after a
  // further hour on the virtual clock.
  board_drive::command(0x04);
  EXPECT_FALSE(board_drive::busy_wait(1000));
  lguSleep(3600);
  EXPECT_TRUE(epd75::sim::panel_busy());
  // The busy line is active low: 0 means busy.
  EXPECT_EQ(Lgpio_read_pin(24), 0);
  EXPECT_NE(epd75::sim::summary().find("; faults: busy-stuck"), std::string::npos);
}

TEST(BoardFaults, FaultListsAreCheckedWhenTheBoardIsMade) {
  EXPECT_NO_THROW(epd75::sim::reset(options(" no-spi , busy-stuck,")));
  EXPECT_EQ(lgSpiOpen(0, 0, 8000000, 0), LG_SPI_OPEN_FAILED);
  // One unknown name refuses the list, even though no-spi is valid by itself.
  EXPECT_THROW(epd75::sim::reset(options("no-spi,foo")), std::invalid_argument);
}

TEST(BoardApi, ResetStartsAFreshBoard) {
  epd75::sim::reset();
  board_drive::open_board();
  board_drive::init();
  lguSleep(5);
  epd75::sim::reset();
  EXPECT_EQ(epd75::sim::now(), 0.0);
  // A new trace isn't empty: it holds its header line.
  EXPECT_EQ(epd75::sim::trace(), std::vector<std::string>{"# epd-sim trace 2"});
  EXPECT_TRUE(epd75::sim::refreshes().empty());
  EXPECT_TRUE(epd75::sim::violations().empty());
  EXPECT_FALSE(epd75::sim::panel_powered());
  // -1 means that no handle has claimed the line, as distinct from a level of 0 or 1.
  EXPECT_EQ(epd75::sim::line_level(0, 17), -1);
  EXPECT_EQ(epd75::sim::screen(), std::vector<epd75::sim::Colour>(epd75::sim::kPanelWidth * epd75::sim::kPanelHeight,
                                                                  epd75::sim::Colour::white));
  EXPECT_THROW(epd75::sim::plane(3), std::invalid_argument);
}

}  // namespace

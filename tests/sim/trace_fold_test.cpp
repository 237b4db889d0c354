// The trace's folds of version 2: a busy wait's reads and the sleeps between
// them as one WAIT line, SPI writes of one size as one SPIRUN line, the
// panel's reports held behind a fold under way; and what a trace keeps.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim/trace.h"

namespace {

// Trace times are whole nanoseconds, and the tests write them as multiples of these two: 16100 *
// kUs is 16,100,000 ns, which a line shows as 0.016100.
constexpr std::int64_t kUs = 1000;  // ns
constexpr std::int64_t kS = 1'000'000'000;

// The checksum as the trace prints it: zlib's CRC-32 in eight uppercase digits with leading zeros,
// which with the terminator fill the nine chars exactly.
std::string crc_of(const std::vector<std::uint8_t>& bytes) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lX", crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
  return text;
}

// The trace's lines after its header.
std::vector<std::string> events(const epd75::sim::Trace& trace) {
  // lines() also shows a fold that is still under way, so a case may end on an open read. The
  // erase needs at least one line; the header is there even in a trace without events.
  std::vector<std::string> lines = trace.lines();
  lines.erase(lines.begin());
  return lines;
}

// One script for a trace: `calls` is replayed on a fresh Trace, and events() must then equal
// `lines` exactly, in order.
struct FoldCase {
  const char* name;
  std::function<void(epd75::sim::Trace&)> calls;
  std::vector<std::string> lines;
};

// A WAIT line holds the line number, the level polled, the reads of that level, the sleeps, the
// seconds asleep, the seconds from first to last read, and the result that ended the wait. That
// last read is not in the count; "-" means that no differing result came.
TEST(TraceFolds, ReadsAndTheSleepsBetweenThemFoldIntoOneWaitLine) {
  const std::vector<FoldCase> cases = {
      {"polled without sleeping, until the line reads 1",
       [](epd75::sim::Trace& t) {
         // Reads at 0, 100 and 200 µs give the count of 3. The read of 1 at 300 µs ends the wait
         // and sets the waited time, 0.000300.
         for (int i = 0; i < 3; ++i) t.line_read(i * 100 * kUs, 24, 0);
         t.line_read(300 * kUs, 24, 1);
       },
       {"0.000000 WAIT 24 0 3 0 0.000000 0.000300 1"}},
      {"a sleep between each two reads",
       [](epd75::sim::Trace& t) {
         // Time asleep and time waited differ: the sleeps add up to 0.003000, while the last read
         // comes at 3200 µs, so 0.003200 was waited.
         t.line_read(0, 24, 0);
         t.sleep(100 * kUs, 0.001, false);
         t.line_read(1100 * kUs, 24, 0);
         t.sleep(1200 * kUs, 0.002, false);
         t.line_read(3200 * kUs, 24, 1);
       },
       {"0.000000 WAIT 24 0 2 2 0.003000 0.003200 1"}},
      {"a wait that gives up: the last read still 0",
       [](epd75::sim::Trace& t) {
         // The waited time runs to the last read at 16100 µs, not to the event at 16200 µs that
         // closes the fold.
         t.line_read(0, 24, 0);
         t.sleep(100 * kUs, 0.016, false);
         t.line_read(16100 * kUs, 24, 0);
         t.event(16200 * kUs, "SPICLOSE 1 0");
       },
       {"0.000000 WAIT 24 0 2 1 0.016000 0.016100 -", "0.016200 SPICLOSE 1 0"}},
      {"a read error ends the wait",
       [](epd75::sim::Trace& t) {
         // A negative result ends the wait as a changed level would, and stands in the last field
         // in place of a level.
         t.line_read(0, 24, 0);
         t.line_read(100 * kUs, 24, -5);
       },
       {"0.000000 WAIT 24 0 1 0 0.000000 0.000100 -5"}},
      {"reads with no sleep and no other result stay a READ line",
       [](epd75::sim::Trace& t) {
         // The line carries the time of the first read and ends with the count. With neither a
         // sleep nor a differing result there is nothing for a WAIT line to tell.
         t.line_read(0, 24, 1);
         t.line_read(100 * kUs, 24, 1);
         t.event(200 * kUs, "FREE 24 0");
       },
       {"0.000000 READ 24 1 2", "0.000200 FREE 24 0"}},
      {"a sleep after the last read is a sleep of its own",
       [](epd75::sim::Trace& t) {
         // When the sleep arrives, nothing tells yet whether another read will follow. Only the
         // FREE settles that it was no part of the polling, so it gets its own line, stamped with
         // its start at 100 µs.
         t.line_read(0, 24, 1);
         t.sleep(100 * kUs, 0.5, false);
         t.event(600100 * kUs, "FREE 24 0");
       },
       {"0.000000 READ 24 1 1", "0.000100 SLEEP 0.500000", "0.600100 FREE 24 0"}},
      {"two sleeps in a row part the reads",
       [](epd75::sim::Trace& t) {
         // Just one sleep may stand between two reads. The second one closes the fold, and the
         // read at 2100 µs starts a new one with a count of 1.
         t.line_read(0, 24, 0);
         t.sleep(100 * kUs, 0.001, false);
         t.sleep(1100 * kUs, 0.001, false);
         t.line_read(2100 * kUs, 24, 0);
       },
       {"0.000000 READ 24 0 1", "0.000100 SLEEP 0.001000", "0.001100 SLEEP 0.001000", "0.002100 READ 24 0 1"}},
      {"a negative sleep parts the reads too",
       [](epd75::sim::Trace& t) {
         // The next read has the same time as the sleep, 100 µs, yet the two reads still may not
         // join across it.
         t.line_read(0, 24, 0);
         t.sleep(100 * kUs, -1, false);
         t.line_read(100 * kUs, 24, 0);
       },
       {"0.000000 READ 24 0 1", "0.000100 SLEEP -1.000000", "0.000100 READ 24 0 1"}},
      {"reads of another line part them",
       [](epd75::sim::Trace& t) {
         t.line_read(0, 24, 0);
         t.line_read(100 * kUs, 23, 0);
       },
       {"0.000000 READ 24 0 1", "0.000100 READ 23 0 1"}},
      {"a fold closes 600 s after its first read: months of polling add a line now and then",
       [](epd75::sim::Trace& t) {
         // The read at 300 s joins the fold, but the one at 600.0001 s lies past the 600 s. The
         // sleep before it then falls outside too: the WAIT line counts one sleep and 300 s, and
         // the second sleep is written by itself.
         t.line_read(0, 5, 1);
         t.sleep(100 * kUs, 300, false);
         t.line_read(300 * kS, 5, 1);
         t.sleep(300 * kS + 100 * kUs, 300, false);
         t.line_read(600 * kS + 100 * kUs, 5, 1);
       },
       {"0.000000 WAIT 5 1 2 1 300.000000 300.000000 -", "300.000100 SLEEP 300.000000", "600.000100 READ 5 1 1"}},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 25 is the data/command line, whose writes pair with one-byte SPI writes as CMD or DATA. A
    // new trace for each case keeps an open fold from reaching the next one.
    epd75::sim::Trace trace(25);
    c.calls(trace);
    EXPECT_EQ(events(trace), c.lines);
  }
}

// A report keeps its own time but must neither split a fold nor be written ahead of it, so it
// waits until the fold's line is out.
TEST(TraceFolds, WhatThePanelReportsDuringAFoldComesAfterIt) {
  const std::vector<FoldCase> cases = {
      {"a refresh that ends during the wait",
       [](epd75::sim::Trace& t) {
         t.line_read(0, 24, 0);
         t.sleep(100 * kUs, 0.016, false);
         // The report falls at 10 ms, inside the 16 ms sleep, and the read at 16100 µs still
         // completes a single WAIT line.
         t.report(10 * 1000 * kUs, "REFRESH partial 0 0 7 0 1.500000 -");
         t.line_read(16100 * kUs, 24, 1);
         t.event(16200 * kUs, "CMD 0x92 PTOUT");
       },
       {"0.000000 WAIT 24 0 1 1 0.016000 0.016100 1", "0.010000 REFRESH partial 0 0 7 0 1.500000 -",
        "0.016200 CMD 0x92 PTOUT"}},
      {"before and after the sleep that turned out to end the reads",
       [](epd75::sim::Trace& t) {
         // The GPIO event splits the fold into a READ and a SLEEP line, so held reports must
         // remember their side of the sleep: the one at 50 µs goes between the two lines, the one
         // at 200 µs after both.
         t.line_read(0, 24, 0);
         t.report(50 * kUs, "WARNING first");
         t.sleep(100 * kUs, 0.5, false);
         t.report(200 * kUs, "WARNING second");
         t.event(600 * 1000 * kUs, "GPIO 17 0");
       },
       {"0.000000 READ 24 0 1", "0.000050 WARNING first", "0.000100 SLEEP 0.500000", "0.000200 WARNING second",
        "0.600000 GPIO 17 0"}},
      {"while a data/command write waits for its byte",
       [](epd75::sim::Trace& t) {
         t.line_write(0, 25, 0, 0);
         t.report(0, "REFRESH full 0 0 799 479 17.100000 -");
         const std::uint8_t code = 0x12;
         t.spi_write(0, std::span(&code, 1), 1, true, true);
       },
       {"0.000000 CMD 0x12 DRF", "0.000000 REFRESH full 0 0 799 479 17.100000 -"}},
      {"a data run is parted by a violation, as in version 1",
       [](epd75::sim::Trace& t) {
         // Without the report the two bytes would be one run. Here each gets its own DATA line,
         // with a count of 1 and a checksum over that byte alone.
         const std::uint8_t b[2] = {0x01, 0x02};
         t.line_write(0, 25, 1, 0);
         t.spi_write(0, std::span(b, 1), 1, true, true);
         t.report(0, "VIOLATION stray");
         t.line_write(0, 25, 1, 0);
         t.spi_write(0, std::span(b + 1, 1), 1, true, true);
       },
       {"0.000000 DATA 1 " + crc_of({0x01}) + " 01", "0.000000 VIOLATION stray",
        "0.000000 DATA 1 " + crc_of({0x02}) + " 02"}},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    epd75::sim::Trace trace(25);
    c.calls(trace);
    EXPECT_EQ(events(trace), c.lines);
  }
}

TEST(TraceFolds, SpiWritesOfOneSizeInARowFoldIntoAnSpiRunLine) {
  // Two full chunks of 4096 bytes and a rest of 100 make 8292 bytes. The values start 00 07 0E 15,
  // which the expected texts below spell out.
  std::vector<std::uint8_t> all(4096 * 2 + 100);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 7);
  const auto chunk = [&all](std::size_t from, std::size_t n) { return std::span(all).subspan(from, n); };
  // The SPIRUN line shows just the first 16 bytes, each as a space and two digits, and then an
  // ellipsis.
  std::string first16;
  for (int i = 0; i < 16; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", all[static_cast<std::size_t>(i)]);
    first16 += hex;
  }
  epd75::sim::Trace trace(25);
  // No one-byte write follows this level, so it can't become part of a DATA line and is written as
  // a plain GPIO line.
  trace.line_write(0, 25, 1, 0);
  // These three writes become "SPIRUN 3 4096 8292": the writes, the size of the first, and the
  // bytes in all. The checksum covers the whole run, not each write.
  trace.spi_write(0, chunk(0, 4096), 4096, true, true);
  trace.spi_write(0, chunk(4096, 4096), 4096, true, true);
  trace.spi_write(0, chunk(8192, 100), 100, true, true);  // shorter: the run's last
  // A run left with a single write is printed as an ordinary SPI line, as happens here when the
  // longer write closes it.
  trace.spi_write(0, chunk(0, 2), 2, true, true);         // a new run
  trace.spi_write(0, chunk(0, 4), 4, true, true);         // longer: not of the run
  trace.spi_write(0, chunk(0, 4), -5, true, true);        // failed: never folds
  // These two are equal in size and adjacent, yet stay two SPI lines.
  trace.spi_write(0, chunk(0, 4), 4, true, false);        // not to this trace's panel
  trace.spi_write(0, chunk(0, 4), 4, true, false);
  const std::vector<std::uint8_t> four(all.begin(), all.begin() + 4);
  // The same four bytes are written four times, so the expected lines share this text; the failed
  // write differs by its result, -5, at the end.
  const std::string four_text = "4 " + crc_of(four) + " 00 07 0E 15";
  EXPECT_EQ(events(trace), (std::vector<std::string>{
                               "0.000000 GPIO 25 1",
                               "0.000000 SPIRUN 3 4096 8292 " + crc_of(all) + first16 + " \u2026",
                               "0.000000 SPI 2 " + crc_of({0x00, 0x07}) + " 00 07",
                               "0.000000 SPI " + four_text,
                               "0.000000 SPI " + four_text + " -5",
                               "0.000000 SPI " + four_text,
                               "0.000000 SPI " + four_text,
                           }));
}

// A trace without a file keeps its header and its last kTraceTailLines
// lines; one that streams keeps none once its file took them.
TEST(TraceKept, WithoutAFileTheLastLinesWithAFileNone) {
  // Five events more than the tail holds push out numbers 0 to 4, so the first one kept is number
  // 5. final_count() still counts the dropped lines and the header.
  epd75::sim::Trace kept;
  const std::size_t events = epd75::sim::kTraceTailLines + 5;
  for (std::size_t i = 0; i < events; ++i) kept.event(0, "I2COPEN " + std::to_string(i));
  const std::vector<std::string> lines = kept.lines();
  ASSERT_EQ(lines.size(), epd75::sim::kTraceTailLines + 1);
  EXPECT_EQ(lines.front(), "# epd-sim trace 2");
  EXPECT_EQ(lines[1], "0.000000 I2COPEN 5");
  EXPECT_EQ(lines.back(), "0.000000 I2COPEN " + std::to_string(events - 1));
  EXPECT_EQ(kept.final_count(), events + 1);

  epd75::sim::Trace streamed;
  // Recorded before streaming starts, this line must still reach the file, so take_new_lines()
  // hands it over together with the header.
  streamed.event(0, "OPEN gpiochip 0 0");
  streamed.start_streaming();
  streamed.event(0, "SPIOPEN 0 0 8000000 0 1");
  streamed.line_read(0, 24, 1);  // a fold under way stays the trace's
  EXPECT_EQ(streamed.take_new_lines(), (std::vector<std::string>{"# epd-sim trace 2", "0.000000 OPEN gpiochip 0 0",
                                                                 "0.000000 SPIOPEN 0 0 8000000 0 1"}));
  EXPECT_EQ(streamed.kept_lines(), std::vector<std::string>{"# epd-sim trace 2"});
  EXPECT_EQ(streamed.pending_lines(), std::vector<std::string>{"0.000000 READ 24 1 1"});
  // A file that failed gives back what it could not take: kept in memory again.
  streamed.event(0, "FREE 24 0");
  // The FREE closed the open read, so two lines are new. They are taken and handed straight back,
  // as after a failed write, and must be kept in order; kept_lines(false) leaves the header out.
  streamed.stop_streaming(streamed.take_new_lines());
  EXPECT_EQ(streamed.kept_lines(false), (std::vector<std::string>{"0.000000 READ 24 1 1", "0.000000 FREE 24 0"}));
}

TEST(TraceLimit, LinesPastTheLimitAreLeftOutAndCountedByEvent) {
  epd75::sim::Trace trace(25);
  trace.set_limit(100);  // the header (18 bytes) and three 26-byte lines; the fourth would pass it
  for (int i = 0; i < 6; ++i) {
    trace.sleep(i * kS, 0.000010, false);
    trace.line_write(i * kS + 5 * kUs, 17, i % 2, 0);
  }
  trace.close_folds();
  const std::string stop =
      std::string("# the trace stops here: it reached its limit of 100 bytes ") +
      "(EPD_SIM_TRACE_LIMIT); the lines after this one are left out and counted at the end of the run";
  EXPECT_EQ(events(trace), (std::vector<std::string>{
                               "0.000000 SLEEP 0.000010",
                               "0.000005 GPIO 17 0",
                               "1.000000 SLEEP 0.000010",
                               stop,
                               "# left out past the limit: 9 lines from 1.000005 to 5.000005 s (GPIO 5, SLEEP 4)",
                           }));
  EXPECT_EQ(trace.final_count(), 6u) << "the header, three events and the two lines about the cut";
  epd75::sim::Trace unlimited(25);
  // A limit of 0 means none: the header and six SLEEP lines come to 162 bytes, and all of them
  // stay.
  unlimited.set_limit(0);
  for (int i = 0; i < 6; ++i) unlimited.sleep(i * kS, 0.000010, false);
  unlimited.close_folds();
  EXPECT_EQ(events(unlimited).size(), 6u);
}

}  // namespace

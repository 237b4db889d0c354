// The board's trace, version 1: one event a line, "<t> <EVENT> <args...>".
// Each panel has one. Line writes of its data/command line that are directly
// followed (in this trace) by a one-byte SPI write fold into CMD lines and DATA runs, and repeated reads of
// one line with one result fold into a READ line, so a whole demo run stays
// at a few hundred lines. Sleeps of a program that has settled into only
// sleeping fold into one SLEEP line with their count, so an endless idle
// loop adds one line. docs/trace.md describes every event.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace epd_sim {

inline constexpr const char* kTraceHeader = "# epd-sim trace 1";

// Board time in nanoseconds as "<seconds>.<six decimals>".
std::string format_time(std::int64_t ns);
// "<n> <crc32> <bytes>": zlib's CRC-32 as 8 hex digits, all bytes in hex
// when n <= 16, otherwise the first 16 and "…".
std::string format_bytes(std::span<const std::uint8_t> bytes);

class Trace {
 public:
  // A trace whose writes of `data_command_line` fold with the SPI byte after
  // them; without one, no line write folds.
  Trace();
  explicit Trace(int data_command_line);

  // The line whose writes fold from now on (a panel wired anew).
  void set_data_command_line(int line) {
    flush_held();
    dc_line_ = line;
  }
  // Starts this trace with `lines` (another trace's, header included) in place of its own.
  void adopt(std::vector<std::string> lines);

  // A write to a line; one of 0 or 1 to the data/command line is held until
  // the next event shows whether it folds.
  void line_write(std::int64_t t, int line, int level, int result);
  // A write on an SPI handle. `folds`: it may pair with a held data/command
  // write (the panel's link, or a write that failed).
  void spi_write(std::int64_t t, std::span<const std::uint8_t> bytes, int result, bool folds);
  // An SPI write whose buffer could not be read (null or a negative count).
  void spi_write_unread(std::int64_t t, int count, int result);
  void line_read(std::int64_t t, int line, int result);
  // lguSleep with its argument. `settled`: the program has only slept for a
  // long while; a sleep of the length of the one before it then folds into its line.
  void sleep(std::int64_t t, double requested, bool settled);
  // Any other event: `text` is "<EVENT> <args...>".
  void event(std::int64_t t, const std::string& text);

  // Every line so far, the header first and pending folds as they stand.
  std::vector<std::string> lines() const;
  // lines() joined, each ending in a newline.
  std::string text() const;
  // The lines that are final: lines() without the pending folds.
  const std::vector<std::string>& final_lines() const { return lines_; }
  // Ends the pending folds: they become final lines (at the end of a run).
  void close_folds() { flush_all(); }

 private:
  struct HeldWrite {
    bool active = false;
    std::int64_t t = 0;
    int level = 0;
    int result = 0;
  };
  struct DataRun {
    bool active = false;
    std::int64_t t = 0;
    int status = 0;  // 0, or the error code every byte of the run had
    std::vector<std::uint8_t> bytes;
  };
  struct ReadRun {
    bool active = false;
    std::int64_t t = 0;
    int line = 0;
    int result = 0;
    std::uint64_t count = 0;
  };

  struct SleepRun {
    bool active = false;
    std::int64_t t = 0;
    std::string seconds;  // as shown, six decimals
    std::uint64_t count = 0;
  };

  void flush_all();
  double last_sleep_ = 0;  // the last sleep's length and its text
  std::string last_sleep_text_;
  void flush_sleeps();
  void flush_reads();
  void flush_data();
  void flush_held();
  void push(std::int64_t t, const std::string& text);

  std::string render(const HeldWrite& w) const;
  static std::string render(const DataRun& r);
  static std::string render(const ReadRun& r);
  static std::string render(const SleepRun& r);

  int dc_line_ = -1;
  std::vector<std::string> lines_;
  HeldWrite held_;
  DataRun data_;
  ReadRun reads_;
  SleepRun sleeps_;
};

}  // namespace epd_sim

// The board's trace, version 2: one event a line, "<t> <EVENT> <args...>".
// Each panel has one. Writes of its data/command line that are directly
// followed (in this trace) by a one-byte SPI write fold into CMD lines and
// DATA runs; SPI writes of one size in a row on its link fold into an SPIRUN
// line; reads of one line with one result fold into a READ line, and a busy
// wait (those reads with the program's sleeps between them, up to the read
// that gives another result) into one WAIT line. Sleeps of a program that
// has settled into only sleeping fold into one SLEEP line with their count.
// docs/trace.md describes every event.
//
// A trace keeps in memory only what is not yet final (the folds under way)
// and, while it streams to its file, the final lines the file has not yet
// taken; without a file, the last kTraceTailLines final lines.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace epd75::sim {

inline constexpr const char* kTraceHeader = "# epd-sim trace 2";
// A trace without a file keeps its header and this many of its last lines.
inline constexpr std::size_t kTraceTailLines = 100'000;
// A READ or WAIT fold closes at the first read this long (board time) after
// its first, so that a program polling a line for months still adds a line
// now and then.
inline constexpr std::int64_t kLongestFoldNs = 600'000'000'000;
// Panel reports (REFRESH, VIOLATION, WARNING) held behind a fold under way, at most.
inline constexpr std::size_t kMaxDeferredReports = 64;
// The most bytes a trace's lines take (EPD_SIM_TRACE_LIMIT): a year of a
// refresh every three minutes fits; a program that writes a line a
// microsecond is cut after a few seconds. Past it the lines are left out,
// with a line where they start and, at the end of the run, one that counts
// them by event.
inline constexpr std::uint64_t kDefaultTraceLimit = 256ull << 20;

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
  void set_data_command_line(int line);
  // The most bytes its lines may take (the header's too); 0: no limit.
  void set_limit(std::uint64_t bytes) { limit_ = bytes; }
  // Starts this trace with `lines` (another trace's, header included) in place of its own.
  void adopt(const std::vector<std::string>& lines);

  // A write to a line; one of 0 or 1 to the data/command line is held until
  // the next event shows whether it folds.
  void line_write(std::int64_t t, int line, int level, int result);
  // A write on an SPI handle. `folds`: it may pair with a held data/command
  // write (the panel's link, or a write that failed); `on_link`: it went to
  // this trace's panel, so that writes of one size in a row fold.
  void spi_write(std::int64_t t, std::span<const std::uint8_t> bytes, int result, bool folds, bool on_link);
  // An SPI write whose buffer could not be read (null or a negative count).
  void spi_write_unread(std::int64_t t, int count, int result);
  void line_read(std::int64_t t, int line, int result);
  // lguSleep with its argument. `settled`: the program has only slept for a
  // long while; a sleep of the length of the one before it then folds into its line.
  void sleep(std::int64_t t, double requested, bool settled);
  // Any other call: `text` is "<EVENT> <args...>".
  void event(std::int64_t t, const std::string& text);
  // What the panel reports (REFRESH, VIOLATION, WARNING): as an event, but
  // held behind a read fold or a data/command write under way, and written
  // after it.
  void report(std::int64_t t, const std::string& text);

  // Streaming: from now on the final lines wait for the trace's file
  // (take_new_lines()), the lines kept so far first. A file that failed
  // stops the stream: `unwritten` (the lines it could not take) and every
  // later line are kept in memory again, the last kTraceTailLines.
  void start_streaming();
  void stop_streaming(std::vector<std::string> unwritten);
  bool streaming() const { return streaming_; }
  std::vector<std::string> take_new_lines();

  // The final lines kept in memory (the header first unless `header` is
  // false), without the folds under way.
  std::vector<std::string> kept_lines(bool header = true) const;
  // The folds under way, as they stand, and the reports held behind them.
  std::vector<std::string> pending_lines() const;
  // kept_lines() and pending_lines(): the whole trace of one without a file.
  std::vector<std::string> lines() const;
  // lines() joined, each ending in a newline.
  std::string text() const;
  // Ends the folds under way: they become final lines (at the end of a
  // run), and the lines left out past the limit since the last such count
  // are counted in one line.
  void close_folds();
  // Final lines so far, the header included, kept or not.
  std::uint64_t final_count() const { return final_count_; }

 private:
  struct HeldWrite {
    bool active = false;
    std::int64_t t = 0;
    int level = 0;
    int result = 0;
  };
  // A run of bytes: its count, CRC-32 and first bytes; not the bytes themselves.
  struct Bytes {
    std::uint64_t count = 0;
    unsigned long crc = 0;
    std::vector<std::uint8_t> first;  // at most 16
    void add(std::span<const std::uint8_t> bytes);
    std::string text() const;  // as format_bytes
  };
  struct DataRun {
    bool active = false;
    std::int64_t t = 0;
    int status = 0;  // 0, or the error code every byte of the run had
    Bytes bytes;
  };
  struct SpiRun {
    bool active = false;
    std::int64_t t = 0;
    std::size_t size = 0;  // of each write but the last
    std::uint64_t writes = 0;
    bool closed = false;  // a shorter write ended it
    Bytes bytes;
  };
  struct HeldSleep {
    std::int64_t t = 0;
    std::int64_t ns = 0;
    std::string seconds;             // as shown, six decimals
    std::size_t reports_before = 0;  // deferred reports that came before it
  };
  struct ReadRun {
    bool active = false;
    std::int64_t t = 0;
    int line = 0;
    int result = 0;
    std::uint64_t count = 0;
    std::uint64_t sleeps = 0;
    std::int64_t asleep_ns = 0;
    std::int64_t last_t = 0;  // of the last read
    bool ended = false;       // a read with another result ended it
    int then = 0;             // that read's result
    bool trailing = false;    // a sleep after the last read, not yet between two
    HeldSleep sleep;
    bool is_wait() const { return sleeps > 0 || ended; }
  };
  struct SleepRun {
    bool active = false;
    std::int64_t t = 0;
    std::string seconds;  // as shown, six decimals
    std::uint64_t count = 0;
  };
  struct Report {
    std::int64_t t;
    std::string text;
  };

  void flush_all();
  void flush_sleeps();
  void flush_reads();
  void flush_data();
  void flush_spi();
  void flush_held();
  void flush_reports(std::size_t from = 0);
  void push(std::int64_t t, const std::string& text);
  void push_line(std::string line);
  void keep_line(std::string line);
  const std::string& sleep_text(double requested);

  std::string render(const HeldWrite& w) const;
  static std::string render(const DataRun& r);
  static std::string render(const SpiRun& r);
  static std::string render(const ReadRun& r);
  static std::string render(const SleepRun& r);
  static std::string line_of(std::int64_t t, const std::string& text);

  int dc_line_ = -1;
  bool streaming_ = false;
  std::deque<std::string> tail_;        // kept final lines after the header (not streaming)
  std::vector<std::string> new_lines_;  // final lines the file has not taken (streaming)
  std::uint64_t final_count_ = 1;       // the header
  std::string header_ = kTraceHeader;

  // The limit and the lines past it: how many of each event, the first's and the last's time.
  std::uint64_t limit_ = kDefaultTraceLimit;
  std::uint64_t final_bytes_ = std::string_view(kTraceHeader).size() + 1;  // the header and its newline
  bool cut_ = false;
  std::uint64_t left_out_ = 0;
  std::vector<std::pair<std::string, std::uint64_t>> left_out_events_;
  std::string left_out_from_, left_out_to_;

  double last_sleep_ = 0;  // the last sleep's length and its text
  std::string last_sleep_text_;

  HeldWrite held_;
  DataRun data_;
  SpiRun spi_;
  ReadRun reads_;
  SleepRun sleeps_;
  std::vector<Report> reports_;  // held behind a fold under way
};

}  // namespace epd75::sim

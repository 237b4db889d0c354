/*
 * Turns the board's calls into trace lines, folding repeats into one line. A call closes the folds
 * it does not continue, then extends one, opens one or pushes a line of its own. Closed folds go
 * through push_line, where the byte limit applies, to keep_line, which stores them in the bounded
 * tail or, while streaming, in new_lines_ for the caller to take. At the end of a run close_folds
 * must write what is still pending and the count of lines left out; lines and text show pending
 * folds without closing them.
 */
#include "sim/trace.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>

#include "sim/commands.h"
#include "sim/text.h"

namespace epd75::sim {
namespace {

constexpr std::size_t kBytesShown = 16;

// zlib's CRC-32 table, for the step of one byte.
const z_crc_t* const kCrcTable = get_crc_table();

// " 3F": a byte as the trace shows it.
void append_hex(std::string& text, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text += ' ';
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0x0F];
}

std::string with_status(std::string text, int status) {
  if (status < 0) text += ' ' + std::to_string(status);
  return text;
}

std::int64_t sleep_ns(double seconds) { return std::llround(seconds * 1e9); }

}  // namespace

std::string format_time(std::int64_t ns) {
  // Negating as unsigned also works for the lowest int64 value, where -ns would overflow. Digits
  // below a microsecond are cut, not rounded: 1234567890 ns gives 1.234567.
  const std::uint64_t magnitude = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  char text[32];
  char* p = text;
  if (ns < 0) *p++ = '-';
  p = std::to_chars(p, std::end(text), magnitude / 1'000'000'000).ptr;
  *p++ = '.';
  std::uint64_t micros = magnitude % 1'000'000'000 / 1000;
  // Filled from the last digit back, which keeps the leading zeros: 42 becomes 000042.
  for (int i = 5; i >= 0; --i, micros /= 10) p[i] = static_cast<char>('0' + micros % 10);
  return std::string(text, p + 6);
}

std::string format_bytes(std::span<const std::uint8_t> bytes) {
  // The inner call yields zlib's starting value. The ASCII digits 1 to 9 give "9 CBF43926 31 32"
  // and so on up to 39.
  const uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), bytes.data(), bytes.size());
  std::string text = format("%zu %08lX", bytes.size(), static_cast<unsigned long>(crc));
  const std::size_t shown = bytes.size() <= kBytesShown ? bytes.size() : kBytesShown;
  for (std::size_t i = 0; i < shown; ++i) append_hex(text, bytes[i]);
  if (shown < bytes.size()) text += " \u2026";
  return text;
}

void Trace::Bytes::add(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == 1) {
    // A byte at a time is the usual case on a byte-wise link: zlib's table
    // step, without a call for each byte (CRC-32 of nothing is 0).
    const unsigned long c = count == 0 ? 0xFFFFFFFFul : ~crc & 0xFFFFFFFFul;
    // crc holds the finished, inverted value, so it is inverted back before the step and again
    // after it. The masks matter where unsigned long has 64 bits.
    crc = ~(kCrcTable[(c ^ bytes[0]) & 0xFF] ^ (c >> 8)) & 0xFFFFFFFFul;
    if (count++ < kBytesShown) first.push_back(bytes[0]);
    return;
  }
  if (count == 0) crc = crc32_z(0L, Z_NULL, 0);
  crc = crc32_z(crc, bytes.data(), bytes.size());
  count += bytes.size();
  for (std::size_t i = 0; i < bytes.size() && first.size() < kBytesShown; ++i) first.push_back(bytes[i]);
}

std::string Trace::Bytes::text() const {
  std::string text = format("%llu %08lX", static_cast<unsigned long long>(count), count == 0 ? 0ul : crc);
  for (const std::uint8_t b : first) append_hex(text, b);
  if (count > first.size()) text += " \u2026";
  return text;
}

Trace::Trace() = default;

Trace::Trace(int data_command_line) : dc_line_(data_command_line) {}

void Trace::set_data_command_line(int line) {
  // render prints a held write with dc_line_, so it must go out before the number changes.
  flush_held();
  dc_line_ = line;
}

void Trace::adopt(const std::vector<std::string>& lines) {
  held_ = {};
  data_ = {};
  spi_ = {};
  reads_ = {};
  sleeps_ = {};
  reports_.clear();
  new_lines_.clear();
  tail_.clear();
  header_ = lines.empty() ? std::string(kTraceHeader) : lines.front();
  final_count_ = 1;
  final_bytes_ = header_.size() + 1;
  cut_ = false;
  left_out_ = 0;
  left_out_events_.clear();
  // The adopted lines go through the limit check like new ones, so the trace may be cut here; the
  // header was counted above.
  for (std::size_t i = 1; i < lines.size(); ++i) push_line(lines[i]);
}

// ---- final lines ----

std::string Trace::line_of(std::int64_t t, const std::string& text) { return format_time(t) + ' ' + text; }

void Trace::push(std::int64_t t, const std::string& text) { push_line(line_of(t, text)); }

void Trace::push_line(std::string line) {
  // A limit of 0 means none. Once set, cut_ stays set until adopt, so a later short line is left
  // out even if it would fit. The line that went over is itself counted as left out.
  if (!cut_ && limit_ != 0 && final_bytes_ + line.size() + 1 > limit_) {
    cut_ = true;
    keep_line("# the trace stops here: it reached its limit of " + grouped(limit_) +
              " bytes (EPD_SIM_TRACE_LIMIT); the lines after this one are left out and counted at the end of the run");
  }
  if (cut_) {
    // "<t> <EVENT> ...": counted by event, the time of the first and the last kept.
    const std::size_t blank = line.find(' ');
    const std::string time = line.substr(0, blank);
    // From "1.500000 WAIT 4 0" the time is 1.500000 and the event WAIT. Without a second blank the
    // length comes out larger than the rest, and substr stops at the end.
    const std::string event =
        blank == std::string::npos ? line : line.substr(blank + 1, line.find(' ', blank + 1) - blank - 1);
    auto it =
        std::find_if(left_out_events_.begin(), left_out_events_.end(), [&](const auto& e) { return e.first == event; });
    if (it == left_out_events_.end())
      left_out_events_.emplace_back(event, 1);
    else
      ++it->second;
    if (left_out_++ == 0) left_out_from_ = time;
    left_out_to_ = time;
    return;
  }
  final_bytes_ += line.size() + 1;
  keep_line(std::move(line));
}

void Trace::close_folds() {
  flush_all();
  if (left_out_ == 0) return;
  std::string counts;
  for (const auto& [event, count] : left_out_events_)
    counts += (counts.empty() ? "" : ", ") + event + " " + grouped(count);
  // This goes straight to keep_line, as push_line would count the note itself as left out. The
  // counters then start afresh, so another call reports only what was left out since.
  keep_line("# left out past the limit: " + grouped(left_out_) + (left_out_ == 1 ? " line" : " lines") + " from " +
            left_out_from_ + " to " + left_out_to_ + " s (" + counts + ")");
  left_out_ = 0;
  left_out_events_.clear();
}

void Trace::keep_line(std::string line) {
  ++final_count_;
  if (streaming_) {
    new_lines_.push_back(std::move(line));
    return;
  }
  tail_.push_back(std::move(line));
  // The header lives in header_, so dropping the oldest lines does not lose it.
  if (tail_.size() > kTraceTailLines) tail_.pop_front();
}

void Trace::start_streaming() {
  if (streaming_) return;
  // The stream begins with the header and what the tail still holds; lines dropped from the tail
  // earlier are not in it.
  new_lines_ = kept_lines();
  tail_.clear();
  streaming_ = true;
}

void Trace::stop_streaming(std::vector<std::string> unwritten) {
  streaming_ = false;
  tail_.clear();
  // The lines handed back go ahead of new_lines_, so that lines taken earlier keep their place
  // before those not yet taken.
  for (std::string& line : unwritten) tail_.push_back(std::move(line));
  for (std::string& line : new_lines_) tail_.push_back(std::move(line));
  new_lines_.clear();
  while (tail_.size() > kTraceTailLines) tail_.pop_front();
}

std::vector<std::string> Trace::take_new_lines() {
  std::vector<std::string> lines;
  lines.swap(new_lines_);
  return lines;
}

std::vector<std::string> Trace::kept_lines(bool header) const {
  std::vector<std::string> all;
  all.reserve(tail_.size() + 1);
  if (header) all.push_back(header_);
  all.insert(all.end(), tail_.begin(), tail_.end());
  return all;
}

// ---- rendering ----

std::string Trace::render(const HeldWrite& w) const {
  return with_status("GPIO " + std::to_string(dc_line_) + ' ' + std::to_string(w.level), w.result);
}

std::string Trace::render(const DataRun& r) { return with_status("DATA " + r.bytes.text(), r.status); }

// size is that of the first write, and only the last may be shorter: 48000 bytes sent 4096 at a
// time give SPIRUN 12 4096 48000, then the checksum and first bytes.
std::string Trace::render(const SpiRun& r) {
  if (r.writes == 1) return "SPI " + r.bytes.text();
  return "SPIRUN " + std::to_string(r.writes) + ' ' + std::to_string(r.size) + ' ' + r.bytes.text();
}

std::string Trace::render(const ReadRun& r) {
  const std::string line = std::to_string(r.line);
  if (!r.is_wait()) return "READ " + line + ' ' + std::to_string(r.result) + ' ' + std::to_string(r.count);
  // In order: the line, the level read, how often, the sleeps between reads, the time slept, the
  // time from first to last read, and the level that ended the wait, or a dash if the fold was
  // closed before that.
  return "WAIT " + line + ' ' + std::to_string(r.result) + ' ' + std::to_string(r.count) + ' ' +
         std::to_string(r.sleeps) + ' ' + format_time(r.asleep_ns) + ' ' + format_time(r.last_t - r.t) + ' ' +
         (r.ended ? std::to_string(r.then) : std::string("-"));
}

std::string Trace::render(const SleepRun& r) {
  std::string text = "SLEEP " + r.seconds;
  if (r.count > 1) text += ' ' + std::to_string(r.count);
  return text;
}

// ---- folds ----

void Trace::flush_sleeps() {
  if (!sleeps_.active) return;
  push(sleeps_.t, render(sleeps_));
  sleeps_.active = false;
}

// The read line, then the reports held behind it and the sleep after its last read, in time order.
void Trace::flush_reads() {
  if (!reads_.active) return;
  reads_.active = false;
  push(reads_.t, render(reads_));
  if (!reads_.trailing) {
    flush_reports();
    return;
  }
  // reports_before is how many reports were held when the sleep began: with 1 of 2, the lines are
  // the read, a report, SLEEP, a report.
  const std::size_t before = std::min(reads_.sleep.reports_before, reports_.size());
  for (std::size_t i = 0; i < before; ++i) push(reports_[i].t, reports_[i].text);
  push(reads_.sleep.t, "SLEEP " + reads_.sleep.seconds);
  flush_reports(before);
}

void Trace::flush_data() {
  if (!data_.active) return;
  push(data_.t, render(data_));
  data_ = {};
}

void Trace::flush_spi() {
  if (!spi_.active) return;
  push(spi_.t, render(spi_));
  spi_ = {};
}

// A held write that did not pair came after any data run still open.
void Trace::flush_held() {
  if (!held_.active) return;
  flush_data();
  push(held_.t, render(held_));
  held_.active = false;
}

void Trace::flush_reports(std::size_t from) {
  for (std::size_t i = from; i < reports_.size(); ++i) push(reports_[i].t, reports_[i].text);
  reports_.clear();
}

// Pending folds in the order they began: reads and sleeps never pend beside
// the others, nor an SPI run beside a held write.
void Trace::flush_all() {
  flush_sleeps();
  flush_reads();
  flush_data();
  flush_spi();
  flush_held();
  flush_reports();
}

// ---- events ----

void Trace::line_write(std::int64_t t, int line, int level, int result) {
  // Each a quick test first: a data/command write comes with every byte.
  if (sleeps_.active) flush_sleeps();
  if (reads_.active) flush_reads();
  if (spi_.active) flush_spi();
  if (held_.active) flush_held();
  if (!reports_.empty()) flush_reports();
  // The write waits until a later call shows whether a single byte follows, which makes the two a
  // CMD or DATA. An open data run is left alone here, so that the next pair can still join it.
  if (line == dc_line_ && line >= 0 && (level == 0 || level == 1)) {
    held_ = {true, t, level, result};
    return;
  }
  flush_data();
  push(t, with_status("GPIO " + std::to_string(line) + ' ' + std::to_string(level), result));
}

void Trace::spi_write(std::int64_t t, std::span<const std::uint8_t> bytes, int result, bool folds, bool on_link) {
  if (held_.active && folds && bytes.size() == 1) {
    // The pair shows one status: if the line write failed, its result hides that of the transfer.
    const int status = held_.result < 0 ? held_.result : (result < 0 ? result : 0);
    held_.active = false;
    if (held_.level == 0) {
      flush_data();
      push(held_.t, with_status(format("CMD 0x%02X %s", bytes[0], command_name(bytes[0])), status));
    } else {
      // A run has one status for all its bytes, so a byte with another status begins a new run.
      if (data_.active && data_.status != status) flush_data();
      if (!data_.active) data_ = {true, held_.t, status, {}};
      data_.bytes.add(bytes);
    }
    if (!reports_.empty()) {  // what the panel reported while the write was held comes after the pair
      flush_data();
      flush_reports();
    }
    return;
  }
  // Successful writes on the link of one size in a row fold; a shorter one ends the run.
  const bool joins = on_link && result >= 0 && !bytes.empty();
  // A shorter write joins as the last one and closes the run, so the size shown holds for the
  // writes before it; a longer one starts a new run.
  if (joins && spi_.active && !spi_.closed && bytes.size() <= spi_.size) {
    ++spi_.writes;
    spi_.closed = bytes.size() < spi_.size;
    spi_.bytes.add(bytes);
    return;
  }
  flush_all();
  if (joins) {
    spi_ = {true, t, bytes.size(), 1, false, {}};
    spi_.bytes.add(bytes);
    return;
  }
  push(t, with_status("SPI " + format_bytes(bytes), result));
}

void Trace::spi_write_unread(std::int64_t t, int count, int result) {
  flush_all();
  push(t, "SPI " + std::to_string(count) + " - " + std::to_string(result));
}

void Trace::line_read(std::int64_t t, int line, int result) {
  ReadRun& r = reads_;
  // The age is taken from the first read of the fold, so a very long wait is written in parts.
  if (r.active && r.line == line && t - r.t < kLongestFoldNs) {
    // Only with another read behind it is the sleep known to belong to the wait; otherwise
    // flush_reads gives it a line of its own.
    const auto take_sleep = [&r] {
      if (!r.trailing) return;
      ++r.sleeps;
      r.asleep_ns += r.sleep.ns;
      r.trailing = false;
    };
    if (result == r.result) {
      take_sleep();
      ++r.count;
      r.last_t = t;
      return;
    }
    // The read that ends the wait.
    take_sleep();
    // Three reads of 0 with a sleep after each, then a 1: count and sleeps are 3 and then is 1.
    // The ending read is not in count.
    r.ended = true;
    r.then = result;
    r.last_t = t;
    flush_reads();
    return;
  }
  flush_all();
  reads_ = {};
  reads_.active = true;
  reads_.t = reads_.last_t = t;
  reads_.line = line;
  reads_.result = result;
  reads_.count = 1;
}

// The result refers to a member that the next call may overwrite, so a caller that keeps it must
// copy it.
const std::string& Trace::sleep_text(double requested) {
  // A program's sleeps are mostly of one length: its text is made once
  // (compared bit for bit, so that -0 keeps its sign).
  if (std::bit_cast<std::uint64_t>(requested) != std::bit_cast<std::uint64_t>(last_sleep_) ||
      last_sleep_text_.empty()) {
    last_sleep_ = requested;
    last_sleep_text_ = fixed(requested, 6);
  }
  return last_sleep_text_;
}

void Trace::sleep(std::int64_t t, double requested, bool settled) {
  const std::string& seconds = sleep_text(requested);
  // One sleep after a read may turn out to lie between two reads of a wait.
  if (reads_.active && !reads_.trailing && std::isfinite(requested) && !std::signbit(requested)) {
    reads_.trailing = true;
    reads_.sleep = {t, sleep_ns(requested), seconds, reports_.size()};
    return;
  }
  // Lengths are compared as text, so sleeps equal to six decimals fold. The time shown stays that
  // of the first.
  if (settled && sleeps_.active && sleeps_.seconds == seconds) {
    ++sleeps_.count;
    return;
  }
  flush_all();
  sleeps_ = {true, t, seconds, 1};
}

void Trace::event(std::int64_t t, const std::string& text) {
  flush_all();
  push(t, text);
}

void Trace::report(std::int64_t t, const std::string& text) {
  // Held back, a report does not break up the wait or pair it falls into. When the list is full,
  // event closes the folds, which writes the held reports first and then this one.
  if ((reads_.active || held_.active) && reports_.size() < kMaxDeferredReports) {
    reports_.push_back({t, text});
    return;
  }
  event(t, text);
}

// ---- the whole ----

std::vector<std::string> Trace::pending_lines() const {
  // The order must match flush_all and flush_reads, or the lines would move once the folds close.
  // No state changes here, and the byte limit is not applied.
  std::vector<std::string> all;
  if (sleeps_.active) all.push_back(line_of(sleeps_.t, render(sleeps_)));
  std::size_t reports_shown = 0;
  if (reads_.active) {
    all.push_back(line_of(reads_.t, render(reads_)));
    if (reads_.trailing) {
      reports_shown = std::min(reads_.sleep.reports_before, reports_.size());
      for (std::size_t i = 0; i < reports_shown; ++i) all.push_back(line_of(reports_[i].t, reports_[i].text));
      all.push_back(line_of(reads_.sleep.t, "SLEEP " + reads_.sleep.seconds));
    }
  }
  if (data_.active) all.push_back(line_of(data_.t, render(data_)));
  if (spi_.active) all.push_back(line_of(spi_.t, render(spi_)));
  if (held_.active) all.push_back(line_of(held_.t, render(held_)));
  for (std::size_t i = reports_shown; i < reports_.size(); ++i) all.push_back(line_of(reports_[i].t, reports_[i].text));
  return all;
}

std::vector<std::string> Trace::lines() const {
  // While streaming the tail is empty and final lines are in new_lines_, so the result is the
  // header and the pending folds.
  std::vector<std::string> all = kept_lines();
  std::vector<std::string> pending = pending_lines();
  all.insert(all.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
  return all;
}

std::string Trace::text() const {
  std::string all;
  for (const std::string& line : lines()) {
    all += line;
    all += '\n';
  }
  return all;
}

}  // namespace epd75::sim

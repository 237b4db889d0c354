#include "sim/trace.h"

#include <zlib.h>

#include <bit>
#include <charconv>
#include <iterator>

#include "sim/commands.h"
#include "sim/text.h"

namespace epd_sim {
namespace {

constexpr std::size_t kBytesShown = 16;

std::string with_status(std::string text, int status) {
  if (status < 0) text += ' ' + std::to_string(status);
  return text;
}

}  // namespace

std::string format_time(std::int64_t ns) {
  const std::uint64_t magnitude = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  char text[32];
  char* p = text;
  if (ns < 0) *p++ = '-';
  p = std::to_chars(p, std::end(text), magnitude / 1'000'000'000).ptr;
  *p++ = '.';
  std::uint64_t micros = magnitude % 1'000'000'000 / 1000;
  for (int i = 5; i >= 0; --i, micros /= 10) p[i] = static_cast<char>('0' + micros % 10);
  return std::string(text, p + 6);
}

std::string format_bytes(std::span<const std::uint8_t> bytes) {
  const uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), bytes.data(), bytes.size());
  std::string text = format("%zu %08lX", bytes.size(), static_cast<unsigned long>(crc));
  const std::size_t shown = bytes.size() <= kBytesShown ? bytes.size() : kBytesShown;
  for (std::size_t i = 0; i < shown; ++i) text += format(" %02X", bytes[i]);
  if (shown < bytes.size()) text += " \u2026";
  return text;
}

Trace::Trace() { lines_.push_back(kTraceHeader); }

Trace::Trace(int data_command_line) : Trace() { dc_line_ = data_command_line; }

void Trace::adopt(std::vector<std::string> lines) {
  held_ = {};
  data_ = {};
  reads_ = {};
  sleeps_ = {};
  lines_ = std::move(lines);
}

void Trace::push(std::int64_t t, const std::string& text) { lines_.push_back(format_time(t) + ' ' + text); }

std::string Trace::render(const HeldWrite& w) const {
  return with_status("GPIO " + std::to_string(dc_line_) + ' ' + std::to_string(w.level), w.result);
}

std::string Trace::render(const DataRun& r) { return with_status("DATA " + format_bytes(r.bytes), r.status); }

std::string Trace::render(const ReadRun& r) {
  return "READ " + std::to_string(r.line) + ' ' + std::to_string(r.result) + ' ' + std::to_string(r.count);
}

std::string Trace::render(const SleepRun& r) {
  std::string text = "SLEEP " + r.seconds;
  if (r.count > 1) text += ' ' + std::to_string(r.count);
  return text;
}

void Trace::flush_sleeps() {
  if (!sleeps_.active) return;
  push(sleeps_.t, render(sleeps_));
  sleeps_.active = false;
}

void Trace::flush_reads() {
  if (!reads_.active) return;
  push(reads_.t, render(reads_));
  reads_.active = false;
}

void Trace::flush_data() {
  if (!data_.active) return;
  push(data_.t, render(data_));
  data_.active = false;
  data_.bytes.clear();
}

// A held write that did not pair came after any data run still open.
void Trace::flush_held() {
  if (!held_.active) return;
  flush_data();
  push(held_.t, render(held_));
  held_.active = false;
}

// Pending folds in the order they began: reads and sleeps never pend beside the others.
void Trace::flush_all() {
  flush_sleeps();
  flush_reads();
  flush_data();
  flush_held();
}

void Trace::line_write(std::int64_t t, int line, int level, int result) {
  flush_sleeps();
  flush_reads();
  flush_held();
  if (line == dc_line_ && line >= 0 && (level == 0 || level == 1)) {
    held_ = {true, t, level, result};
    return;
  }
  flush_data();
  push(t, with_status("GPIO " + std::to_string(line) + ' ' + std::to_string(level), result));
}

void Trace::spi_write(std::int64_t t, std::span<const std::uint8_t> bytes, int result, bool folds) {
  if (held_.active && folds && bytes.size() == 1) {
    const int status = held_.result < 0 ? held_.result : (result < 0 ? result : 0);
    held_.active = false;
    if (held_.level == 0) {
      flush_data();
      push(held_.t, with_status(format("CMD 0x%02X %s", bytes[0], command_name(bytes[0])), status));
      return;
    }
    if (data_.active && data_.status != status) flush_data();
    if (!data_.active) {
      data_.active = true;
      data_.t = held_.t;
      data_.status = status;
    }
    data_.bytes.push_back(bytes[0]);
    return;
  }
  flush_all();
  push(t, with_status("SPI " + format_bytes(bytes), result));
}

void Trace::spi_write_unread(std::int64_t t, int count, int result) {
  flush_all();
  push(t, "SPI " + std::to_string(count) + " - " + std::to_string(result));
}

void Trace::line_read(std::int64_t t, int line, int result) {
  if (reads_.active && reads_.line == line && reads_.result == result) {
    ++reads_.count;
    return;
  }
  flush_all();
  reads_ = {true, t, line, result, 1};
}

void Trace::sleep(std::int64_t t, double requested, bool settled) {
  // A program's sleeps are mostly of one length: its text is made once
  // (compared bit for bit, so that -0 keeps its sign).
  if (std::bit_cast<std::uint64_t>(requested) != std::bit_cast<std::uint64_t>(last_sleep_) ||
      last_sleep_text_.empty()) {
    last_sleep_ = requested;
    last_sleep_text_ = fixed(requested, 6);
  }
  std::string seconds = last_sleep_text_;
  if (settled && sleeps_.active && sleeps_.seconds == seconds) {
    ++sleeps_.count;
    return;
  }
  flush_all();
  sleeps_ = {true, t, std::move(seconds), 1};
}

void Trace::event(std::int64_t t, const std::string& text) {
  flush_all();
  push(t, text);
}

std::vector<std::string> Trace::lines() const {
  std::vector<std::string> all = lines_;
  if (sleeps_.active) all.push_back(format_time(sleeps_.t) + ' ' + render(sleeps_));
  if (reads_.active) all.push_back(format_time(reads_.t) + ' ' + render(reads_));
  if (data_.active) all.push_back(format_time(data_.t) + ' ' + render(data_));
  if (held_.active) all.push_back(format_time(held_.t) + ' ' + render(held_));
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

}  // namespace epd_sim

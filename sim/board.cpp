#include "sim/board.h"

#include <lgpio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/output.h"
#include "sim/text.h"
#include "sim/wiring.h"

namespace epd_sim {
namespace {

std::int64_t to_ns(double seconds) { return std::llround(seconds * 1e9); }

// A path as one trace field: blanks, control bytes and backslashes as \xNN.
std::string field(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '\\') {
      out += format("\\x%02X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string result_args(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::string str(int v) { return std::to_string(v); }

// lgpio's largest SPI count (LG_MAX_SPI_DEVICE_COUNT).
constexpr int kMaxSpiCount = 1 << 16;

// lgpio checks an SPI count before anything else: 1 to 65,536 bytes.
int spi_count_error(int count) { return count <= 0 || count > kMaxSpiCount ? LG_BAD_SPI_COUNT : LG_OKAY; }

// What lgpio answers a buffer call with an unknown handle, a null buffer or a
// negative count (`bad_count`, the device's own code); LG_OKAY when none applies.
int buffer_call_error(bool known_handle, const void* buffer, int count, int bad_count) {
  if (!known_handle) return LG_BAD_HANDLE;
  if (buffer == nullptr) return LG_BAD_POINTER;
  if (count < 0) return bad_count;
  return LG_OKAY;
}

}  // namespace

Board::Board(Settings settings)
    : settings_(std::move(settings)),
      panel_(*this),
      outputs_(settings_.out_dir, panel_.screen()),
      start_(std::chrono::steady_clock::now()) {
  panel_.set_connected(!settings_.faults.no_panel);
  panel_.set_busy_stuck(settings_.faults.busy_stuck);
  // This run's files replace an earlier run's from the start.
  outputs_.append_trace(trace_);
  outputs_.write_screen(panel_.screen());
  outputs_.write_report(run_view());
  if (!outputs_.write_error().empty()) throw std::runtime_error(outputs_.write_error());
}

Board::~Board() = default;

// ---- clock ----

void Board::update_clock() {
  if (!settings_.realtime) return;
  clock_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
}

void Board::begin_call() {
  update_clock();
  panel_.advance_to(seconds());
}

// Every few thousand calls the trace's new lines go to its file, and a
// report held back by its interval is written.
void Board::end_call() {
  last_activity_ns_ = clock_ns_;
  if (++calls_since_check_ >= 4096) keep_files_current();
}

void Board::keep_files_current() {
  calls_since_check_ = 0;
  outputs_.append_trace(trace_);
  if (outputs_.report_due()) outputs_.write_report(run_view());
}

double Board::now() {
  update_clock();
  return seconds();
}

Board::Sleep Board::sleep(double requested) {
  begin_call();
  // Only sleeping for longer than any pause a program makes between refreshes.
  const bool settled = clock_ns_ - last_activity_ns_ >= to_ns(kDefaultIdleExit);
  trace_.sleep(clock_ns_, requested, settled);
  const double secs = std::isnan(requested) || requested < 0 ? 0 : std::min(requested, kMaxSpan);
  std::int64_t span = to_ns(secs);
  Sleep plan;
  if (settings_.idle_exit > 0) {
    const std::int64_t limit = last_activity_ns_ + to_ns(settings_.idle_exit);
    if (clock_ns_ + span >= limit) {
      span = std::max<std::int64_t>(0, limit - clock_ns_);
      plan.run_over = true;
    }
  }
  if (settings_.realtime) {
    plan.wall_ns = span;
  } else {
    // A program that never stops sleeping, with no idle end: past the
    // settled span its sleeps take their time, so an endless idle loop
    // costs no processor time.
    if (settings_.from_environment && settings_.idle_exit == 0 && settled) plan.wall_ns = span;
    if (span >= kClockLimitNs - clock_ns_) {
      span = kClockLimitNs - clock_ns_;
      plan.run_over = true;
      plan.wall_ns = 0;
      clock_ran_out_ = true;
    }
  }
  timeline_.pause(seconds(), static_cast<double>(clock_ns_ + span) * 1e-9);
  if (!settings_.realtime) clock_ns_ += span;
  // While a program sleeps its files are at most kFilesLagWhileSleeping
  // behind: a busy wait's many short sleeps do not each cost a file write.
  const auto wall = std::chrono::steady_clock::now();
  if (!files_current_at_ || wall - *files_current_at_ >= kFilesLagWhileSleeping ||
      plan.wall_ns >= std::chrono::nanoseconds(kFilesLagWhileSleeping).count()) {
    keep_files_current();
    files_current_at_ = wall;
  }
  return plan;
}

std::uint64_t Board::timestamp_ns() {
  begin_call();
  end_call();
  return static_cast<std::uint64_t>(clock_ns_);
}

// ---- handles and lines ----

int Board::new_handle(Handle handle) {
  handles_.push_back(std::move(handle));
  return static_cast<int>(handles_.size()) - 1;
}

const Board::Handle* Board::handle_of(int handle, Kind kind) const {
  if (handle < 0 || handle >= static_cast<int>(handles_.size())) return nullptr;
  const Handle& h = handles_[static_cast<std::size_t>(handle)];
  return h.kind == kind && closed_handles_.count(handle) == 0 ? &h : nullptr;
}

Board::Line* Board::line_of(int handle, int line, int& error) {
  const Handle* h = handle_of(handle, Kind::chip);
  if (h == nullptr) {
    error = LG_BAD_HANDLE;
    return nullptr;
  }
  if (line < 0 || line >= kLinesPerChip) {
    error = LG_BAD_GPIO_NUMBER;
    return nullptr;
  }
  Line& l = chips_[static_cast<std::size_t>(h->chip_index)][static_cast<std::size_t>(line)];
  if (l.owner >= 0 && l.owner != handle) {
    error = LG_GPIO_BUSY;
    return nullptr;
  }
  error = LG_OKAY;
  return &l;
}

void Board::drive(int line, int level) {
  switch (wire_of(line)) {
    case Wire::reset:
      if (level != reset_wire_) {
        reset_wire_ = level;
        panel_.reset_line(level, seconds());
      }
      break;
    case Wire::data_command: dc_wire_ = level; break;
    case Wire::busy:
    case Wire::none: break;
  }
}

int Board::input_level(int line, const Line& state) {
  if (wire_of(line) == Wire::busy) return panel_.busy_level(seconds());
  if (state.mode == Mode::output) return state.level;
  return (state.flags & LG_SET_PULL_UP) != 0 ? 1 : 0;
}

int Board::gpiochip_open(int chip) {
  begin_call();
  int result = LG_CANNOT_OPEN_CHIP;
  if (!settings_.faults.no_gpiochip && (chip == 0 || chip == 4))
    result = new_handle({Kind::chip, chip == 0 ? 0 : 1, false, {}});
  trace_.event(clock_ns_, "OPEN gpiochip " + str(chip) + ' ' + str(result));
  end_call();
  return result;
}

int Board::claim(int handle, int line, Mode mode, int flags, int level) {
  int result = LG_OKAY;
  Line* l = line_of(handle, line, result);
  const bool output = mode == Mode::output;
  trace_.event(clock_ns_, result_args({"CLAIM", output ? "out" : "in", str(line), str(flags), output ? str(level) : "-",
                                       str(result)}));
  if (l != nullptr) {
    *l = {mode, handle, flags, output ? (level != 0 ? 1 : 0) : 0};
    if (output) drive(line, l->level);
  }
  return result;
}

int Board::claim_input(int handle, int flags, int line) {
  begin_call();
  const int result = claim(handle, line, Mode::input, flags, 0);
  end_call();
  return result;
}

int Board::claim_output(int handle, int flags, int line, int level) {
  begin_call();
  const int result = claim(handle, line, Mode::output, flags, level);
  end_call();
  return result;
}

int Board::gpio_read(int handle, int line) {
  begin_call();
  int result = LG_OKAY;
  if (Line* l = line_of(handle, line, result)) {
    if (l->mode == Mode::unclaimed) *l = {Mode::input, handle, 0, 0};
    result = input_level(line, *l);
  }
  trace_.line_read(clock_ns_, line, result);
  if (!settings_.realtime) clock_ns_ = std::min(clock_ns_ + kPollCostNs, kClockLimitNs);
  end_call();
  return result;
}

int Board::gpio_write(int handle, int line, int level) {
  begin_call();
  int result = LG_OKAY;
  Line* l = line_of(handle, line, result);
  trace_.line_write(clock_ns_, line, level, result);
  if (l != nullptr) {
    *l = {Mode::output, handle, l->mode == Mode::output ? l->flags : 0, level != 0 ? 1 : 0};
    drive(line, l->level);
  }
  end_call();
  return result;
}

int Board::tx_pwm(int handle, int line, float frequency, float duty, int offset, int cycles) {
  begin_call();
  int result = LG_OKAY;
  line_of(handle, line, result);
  trace_.event(clock_ns_, result_args({"PWM", str(handle), str(line), format("%g", frequency), format("%g", duty),
                                       str(offset), str(cycles), str(result)}));
  end_call();
  return result;
}

// ---- SPI ----

int Board::spi_open(int device, int channel, int baud, int flags) {
  begin_call();
  int result = LG_SPI_OPEN_FAILED;
  if (!settings_.faults.no_spi && device == 0 && (channel == 0 || channel == 1))
    result = new_handle({Kind::spi, 0, channel == 0, {}});
  trace_.event(clock_ns_, result_args({"SPIOPEN", str(device), str(channel), str(baud), str(flags), str(result)}));
  end_call();
  return result;
}

int Board::spi_read(int handle, char* buffer, int count) {
  begin_call();
  int result = spi_count_error(count);
  if (result == LG_OKAY)
    result = buffer_call_error(handle_of(handle, Kind::spi) != nullptr, buffer, count, LG_BAD_SPI_COUNT);
  if (result == LG_OKAY) {
    std::memset(buffer, 0, static_cast<std::size_t>(count));  // the panel sends nothing back
    result = count;
  }
  trace_.event(clock_ns_, result_args({"SPIREAD", str(handle), str(count), str(result)}));
  end_call();
  return result;
}

int Board::spi_write(int handle, const char* buffer, int count) {
  begin_call();
  const Handle* h = handle_of(handle, Kind::spi);
  int result = spi_count_error(count);
  if (result == LG_OKAY) result = buffer_call_error(h != nullptr, buffer, count, LG_BAD_SPI_COUNT);
  if (result == LG_OKAY) result = count;

  if (buffer == nullptr || result == LG_BAD_SPI_COUNT) {
    trace_.spi_write_unread(clock_ns_, count, result);
  } else {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer),
                                              static_cast<std::size_t>(count));
    trace_.spi_write(clock_ns_, bytes, result, h == nullptr || h->panel_link);
    if (h == nullptr) refused_bytes_ += bytes.size();
    if (h != nullptr && h->panel_link && result > 0) {
      const double t = seconds();
      for (const std::uint8_t b : bytes) panel_.byte(b, dc_wire_, t);
      link_bytes_ += bytes.size();
      bytes_since_refresh_ += bytes.size();
    }
  }
  end_call();
  return result;
}

// ---- serial and I2C ----

int Board::serial_open(const char* path, int baud, int flags) {
  begin_call();
  int result = LG_SERIAL_OPEN_FAILED;
  std::string shown = "-";
  if (path == nullptr) {
    result = LG_BAD_POINTER;
  } else {
    const std::string p = path;
    shown = field(p);
    if (p.starts_with("/dev/tty") || p.starts_with("/dev/serial")) {
      serial_ports_.try_emplace(p);
      result = new_handle({Kind::serial, 0, false, p});
    }
  }
  trace_.event(clock_ns_, result_args({"SEROPEN", shown, str(baud), str(flags), str(result)}));
  end_call();
  return result;
}

int Board::serial_write_byte(int handle, int value) {
  begin_call();
  const Handle* h = handle_of(handle, Kind::serial);
  int result = LG_OKAY;
  if (h == nullptr)
    result = LG_BAD_HANDLE;
  else if (value < 0 || value > 0xFF)
    result = LG_BAD_SERIAL_PARAM;
  else
    serial_ports_[h->path].push_back(static_cast<std::uint8_t>(value));
  trace_.event(clock_ns_, result_args({"SERWRITEBYTE", str(handle), str(value), str(result)}));
  end_call();
  return result;
}

int Board::serial_read_byte(int handle) {
  begin_call();
  const Handle* h = handle_of(handle, Kind::serial);
  int result = LG_BAD_HANDLE;
  if (h != nullptr) {
    auto& pending = serial_ports_[h->path];
    if (pending.empty()) {
      result = LG_SERIAL_READ_NO_DATA;
    } else {
      result = pending.front();
      pending.pop_front();
    }
  }
  trace_.event(clock_ns_, result_args({"SERREADBYTE", str(handle), str(result)}));
  end_call();
  return result;
}

int Board::serial_write(int handle, const char* buffer, int count) {
  begin_call();
  const Handle* h = handle_of(handle, Kind::serial);
  const int result = buffer_call_error(h != nullptr, buffer, count, LG_BAD_SERIAL_PARAM);

  std::string bytes_field = str(count) + " -";
  if (buffer != nullptr && count >= 0) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer),
                                              static_cast<std::size_t>(count));
    bytes_field = format_bytes(bytes);
    if (result == LG_OKAY) {
      auto& pending = serial_ports_[h->path];
      pending.insert(pending.end(), bytes.begin(), bytes.end());
    }
  }
  trace_.event(clock_ns_, result_args({"SERWRITE", str(handle), bytes_field, str(result)}));
  end_call();
  return result;
}

int Board::serial_read(int handle, char* buffer, int count) {
  begin_call();
  const Handle* h = handle_of(handle, Kind::serial);
  int result = buffer_call_error(h != nullptr, buffer, count, LG_BAD_SERIAL_PARAM);
  if (result == LG_OKAY) {
    auto& pending = serial_ports_[h->path];
    const std::size_t n = std::min(pending.size(), static_cast<std::size_t>(count));
    std::copy_n(pending.begin(), n, buffer);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    result = static_cast<int>(n);
  }
  trace_.event(clock_ns_, result_args({"SERREAD", str(handle), str(count), str(result)}));
  end_call();
  return result;
}

int Board::i2c_open(int bus, int address, int flags) {
  begin_call();
  int result = LG_I2C_OPEN_FAILED;
  if (address < 0 || address > 0x7F)
    result = LG_BAD_I2C_ADDR;
  else if (bus == 0 || bus == 1)
    result = new_handle({Kind::i2c, 0, false, {}});
  trace_.event(clock_ns_, result_args({"I2COPEN", str(bus), str(address), str(flags), str(result)}));
  end_call();
  return result;
}

// ---- inspection ----

int Board::line_level(int chip, int line) {
  if ((chip != 0 && chip != 4) || line < 0 || line >= kLinesPerChip) return -1;
  const Line& l = chips_[chip == 0 ? 0 : 1][static_cast<std::size_t>(line)];
  if (l.mode == Mode::unclaimed) return -1;
  update_clock();
  return input_level(line, l);
}

std::vector<std::uint8_t> Board::serial_pending(const std::string& path) const {
  const auto it = serial_ports_.find(path);
  if (it == serial_ports_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

bool Board::panel_busy() {
  update_clock();
  return panel_.busy_level(seconds()) == 0;
}

// ---- panel events ----

void Board::on_refresh(const Refresh& refresh, std::span<const Colour> screen) {
  Refresh r = refresh;
  r.index = static_cast<int>(refreshes_.size()) + 1;
  r.bytes = bytes_since_refresh_;
  r.violations = std::move(violations_since_refresh_);
  r.warnings = std::move(warnings_since_refresh_);
  bytes_since_refresh_ = 0;
  violations_since_refresh_.clear();
  warnings_since_refresh_.clear();
  r.frame = outputs_.frame_name(r.index, r.kind);
  trace_.event(to_ns(r.end), result_args({"REFRESH", r.kind, str(r.x0), str(r.y0), str(r.x1), str(r.y1),
                                          fixed(r.end - r.start, 6), r.frame.empty() ? "-" : r.frame}));
  refreshes_.push_back(std::move(r));
  if (!outputs_.enabled()) return;
  outputs_.frame(refreshes_.back(), screen);
  outputs_.append_trace(trace_);
  outputs_.write_report_if_due(run_view());
}

void Board::on_violation(double time, const std::string& text) {
  const std::string line = one_line(text);
  violations_.push_back({time, line});
  violations_since_refresh_.push_back(line);
  trace_.event(to_ns(time), "VIOLATION " + line);
}

void Board::on_warning(double time, const std::string& text) {
  const std::string line = one_line(text);
  warnings_.push_back({time, line});
  warnings_since_refresh_.push_back(line);
  trace_.event(to_ns(time), "WARNING " + line);
}

// ---- outputs ----

RunView Board::run_view() const {
  return {settings_,   seconds(),      kPollCostNs,        refreshes_,      violations_,      warnings_,     timeline_,
          link_bytes_, refused_bytes_, panel_.connected(), panel_.asleep(), panel_.powered(), clock_ran_out_};
}

void Board::write_outputs() {
  if (!outputs_.enabled()) return;
  trace_.close_folds();
  outputs_.append_trace(trace_);
  outputs_.write_screen(panel_.screen());
  outputs_.write_report(run_view());
}

std::string Board::summary() const { return outputs_.summary(run_view()); }

int Board::finish_run() {
  if (!finished_) {
    update_clock();
    panel_.advance_to(seconds());
    panel_.finish(seconds());
    finished_ = true;
    write_outputs();
    std::fprintf(stderr, "%s\n", summary().c_str());
    std::fflush(stderr);
  }
  if (!outputs_.write_error().empty()) return kExitBadSetting;
  return violations_.empty() ? kExitClean : kExitViolations;
}

}  // namespace epd_sim

namespace epd_sim {

// ---- frees and closes ----

int Board::gpio_free(int handle, int line) {
  begin_call();
  int result = LG_OKAY;
  Line* l = line_of(handle, line, result);
  // lgpio frees only a line this handle claimed.
  if (result == LG_GPIO_BUSY || (l != nullptr && l->mode == Mode::unclaimed)) {
    result = LG_GPIO_NOT_ALLOCATED;
  } else if (l != nullptr) {
    *l = Line{};
  }
  trace_.event(clock_ns_, result_args({"FREE", str(line), str(result)}));
  end_call();
  return result;
}

int Board::gpiochip_close(int handle) {
  begin_call();
  int result = LG_BAD_HANDLE;
  if (const Handle* h = handle_of(handle, Kind::chip)) {
    for (Line& l : chips_[static_cast<std::size_t>(h->chip_index)])
      if (l.owner == handle) l = Line{};
    closed_handles_.insert(handle);
    result = LG_OKAY;
  }
  trace_.event(clock_ns_, result_args({"CLOSE gpiochip", str(handle), str(result)}));
  end_call();
  return result;
}

int Board::spi_close(int handle) {
  begin_call();
  int result = LG_BAD_HANDLE;
  if (handle_of(handle, Kind::spi) != nullptr) {
    closed_handles_.insert(handle);
    result = LG_OKAY;
  }
  trace_.event(clock_ns_, result_args({"SPICLOSE", str(handle), str(result)}));
  end_call();
  return result;
}

}  // namespace epd_sim

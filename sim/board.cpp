#include "sim/board.h"

#include <lgpio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/text.h"

namespace epd75::sim {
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
      start_(std::chrono::steady_clock::now()),
      wall_start_ns_(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count()) {
  const bool defaults = settings_.panels.empty() || settings_.default_panels;
  if (settings_.panels.empty()) settings_.panels.assign(kDefaultWirings.begin(), kDefaultWirings.end());
  // spidev0.0 first, with nothing on its link when no panel is wired there:
  // its panel holds the output folder.
  constexpr SpiDevice kFirst{0, 0};
  std::optional<Wiring> first;
  for (const Wiring& w : settings_.panels)
    if (device_of(w) == kFirst) first = w;
  const std::vector<std::string> header = board_trace_.lines();
  panels_.push_back(std::make_unique<BoardPanel>(*this, kFirst, first, header));
  for (const Wiring& w : settings_.panels)
    if (device_of(w) != kFirst) panels_.push_back(std::make_unique<BoardPanel>(*this, device_of(w), w, header));
  for (const auto& p : panels_) p->by_default = defaults;
  map_lines();
}

Board::~Board() = default;

BoardFacts Board::facts() const {
  return {settings_, seconds(), kPollCostNs, refused_bytes_, clock_ran_out_, panels_used() > 1};
}

// ---- panels ----

BoardPanel* Board::panel_at(SpiDevice device) {
  for (const auto& p : panels_)
    if (p->device() == device) return p.get();
  return nullptr;
}

void Board::map_lines() {
  owners_.fill(nullptr);
  for (const auto& p : panels_)
    if (const auto& w = p->wiring())
      for (const int line : {w->reset, w->data_command, w->busy}) owners_[static_cast<std::size_t>(line)] = p.get();
}

int Board::panels_used() const {
  return static_cast<int>(std::count_if(panels_.begin(), panels_.end(), [](const auto& p) { return p->opened(); }));
}

std::vector<Wiring> Board::wirings() const {
  std::vector<Wiring> out;
  for (const auto& p : panels_)
    if (p->wiring()) out.push_back(*p->wiring());
  return out;
}

void Board::attach_panel(const Wiring& wiring) {
  const SpiDevice device = device_of(wiring);
  BoardPanel* existing = panel_at(device);
  if (existing != nullptr && existing->wiring() == wiring) return;
  if (opened_devices_.count({device.device, device.channel}) != 0)
    throw std::logic_error(
        "epd75::sim::attach_panel: " + device_name(device) + " was opened already with " +
        (existing != nullptr && existing->wiring() ? describe(*existing->wiring()) : std::string("no panel on it")) +
        "; a panel is wired before its device is opened");
  // A panel of the default wirings whose device no program opened gives
  // way to one whose lines it shares (a single panel on CE1 with the usual
  // lines, say); one in use does not.
  for (const auto& p : panels_) {
    if (p->by_default && p->wiring() && p->device() != device && !p->opened() &&
        !wiring_error(wiring, std::span(&*p->wiring(), 1)).empty())
      p->rewire(std::nullopt);
  }
  std::vector<Wiring> others;
  for (const auto& p : panels_)
    if (p->wiring() && p->device() != device) others.push_back(*p->wiring());
  const std::string error = wiring_error(wiring, others);
  if (!error.empty()) throw std::invalid_argument("epd75::sim::attach_panel: " + error);
  if (existing != nullptr)
    existing->rewire(wiring);
  else
    panels_.push_back(std::make_unique<BoardPanel>(*this, device, wiring, board_trace_.lines()));
  map_lines();
}

template <typename Record>
void Board::record(BoardPanel* owner, Record&& record) {
  if (finished_) return;  // the run is over: nothing more is recorded
  if (owner != nullptr) {
    record(owner->trace());
    return;
  }
  record(board_trace_);
  for (const auto& p : panels_) record(p->trace());
}

void Board::record_event(BoardPanel* owner, const std::string& text) {
  record(owner, [&](Trace& trace) { trace.event(clock_ns_, text); });
}

// ---- clock ----

void Board::update_clock() {
  if (!settings_.realtime) return;
  clock_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
}

// A panel whose device was never opened has nothing under way: only the
// panels on opened devices catch up, and only when the clock has moved
// since they last did (at the same time there is nothing to catch up).
void Board::begin_call() {
  update_clock();
  if (clock_ns_ == caught_up_ns_) return;
  caught_up_ns_ = clock_ns_;
  for (BoardPanel* p : opened_panels_) p->emulator().advance_to(seconds());
}

// Every few thousand calls the trace's new lines go to its file, and a
// report held back by its interval is written.
void Board::end_call(bool activity) {
  if (activity) last_activity_ns_ = clock_ns_;
  if (++calls_since_check_ >= 4096) keep_files_current();
  files_after_refreshes();
}

void Board::keep_files_current() {
  calls_since_check_ = 0;
  for (const auto& p : panels_) p->keep_files_current();
}

double Board::now() {
  update_clock();
  return seconds();
}

// The idle span counts from the latest of the program's last call other than
// a sleep and the end of what a panel has under way: a busy period (a panel
// stuck busy by the busy-stuck fault never ends one and does not hold the
// run), a reset pulse not yet followed by a byte, and a busy wait (the
// program's last read of the busy line found the panel busy). The last two
// hold the run for at most the settled span from where they began, so that a
// program that leaves one unfinished still ends.
std::int64_t Board::idle_since() const {
  std::int64_t since = last_activity_ns_;
  const auto later = [&since](std::int64_t t) { since = std::max(since, std::min(t, kClockLimitNs)); };
  const std::int64_t hold = to_ns(kDefaultIdleExit);
  for (const BoardPanel* p : opened_panels_) {
    if (const std::optional<double> fell = p->emulator().reset_under_way()) later(to_ns(*fell) + hold);
    if (const std::optional<double> end = p->emulator().busy_until()) later(to_ns(*end));
    if (const std::optional<std::int64_t> read = p->busy_wait_since()) later(*read + hold);
  }
  return since;
}

Board::Sleep Board::sleep(double requested) {
  begin_call();
  // Only sleeping for longer than any pause a program makes between refreshes.
  const bool settled = clock_ns_ - last_activity_ns_ >= to_ns(kDefaultIdleExit);
  record(nullptr, [&](Trace& trace) { trace.sleep(clock_ns_, requested, settled); });
  const double secs = std::isnan(requested) || requested < 0 ? 0 : std::min(requested, kMaxSpan);
  std::int64_t span = to_ns(secs);
  Sleep plan;
  // After the run is over a program that goes on sleeps in wall time: it
  // neither spins nor hangs. Past the clock's end there is no time left to
  // wait for: the sleep ends at once, for the program to end.
  if (finished_) {
    plan.wall_ns = clock_ran_out_ ? 0 : span;
    if (!settings_.realtime) clock_ns_ = std::min(clock_ns_ + span, kClockLimitNs);
    return plan;
  }
  if (settings_.idle_exit > 0) {
    const std::int64_t limit = idle_since() + to_ns(settings_.idle_exit);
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
  files_after_refreshes();
  for (const auto& p : panels_) p->timeline().pause(seconds(), static_cast<double>(clock_ns_ + span) * 1e-9);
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

// As a line read's own time: the panels catch up at the next call.
void Board::elapse(std::int64_t ns) {
  if (!settings_.realtime && ns > 0) clock_ns_ = std::min(clock_ns_ + std::min(ns, kClockLimitNs), kClockLimitNs);
}

std::uint64_t Board::timestamp_ns() {
  begin_call();
  end_call(false);
  return static_cast<std::uint64_t>(clock_ns_);
}

std::int64_t Board::wall_ns() {
  begin_call();
  end_call(false);
  std::int64_t stepped = 0;
  for (const WallStep& step : settings_.wall_steps)
    if (to_ns(step.at) <= clock_ns_) stepped += to_ns(step.by);
  return wall_start_ns_ + clock_ns_ + stepped;
}

// ---- handles and lines ----

int Board::new_handle(Handle handle) {
  handles_.push_back(std::move(handle));
  return static_cast<int>(handles_.size()) - 1;
}

const Board::Handle* Board::handle_of(int handle, Kind kind) const {
  if (handle < 0 || handle >= static_cast<int>(handles_.size())) return nullptr;
  const Handle& h = handles_[static_cast<std::size_t>(handle)];
  return h.kind == kind && !h.closed ? &h : nullptr;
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
  if (BoardPanel* owner = owner_of(line)) owner->drive(owner->wire_of(line), level, seconds());
}

int Board::input_level(int line, const Line& state) {
  BoardPanel* owner = owner_of(line);
  if (owner != nullptr && owner->wire_of(line) == Wire::busy) return owner->busy_level(seconds());
  if (state.mode == Mode::output) return state.level;
  if (pressed(line)) return 0;
  return (state.flags & LG_SET_PULL_UP) != 0 ? 1 : 0;
}

bool Board::pressed(int line) const {
  return std::any_of(settings_.presses.begin(), settings_.presses.end(), [&](const Press& p) {
    return p.line == line && clock_ns_ >= to_ns(p.at) && clock_ns_ < to_ns(p.at + p.held);
  });
}

int Board::claim_alert(int handle, int flags, int edges, int line, int notify) {
  begin_call();
  int result = claim(handle, line, Mode::input, flags, 0);
  if (result == LG_OKAY) {
    Line& l = *line_of(handle, line, result);
    l.edges = edges & LG_BOTH_EDGES;
    l.notify = notify;
    l.alerted_until_ns = clock_ns_;
  }
  end_call();
  return result;
}

int Board::set_debounce(int handle, int line, int debounce_us) {
  begin_call();
  int result = LG_OKAY;
  if (Line* l = line_of(handle, line, result)) l->debounce_ns = std::max(0, debounce_us) * std::int64_t{1000};
  end_call();
  return result;
}

int Board::set_alerts_func(int handle, int line, lgGpioAlertsFunc_t callback, void* user) {
  begin_call();
  int result = LG_OKAY;
  if (Line* l = line_of(handle, line, result)) {
    l->callback = callback;
    l->user = user;
  }
  end_call();
  return result;
}

std::vector<Board::DueAlert> Board::due_alerts() {
  update_clock();
  std::vector<DueAlert> due;
  Chip& chip = chips_[0];
  for (int n = 0; n < kLinesPerChip; ++n) {
    Line& l = chip[static_cast<std::size_t>(n)];
    if (l.mode != Mode::input || l.edges == 0 || l.callback == nullptr) continue;
    // The line's edges in time order (a press falls, its release rises),
    // each reported where the level it leads to lasts the debounce time.
    std::vector<std::pair<std::int64_t, int>> edges;
    for (const Press& p : settings_.presses) {
      if (p.line != n) continue;
      edges.emplace_back(to_ns(p.at), 0);
      edges.emplace_back(to_ns(p.at + p.held), 1);
    }
    std::stable_sort(edges.begin(), edges.end());
    int reported = 1;
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const std::int64_t next = i + 1 < edges.size() ? edges[i + 1].first : kClockLimitNs;
      const std::int64_t at = edges[i].first + l.debounce_ns;
      if (next - edges[i].first < l.debounce_ns || edges[i].second == reported) continue;
      reported = edges[i].second;
      if (at <= l.alerted_until_ns || at > clock_ns_) continue;
      if ((l.edges & (reported == 0 ? LG_FALLING_EDGE : LG_RISING_EDGE)) == 0) continue;
      lgGpioAlert_t alert{};
      alert.report.timestamp = static_cast<std::uint64_t>(at);
      alert.report.chip = 0;
      alert.report.gpio = static_cast<std::uint8_t>(n);
      alert.report.level = static_cast<std::uint8_t>(reported);
      alert.nfyHandle = l.notify;
      due.push_back({l.callback, l.user, alert});
    }
    l.alerted_until_ns = std::max(l.alerted_until_ns, clock_ns_);
  }
  return due;
}

int Board::gpiochip_open(int chip) {
  begin_call();
  int result = LG_CANNOT_OPEN_CHIP;
  if (!settings_.faults.no_gpiochip && (chip == 0 || chip == 4))
    result = new_handle({Kind::chip, chip == 0 ? 0 : 1, nullptr, {}});
  record_event(nullptr, "OPEN gpiochip " + str(chip) + ' ' + str(result));
  end_call();
  return result;
}

int Board::claim(int handle, int line, Mode mode, int flags, int level) {
  int result = LG_OKAY;
  Line* l = line_of(handle, line, result);
  const bool output = mode == Mode::output;
  record_event(owner_of(line), result_args({"CLAIM", output ? "out" : "in", str(line), str(flags),
                                            output ? str(level) : "-", str(result)}));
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
    BoardPanel* owner = owner_of(line);
    if (owner != nullptr && owner->wire_of(line) == Wire::busy) owner->busy_read(result, clock_ns_);
  }
  record(owner_of(line), [&](Trace& trace) { trace.line_read(clock_ns_, line, result); });
  if (!settings_.realtime) clock_ns_ = std::min(clock_ns_ + kPollCostNs, kClockLimitNs);
  end_call();
  return result;
}

int Board::gpio_write(int handle, int line, int level) {
  begin_call();
  int result = LG_OKAY;
  Line* l = line_of(handle, line, result);
  record(owner_of(line), [&](Trace& trace) { trace.line_write(clock_ns_, line, level, result); });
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
  record_event(owner_of(line), result_args({"PWM", str(handle), str(line), format("%g", frequency), format("%g", duty),
                                            str(offset), str(cycles), str(result)}));
  end_call();
  return result;
}

// ---- SPI ----

// The Pi's SPI0 has its two chip selects, spidev0.0 and spidev0.1; any
// other device opens when a panel is wired to it.
int Board::spi_open(int device, int channel, int baud, int flags) {
  begin_call();
  BoardPanel* panel = panel_at({device, channel});
  int result = LG_SPI_OPEN_FAILED;
  if (!settings_.faults.no_spi && (panel != nullptr || (device == 0 && (channel == 0 || channel == 1)))) {
    result = new_handle({Kind::spi, 0, panel, {}});
    opened_devices_.insert({device, channel});
  }
  record_event(panel, result_args({"SPIOPEN", str(device), str(channel), str(baud), str(flags), str(result)}));
  if (panel != nullptr && result >= 0) {
    if (!panel->opened()) {
      opened_panels_.push_back(panel);
      caught_up_ns_ = -1;  // the new one catches up at the next call
    }
    panel->link_opened(baud, seconds());
  }
  end_call();
  return result;
}

int Board::spi_read(int handle, char* buffer, int count) {
  begin_call();
  const Handle* h = handle_of(handle, Kind::spi);
  int result = spi_count_error(count);
  if (result == LG_OKAY) result = buffer_call_error(h != nullptr, buffer, count, LG_BAD_SPI_COUNT);
  if (result == LG_OKAY) {
    std::memset(buffer, 0, static_cast<std::size_t>(count));  // the panel sends nothing back
    result = count;
  }
  record_event(h != nullptr ? h->panel : nullptr, result_args({"SPIREAD", str(handle), str(count), str(result)}));
  end_call();
  return result;
}

int Board::spi_write(int handle, const char* buffer, int count) {
  begin_call();
  const Handle* h = handle_of(handle, Kind::spi);
  int result = spi_count_error(count);
  if (result == LG_OKAY) result = buffer_call_error(h != nullptr, buffer, count, LG_BAD_SPI_COUNT);
  if (result == LG_OKAY) result = count;

  BoardPanel* panel = h != nullptr ? h->panel : nullptr;
  if (buffer == nullptr || result == LG_BAD_SPI_COUNT) {
    record(panel, [&](Trace& trace) { trace.spi_write_unread(clock_ns_, count, result); });
  } else {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer),
                                              static_cast<std::size_t>(count));
    // A write that failed may pair with a held data/command write, as one on a panel's link does.
    const bool folds = h == nullptr || panel != nullptr;
    record(panel, [&](Trace& trace) { trace.spi_write(clock_ns_, bytes, result, folds, panel != nullptr); });
    if (h == nullptr) refused_bytes_ += bytes.size();
    if (panel != nullptr && result > 0) panel->send(bytes, seconds());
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
      result = new_handle({Kind::serial, 0, nullptr, p});
    }
  }
  record_event(nullptr, result_args({"SEROPEN", shown, str(baud), str(flags), str(result)}));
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
  record_event(nullptr, result_args({"SERWRITEBYTE", str(handle), str(value), str(result)}));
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
  record_event(nullptr, result_args({"SERREADBYTE", str(handle), str(result)}));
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
  record_event(nullptr, result_args({"SERWRITE", str(handle), bytes_field, str(result)}));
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
  record_event(nullptr, result_args({"SERREAD", str(handle), str(count), str(result)}));
  end_call();
  return result;
}

int Board::i2c_open(int bus, int address, int flags) {
  begin_call();
  int result = LG_I2C_OPEN_FAILED;
  if (address < 0 || address > 0x7F)
    result = LG_BAD_I2C_ADDR;
  else if (bus == 0 || bus == 1)
    result = new_handle({Kind::i2c, 0, nullptr, {}});
  record_event(nullptr, result_args({"I2COPEN", str(bus), str(address), str(flags), str(result)}));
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

bool Board::panel_busy(BoardPanel& panel) {
  update_clock();
  return panel.busy_level(seconds()) == 0;
}

// ---- outputs ----

void Board::write_outputs() {
  for (const auto& p : panels_) p->write_outputs();
}

// The line of each panel used, or spidev0.0's when none was; once the run
// is over, the summary it ended with.
std::string Board::summary() const {
  if (finished_) return final_summary_;
  std::string lines;
  for (const auto& p : panels_)
    if (p->opened()) lines += (lines.empty() ? "" : "\n") + p->summary();
  return lines.empty() ? panels_.front()->summary() : lines;
}

int Board::finish_run() {
  if (!finished_) {
    update_clock();
    for (const auto& p : panels_) {
      p->emulator().advance_to(seconds());
      p->emulator().finish(seconds());
    }
    write_outputs();
    final_summary_ = summary();
    for (const auto& p : panels_) p->close_run();
    finished_ = true;
    end_status_ = run_status();
    std::fprintf(stderr, "%s\n", final_summary_.c_str());
    std::fflush(stderr);
  }
  return end_status_;
}

int Board::run_status() const {
  const auto any = [this](auto what) { return std::any_of(panels_.begin(), panels_.end(), what); };
  if (any([](const auto& p) { return p->outputs_lost(); })) return kExitBadSetting;
  if (any([](const auto& p) { return p->counts().violations > 0; })) return kExitViolations;
  return clock_ran_out_ ? kExitClockEnd : kExitClean;
}

}  // namespace epd75::sim

namespace epd75::sim {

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
  record_event(owner_of(line), result_args({"FREE", str(line), str(result)}));
  end_call();
  return result;
}

int Board::gpiochip_close(int handle) {
  begin_call();
  int result = LG_BAD_HANDLE;
  if (const Handle* h = handle_of(handle, Kind::chip)) {
    for (Line& l : chips_[static_cast<std::size_t>(h->chip_index)])
      if (l.owner == handle) l = Line{};
    handles_[static_cast<std::size_t>(handle)].closed = true;
    result = LG_OKAY;
  }
  record_event(nullptr, result_args({"CLOSE gpiochip", str(handle), str(result)}));
  end_call();
  return result;
}

int Board::spi_close(int handle) {
  begin_call();
  int result = LG_BAD_HANDLE;
  const Handle* h = handle_of(handle, Kind::spi);
  if (h != nullptr) {
    handles_[static_cast<std::size_t>(handle)].closed = true;
    result = LG_OKAY;
  }
  record_event(h != nullptr ? h->panel : nullptr, result_args({"SPICLOSE", str(handle), str(result)}));
  end_call();
  return result;
}

}  // namespace epd75::sim

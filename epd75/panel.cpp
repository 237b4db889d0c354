#include "epd75/panel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/kd_lgpio.h"
#include "epd/driver.h"

namespace epd75 {
namespace {

using epd75::driver::BusyFor;
using epd75::driver::Config;
using epd75::driver::Fault;

using Kind = Status::Kind;

const Status kNotOpen{Kind::closed, "the panel is not open: call open() first"};
const Status kBusy{Kind::operation_under_way,
                   "busy: an operation of this panel is under way (called from its progress callback?)"};

// The window's bytes for a partial refresh, whole banks of the frame: 1 bits
// white, 0 bits black (the partial configuration's sense); red shows white.
std::vector<std::uint8_t> window_bytes(const Frame& frame, const Window& banks) {
  constexpr int kBank = EPD_BANK_PIXELS;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(banks.width / kBank) * static_cast<std::size_t>(banks.height));
  const auto black = frame.black_plane();
  const auto red = frame.red_plane();
  for (int y = banks.y; y < banks.y + banks.height; ++y) {
    for (int bank = banks.x / kBank; bank < (banks.x + banks.width) / kBank; ++bank) {
      const std::size_t i = static_cast<std::size_t>(y) * EPD_ROW_BYTES + static_cast<std::size_t>(bank);
      bytes.push_back(static_cast<std::uint8_t>(~(black[i] & ~red[i])));
    }
  }
  return bytes;
}

std::string gpio(int line) { return "GPIO " + std::to_string(line); }

// Why `wiring` cannot be opened beside `other`, an open panel's, or empty.
std::string clash(const epd75::driver::Wiring& wiring, const epd75::driver::Wiring& other) {
  if (wiring.spi_device == other.spi_device && wiring.spi_channel == other.spi_channel)
    return "another Panel of this program has /dev/" + epd75::driver::spi_device_name(other) + " open";
  for (const int line : {wiring.reset_pin, wiring.dc_pin, wiring.busy_pin})
    for (const int taken : {other.reset_pin, other.dc_pin, other.busy_pin})
      if (line == taken)
        return "another Panel of this program (on /dev/" + epd75::driver::spi_device_name(other) + ") uses " +
               gpio(line);
  return "";
}

// The kind of a driver's fault, as callers branch on it.
Kind kind_of(const Fault& fault) {
  switch (fault.kind) {
    case Fault::Kind::none: return Kind::none;
    case Fault::Kind::board_model: return Kind::board_model;
    case Fault::Kind::gpiochip: return Kind::no_gpio_chip;
    case Fault::Kind::line: return fault.line_held_elsewhere() ? Kind::line_busy : Kind::line_refused;
    case Fault::Kind::spi_open: return Kind::no_spi;
    case Fault::Kind::link: return Kind::spi_write;
    case Fault::Kind::busy_timeout: return Kind::busy_timeout;
    case Fault::Kind::busy_unreadable: return Kind::busy_unreadable;
  }
  return Kind::other;
}

// Whether this build drives the virtual board (the panel library is built once for each board).
#ifdef EPD75_VIRTUAL_BOARD
constexpr bool kVirtualBoard = true;
#else
constexpr bool kVirtualBoard = false;
#endif

// The longest a state file's last refresh is taken to lie back (about 31
// years): far past any interval, and its nanoseconds far inside 64 bits.
constexpr double kLongestAgo = 1e9;

// The board's clock for intervals (it never steps), and its wall clock for
// the state file, which outlives a reboot.
std::int64_t board_ns(const epd75::board::Board& board) { return static_cast<std::int64_t>(board.now_ns()); }

double unix_seconds(const epd75::board::Board& board) { return static_cast<double>(board.wall_ns()) * 1e-9; }

// Seconds as a note shows them: whole seconds from 10 up, else a tenth.
std::string seconds_text(double seconds) {
  const double shown = seconds >= 10 ? std::round(seconds) : std::round(seconds * 10) / 10;
  std::string text = std::to_string(shown);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text + " s";
}

// The wirings of the open Panels of this program.
std::mutex openWiringsMutex;
std::vector<epd75::driver::Wiring> openWirings;

}  // namespace

struct Panel::State {
  explicit State(const PanelConfig& c)
      : config(c),
        driver(c.wiring),
        state_file(c.care.state_file ? *c.care.state_file : default_state_file(c.wiring, kVirtualBoard)) {
    driver.set_link(epd75::driver::LinkKind::bulk);
    driver.set_busy_pace(epd75::driver::BusyPace::sleeping);
    driver.set_busy_listener({&State::heard, this});
    driver.set_border(c.border);
  }

  PanelConfig config;
  epd75::driver::Driver driver;
  bool open = false;
  bool awake = false;   // configured and powered by an operation of this panel, not yet asleep
  bool unknown = true;  // not yet woken or put to sleep by this panel: it may be awake
  std::function<void(double)> progress;
  std::string board_message;

  // Care of the panel: the state file (empty: none), when the last refresh
  // ended on the board's clock, the partial refreshes since the last full
  // one, and the notes of the operation under way.
  std::filesystem::path state_file;
  std::optional<std::int64_t> last_refresh_ns;
  int partials = 0;
  std::vector<std::string> notes;

  // The refresh being waited for.
  int last_percent = -1;
  bool saw_busy = false;  // a read found the panel busy during a refresh

  // One operation at a time: another thread waits for it, the thread that
  // runs it (from the progress callback) is refused.
  std::mutex operation;
  std::atomic<std::thread::id> operating{};

  static void heard(void* context, BusyFor what, std::uint64_t waitedNs) {
    auto& s = *static_cast<State*>(context);
    if (!epd75::driver::is_refresh(what)) return;
    s.saw_busy = true;
    if (!s.progress) return;
    const double fraction =
        std::min(1.0, static_cast<double>(waitedNs) * 1e-9 / epd75::driver::expected_busy_seconds(what));
    const int percent = static_cast<int>(fraction * 100);
    if (percent == s.last_percent) return;
    s.last_percent = percent;
    s.progress(fraction);
  }

  Status failure(const Fault& fault) const { return {kind_of(fault), epd75::driver::describe(fault, config.wiring)}; }

  // What the state file says, mapped onto this board's clock. A last
  // refresh that lies ahead of the wall clock (which stepped back since, or
  // was wrong then) counts as one that just ended: the wait is one interval
  // at most, never the step.
  void read_state() {
    if (state_file.empty()) return;
    const CareState kept = read_care_state(state_file);
    partials = std::max(partials, kept.partials_since_full);
    if (!kept.last_refresh_unix) return;
    const epd75::board::Board& board = driver.board();
    const double ago = std::max(0.0, unix_seconds(board) - *kept.last_refresh_unix);
    const std::int64_t at = board_ns(board) - static_cast<std::int64_t>(std::min(ago, kLongestAgo) * 1e9);
    if (!last_refresh_ns || at > *last_refresh_ns) last_refresh_ns = at;
  }

  // Before a refresh: the interval since the last one, kept as the care rule says.
  Status keep_interval() {
    if (!last_refresh_ns || config.care.min_interval_s <= 0) return {};
    const double since = static_cast<double>(board_ns(driver.board()) - *last_refresh_ns) * 1e-9;
    const double left = config.care.min_interval_s - since;
    if (left <= 0) return {};
    const std::string rule = "the panel needs " + seconds_text(config.care.min_interval_s) + " between updates";
    switch (config.care.interval_rule) {
      case IntervalRule::wait:
        if (awake) {  // not powered through the wait
          if (Status slept = sleep(); !slept) return slept;
        }
        epd75::sleep(left);
        notes.push_back("waited " + seconds_text(left) + " before refreshing: " + rule);
        return {};
      case IntervalRule::warn:
        notes.push_back("refreshed " + seconds_text(since) + " after the last refresh: " + rule);
        return {};
      case IntervalRule::refuse: break;
    }
    return {Kind::care_refused, "refused: the last refresh ended " + seconds_text(since) + " ago and " + rule + " (" +
                                    seconds_text(left) + " to go)"};
  }

  // After a refresh: its time and kind, kept in the state file too.
  void record_refresh(bool partial) {
    last_refresh_ns = board_ns(driver.board());
    partials = partial ? std::min(partials, kMostPartialsKept - 1) + 1 : 0;
    if (state_file.empty()) return;
    const std::string error = write_care_state(state_file, {unix_seconds(driver.board()), partials});
    if (!error.empty()) notes.push_back("the panel's state was not kept: " + error);
  }

  // A refresh: the interval kept first, then the panel woken and refreshed.
  template <typename Wake, typename Refresh>
  Status refresh(Wake wake, Refresh write, bool partial) {
    notes.clear();
    if (Status refused = keep_interval(); !refused) return refused;
    Status status = run(wake, write);
    if (status) {
      record_refresh(partial);
      if (config.care.sleep_after_refresh) status = sleep();
    }
    status.notes = std::move(notes);
    notes.clear();
    return status;
  }

  // Runs `wake` (an initialisation) without progress, then `refresh` (a
  // frame write ending in a refresh) with progress.
  template <typename Wake, typename Refresh>
  Status run(Wake wake, Refresh refresh, bool refreshes = true) {
    if (!open) return kNotOpen;
    Fault fault = wake();
    if (fault.ok()) {
      awake = true;
      unknown = false;
      saw_busy = false;
      last_percent = -1;
      if (refreshes && progress) progress(0.0);
      last_percent = 0;
      fault = refresh();
    }
    if (!fault.ok()) {
      awake = false;  // a panel that did not answer is not sent a sleep sequence it cannot take
      unknown = true;
      return failure(fault);
    }
    // A refresh keeps the panel busy for seconds; a busy line that never
    // went low means nothing took the frame.
    if (refreshes && !saw_busy) {
      awake = false;
      unknown = true;
      return {Kind::no_panel,
              "the panel never went busy during its refresh: check that it is connected (power, SPI wiring, "
              "busy line " +
                  gpio(config.wiring.busy_pin) + ")"};
    }
    if (refreshes && progress) progress(1.0);
    return {};
  }

  Status sleep() {
    if (!open) return kNotOpen;
    if (!awake && !unknown) return {};  // asleep already
    // A panel this program has not woken may be awake (a program stopped before
    // its sleep): wake it in the full configuration so that it takes the sleep sequence.
    const bool wake = !awake;
    Status status =
        run([&] { return wake ? driver.init(Config::full) : Fault{}; }, [&] { return driver.deep_sleep(); }, false);
    if (status) awake = false;
    return status;
  }

  Status show(const Frame& frame, Mode mode) {
    if (mode == Mode::full) {
      return refresh([&] { return driver.init(Config::full); },
                     [&] {
                       return driver.write_frame(epd75::driver::inverted(frame.black_plane().data()),
                                                 epd75::driver::as_is(frame.red_plane().data()));
                     },
                     false);
    }
    const Frame shown = as_shown(frame, Mode::fast);
    return refresh([&] { return driver.init(Config::fast); },
                   [&] {
                     return driver.write_frame(epd75::driver::inverted(shown.black_plane().data()),
                                               epd75::driver::fill(0x00));
                   },
                   false);
  }

  // Holds the panel for one operation.
  class Operation {
   public:
    explicit Operation(State& state) : state_(state) {
      if (state.operating.load() == std::this_thread::get_id()) return;
      lock_ = std::unique_lock(state.operation);
      state.operating.store(std::this_thread::get_id());
    }
    ~Operation() {
      if (lock_.owns_lock()) state_.operating.store({});
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    // Another operation of this thread is under way.
    bool refused() const { return !lock_.owns_lock(); }

   private:
    State& state_;
    std::unique_lock<std::mutex> lock_;
  };

  Status close() {
    if (!open) return {};
    Status status;
    if (awake) status = sleep();  // the panel keeps its picture; power is not left on
    driver.close();
    open = false;
    awake = false;
    unknown = true;
    const std::lock_guard lock(openWiringsMutex);
    std::erase(openWirings, config.wiring);
    return status;
  }
};

Panel::Panel(const PanelConfig& config) : state_(std::make_unique<State>(config)) {}

Panel::~Panel() {
  const State::Operation operation(*state_);
  if (!operation.refused()) state_->close();
}

const PanelConfig& Panel::config() const { return state_->config; }

Status Panel::close() {
  const State::Operation operation(*state_);
  if (operation.refused()) return kBusy;
  return state_->close();
}

Status Panel::open() {
  const State::Operation operation(*state_);
  if (operation.refused()) return kBusy;
  State& s = *state_;
  if (s.open) return {};
  const epd75::driver::Wiring& wiring = s.config.wiring;
  if (std::string problem = epd75::driver::wiring_problem(wiring); !problem.empty())
    return {Kind::bad_argument, problem};
  if (std::string problem = care_problem(s.config.care); !problem.empty()) return {Kind::bad_argument, problem};
  {
    const std::lock_guard lock(openWiringsMutex);
    for (const epd75::driver::Wiring& other : openWirings)
      if (std::string problem = clash(wiring, other); !problem.empty()) return {Kind::in_use, problem};
    openWirings.push_back(wiring);
  }
  const Fault fault = s.driver.open();
  s.board_message = fault.chip_message;
  if (fault.ok()) s.read_state();
  if (!fault.ok()) {
    s.driver.close();
    const std::lock_guard lock(openWiringsMutex);
    std::erase(openWirings, wiring);
    return s.failure(fault);
  }
  s.open = true;
  return {};
}

bool Panel::is_open() const { return state_->open; }

const std::string& Panel::board_message() const { return state_->board_message; }

Status Panel::show(const Frame& frame, Mode mode) {
  const State::Operation operation(*state_);
  if (operation.refused()) return kBusy;
  return state_->show(frame, mode);
}

Status Panel::show_window(const Frame& frame, Window window, Window* refreshed) {
  if (!window_fits(window)) {
    return {Kind::bad_argument, "window " + std::to_string(window.x) + "," + std::to_string(window.y) + "," +
                                    std::to_string(window.width) + "," + std::to_string(window.height) +
                                    " is not a rectangle inside the " + std::to_string(kWidth) + " x " +
                                    std::to_string(kHeight) + " panel"};
  }
  const State::Operation operation(*state_);
  if (operation.refused()) return kBusy;
  State& s = *state_;
  const int limit = s.config.care.full_after_partials;
  if (s.open && limit > 0 && s.partials >= limit) {
    if (refreshed != nullptr) *refreshed = {0, 0, kWidth, kHeight};
    Status status = s.show(frame, Mode::full);
    if (status)
      status.notes.insert(status.notes.begin(), "a full refresh instead of the partial one, after " +
                                                    std::to_string(limit) +
                                                    " partial refreshes: it clears what they leave behind");
    return status;
  }
  const Window banks = bank_window(window);
  if (refreshed != nullptr) *refreshed = banks;
  const std::vector<std::uint8_t> bytes = window_bytes(frame, banks);
  epd75::driver::Driver& d = s.driver;
  return s.refresh([&] { return d.init(Config::partial); },
                   [&] {
                     return d.show_part(static_cast<std::uint32_t>(banks.x), static_cast<std::uint32_t>(banks.y),
                                        bytes.data(), static_cast<std::uint32_t>(banks.height),
                                        static_cast<std::uint32_t>(banks.width));
                   },
                   true);
}

Status Panel::clear(Color color) {
  const State::Operation operation(*state_);
  if (operation.refused()) return kBusy;
  const std::uint8_t plane1 = color == Color::white ? 0xFF : 0x00;
  const std::uint8_t plane2 = color == Color::red ? 0xFF : 0x00;
  epd75::driver::Driver& d = state_->driver;
  return state_->refresh([&] { return d.init(Config::full); },
                         [&] { return d.write_frame(epd75::driver::fill(plane1), epd75::driver::fill(plane2)); },
                         false);
}

Status Panel::sleep() {
  const State::Operation operation(*state_);
  if (operation.refused()) return kBusy;
  return state_->sleep();
}

std::optional<double> Panel::last_refresh() const {
  if (!state_->last_refresh_ns) return std::nullopt;
  return static_cast<double>(*state_->last_refresh_ns) * 1e-9;
}

int Panel::partials_since_full() const { return state_->partials; }

void Panel::set_interval_rule(IntervalRule rule) {
  const State::Operation operation(*state_);
  if (!operation.refused()) state_->config.care.interval_rule = rule;
}

void Panel::set_border(std::optional<Border> border) {
  const State::Operation operation(*state_);
  if (operation.refused()) return;
  state_->config.border = border;
  state_->driver.set_border(border);
}

Frame as_shown(Frame frame, Mode mode) {
  if (mode == Mode::full) return frame;
  const auto black = frame.black_plane();
  const auto red = frame.red_plane();
  for (std::size_t i = 0; i < black.size(); ++i) {
    black[i] = static_cast<std::uint8_t>(black[i] & ~red[i]);
    red[i] = 0;
  }
  return frame;
}

void sleep(double seconds) {
  // The board sleeps whole milliseconds in 32 bits: long sleeps go in parts of a day.
  constexpr double kPartMs = 86'400'000;
  const epd75::board::Board& board = epd75::board::shared_board;
  double ms = std::isfinite(seconds) && seconds > 0 ? std::round(seconds * 1000) : 0;
  while (ms > 0) {
    const double part = std::min(ms, kPartMs);
    const std::int64_t before = board_ns(board);
    board.sleep_ms(static_cast<std::uint32_t>(part));
    ms -= part;
    // A part the board cut short ended its run (the virtual board's idle
    // end, or the end of its clock): the rest is not slept, so that the
    // caller learns of the end now.
    if (static_cast<double>(board_ns(board) - before) < part * 1e6) return;
  }
}

double now() { return static_cast<double>(board_ns(epd75::board::shared_board)) * 1e-9; }
double wall_now() { return static_cast<double>(epd75::board::shared_board.wall_ns()) * 1e-9; }

void Panel::set_progress(std::function<void(double)> progress) {
  const State::Operation operation(*state_);
  if (operation.refused()) return;
  state_->progress = std::move(progress);
}

}  // namespace epd75

// The panel emulator. The controller is modelled at the level the driver
// sees it: commands with their data bytes, two plane memories, a handful of
// configuration registers, power and sleep state, a busy line with fixed
// busy times, and the screen the planes were last refreshed onto.
//
// Every fault the wire shows goes to the protocol checker (on_violation).
// Runs of bytes that are all wrong for one reason (sent while busy, while
// asleep, while reset is held low, data with no command) are folded into
// one violation that gives their count; a fold is reported as soon as the
// run ends or before any other event, so events always come in time order.
#include "panel.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace epd_sim {
namespace {

// Busy times, from figures measured on this class of panel.
constexpr double kPowerOnTime = 0.133;
constexpr double kPowerOffTime = 0.025;
constexpr double kFullRefreshTime = 17.1;    // three-colour waveform
constexpr double kFastRefreshTime = 6.0;     // forced temperature, whole screen
constexpr double kPartialRefreshTime = 1.5;  // partial mode
constexpr double kMaxIdlePowerOn = 60.0;     // power on longer than this without a refresh wears the panel
constexpr double kMinResetPulse = 10e-6;

constexpr int kRowBytes = kPanelWidth / 8;

// Power-on register values.
constexpr std::uint8_t kDefaultPanelSetting = 0x0F;  // three-colour, no mirroring
constexpr std::uint8_t kDefaultDataInterval = 0x11;  // polarity 01

// Panel setting (0x00) bits.
constexpr std::uint8_t kPsBlackWhite = 0x10;
constexpr std::uint8_t kPsGateScanUp = 0x08;        // 0: rows mirrored
constexpr std::uint8_t kPsSourceShiftRight = 0x04;  // 0: columns mirrored
// Cascade setting (0xE0) bit that makes the controller use the 0xE5 temperature.
constexpr std::uint8_t kCascadeForceTemp = 0x02;

constexpr std::uint8_t kDeepSleepCheck = 0xA5;
constexpr int kWindowBytes = 9;

enum Code : std::uint8_t {
  kPanelSetting = 0x00,
  kPowerSetting = 0x01,
  kPowerOff = 0x02,
  kPowerOn = 0x04,
  kBoosterSoftStart = 0x06,
  kDeepSleep = 0x07,
  kLoadPlane1 = 0x10,
  kRefresh = 0x12,
  kLoadPlane2 = 0x13,
  kDualSpi = 0x15,
  kDataInterval = 0x50,
  kTcon = 0x60,
  kResolution = 0x61,
  kPartialWindow = 0x90,
  kPartialIn = 0x91,
  kPartialOut = 0x92,
  kCascade = 0xE0,
  kForceTemp = 0xE5,
};

struct CommandInfo {
  bool known = false;
  int min_data = 0;
  int max_data = 0;  // kAnyLength: a plane load
  const char* name = "";
};
constexpr int kAnyLength = -1;

constexpr std::array<CommandInfo, 256> make_commands() {
  std::array<CommandInfo, 256> t{};
  auto set = [&t](std::uint8_t code, int min, int max, const char* name) { t[code] = {true, min, max, name}; };
  set(kPanelSetting, 1, 1, "panel setting");
  set(kPowerSetting, 4, 4, "power setting");
  set(kPowerOff, 0, 0, "power off");
  set(kPowerOn, 0, 0, "power on");
  set(kBoosterSoftStart, 4, 4, "booster soft start");
  set(kDeepSleep, 1, 1, "deep sleep");
  set(kLoadPlane1, 0, kAnyLength, "plane 1 load");
  set(kRefresh, 0, 0, "refresh");
  set(kLoadPlane2, 0, kAnyLength, "plane 2 load");
  set(kDualSpi, 1, 1, "dual SPI");
  set(kDataInterval, 1, 2, "VCOM and data interval");
  set(kTcon, 1, 1, "TCON setting");
  set(kResolution, 4, 4, "resolution");
  set(kPartialWindow, kWindowBytes, kWindowBytes, "partial window");
  set(kPartialIn, 0, 0, "partial in");
  set(kPartialOut, 0, 0, "partial out");
  set(kCascade, 1, 1, "cascade setting");
  set(kForceTemp, 1, 1, "forced temperature");
  return t;
}
constexpr std::array<CommandInfo, 256> kCommands = make_commands();
static_assert(kCommands[kLoadPlane2].max_data == kAnyLength);

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style by design; the format attribute has the compiler check every call
std::string format(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// The noise a plane memory holds when the panel has forgotten it: a fixed
// seed per plane, so every run shows the same garbage.
void fill_noise(std::span<std::uint8_t> plane, std::uint64_t seed) {
  std::uint64_t x = seed;
  for (std::size_t i = 0; i < plane.size(); i += 8) {
    // splitmix64
    x += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (std::size_t k = 0; k < 8 && i + k < plane.size(); ++k) plane[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
  }
}
constexpr std::uint64_t kNoiseSeed1 = 0x7E57'0001;
constexpr std::uint64_t kNoiseSeed2 = 0x7E57'0002;

}  // namespace

struct Panel::State {
  explicit State(PanelEvents& ev) : events(ev), screen(kPanelWidth * kPanelHeight, Colour::white) {
    fill_noise(planes[0], kNoiseSeed1);
    fill_noise(planes[1], kNoiseSeed2);
    reset_registers();
  }

  // What the controller is doing while the busy line is low.
  enum class Busy { none, power_on, power_off, refresh };
  // Why a run of bytes is being folded.
  enum class Fold { none, busy, asleep, reset_low, stray_data };

  struct Window {
    int xs = 0, xe = kPanelWidth - 1, ys = 0, ye = kPanelHeight - 1;  // as sent, inclusive
    // Clipped to the panel; empty when x1 < x0 or y1 < y0.
    int x0() const { return xs; }
    int x1() const { return std::min(xe, kPanelWidth - 1); }
    int y0() const { return ys; }
    int y1() const { return std::min(ye, kPanelHeight - 1); }
    bool empty() const { return x1() < x0() || y1() < y0(); }
    int byte_cols() const { return empty() ? 0 : x1() / 8 - x0() / 8 + 1; }
    int rows() const { return empty() ? 0 : y1() - y0() + 1; }
  };

  PanelEvents& events;
  bool connected = true;
  bool stuck = false;
  std::uint64_t received = 0;
  double now = 0;

  // Reset line.
  int reset_level = 1;
  double reset_low_since = 0;

  // Configuration registers and modes (cleared by a reset).
  std::uint8_t panel_setting = kDefaultPanelSetting;
  std::uint8_t data_interval = kDefaultDataInterval;
  std::uint8_t cascade = 0;
  int force_temp = -1;
  std::array<std::uint8_t, 4> resolution{0x03, 0x20, 0x02, 0x58};  // 800 x 600
  double reset_time = -1;
  bool partial = false;
  Window window;
  bool powered = false;
  bool asleep = false;

  // Power-on wear check.
  double idle_powered_since = 0;
  bool idle_warned = false;

  // Busy period.
  Busy busy = Busy::none;
  double busy_start = 0;
  double busy_end = 0;

  // The command being received.
  int command = -1;  // -1: none since reset
  int data_count = 0;
  std::array<std::uint8_t, kWindowBytes> window_data{};

  // The plane load in progress (command 0x10 or 0x13).
  std::uint8_t* load_plane = nullptr;
  std::size_t load_index = 0;  // next byte of the plane
  int load_col = 0;            // byte column within the window row
  int load_cols = 0;           // byte columns per window row
  std::size_t load_left = 0;   // bytes the plane or window still takes
  std::size_t load_capacity = 0;
  std::size_t load_overflow = 0;

  // The fold in progress.
  Fold fold = Fold::none;
  std::uint64_t fold_count = 0;
  std::uint8_t fold_first = 0;
  double fold_time = 0;
  int fold_command = -1;  // for stray data: the command that takes none
  Busy fold_busy = Busy::none;

  std::array<std::array<std::uint8_t, kPlaneBytes>, 2> planes{};
  std::vector<Colour> screen;

  // ---- checker ----

  void report(double t, const std::string& text) {
    flush_fold();
    events.on_violation(t, text);
  }

  void flush_fold() {
    if (fold == Fold::none) return;
    const Fold f = fold;
    fold = Fold::none;
    const std::uint64_t n = fold_count;
    fold_count = 0;
    // "byte 0x10 and 99 more sent while asleep ..."
    const std::string more = n == 1 ? "" : format(" and %llu more", static_cast<unsigned long long>(n - 1));
    std::string what = format("byte 0x%02X", fold_first) + more;
    switch (f) {
      case Fold::busy: what += format(" sent while busy (%s in progress)", busy_name(fold_busy)); break;
      case Fold::asleep: what += " sent while asleep (the panel ignores the link until a reset pulse)"; break;
      case Fold::reset_low: what += " sent while the reset line is held low"; break;
      case Fold::stray_data:
        what = "data " + what + " with no command";
        if (fold_command < 0)
          what += " (none since reset)";
        else
          what += format(" (command 0x%02X %s takes no data)", fold_command, kCommands[fold_command].name);
        break;
      case Fold::none: break;
    }
    events.on_violation(fold_time, what);
  }

  void add_to_fold(Fold f, std::uint8_t value, double t) {
    if (fold != f || (f == Fold::stray_data && fold_command != command)) flush_fold();
    if (fold == Fold::none) {
      fold = f;
      fold_first = value;
      fold_time = t;
      fold_command = command;
      fold_busy = busy;
    }
    ++fold_count;
  }

  static const char* busy_name(Busy b) {
    switch (b) {
      case Busy::power_on: return "power on";
      case Busy::power_off: return "power off";
      case Busy::refresh: return "refresh";
      case Busy::none: break;
    }
    return "nothing";
  }

  // ---- time ----

  void advance(double t) {
    if (t < now) t = now;
    for (;;) {
      if (busy != Busy::none) {
        if (stuck || busy_end > t) break;
        complete_busy();
        continue;
      }
      if (powered && !idle_warned && t > idle_powered_since + kMaxIdlePowerOn) {
        idle_warned = true;
        report(idle_powered_since + kMaxIdlePowerOn,
               format("power left on for more than %.0f s without a refresh (idle since %.6f s)", kMaxIdlePowerOn,
                      idle_powered_since));
      }
      break;
    }
    now = t;
  }

  void start_busy(Busy what, double t, double duration) {
    busy = what;
    busy_start = t;
    busy_end = t + duration;
    if (stuck) events.on_busy(t, std::numeric_limits<double>::infinity());
  }

  void complete_busy() {
    const Busy done = busy;
    const double t = busy_end;
    busy = Busy::none;
    flush_fold();
    events.on_busy(busy_start, t);
    switch (done) {
      case Busy::power_on:
        if (!powered) idle_warned = false;
        set_powered(true, t);
        idle_powered_since = t;
        break;
      case Busy::power_off: set_powered(false, t); break;
      case Busy::refresh:
        idle_powered_since = t;
        finish_refresh(t);
        break;
      case Busy::none: break;
    }
  }

  // A busy period still running when the run ends: it would have ended as scheduled.
  void finish_busy() {
    if (busy != Busy::none && !stuck) events.on_busy(busy_start, busy_end);
  }

  // ---- wire ----

  void reset_line(int level, double t) {
    advance(t);
    level = level ? 1 : 0;
    if (level == reset_level) return;
    reset_level = level;
    if (level == 0) {
      reset_low_since = t;
      return;
    }
    const double width = t - reset_low_since;
    if (width < kMinResetPulse) {
      report(t, format("reset pulse of %.3f us is shorter than %.0f us; the controller was not reset", width * 1e6,
                       kMinResetPulse * 1e6));
      return;
    }
    flush_fold();
    end_command(t);
    if (!stuck && busy != Busy::none) {  // an unfinished operation is abandoned
      busy = Busy::none;
      events.on_busy(busy_start, t);
    }
    reset_registers();
    reset_time = t;
    if (asleep) events.on_sleep(t, false);
    asleep = false;
  }

  void reset_registers() {
    panel_setting = kDefaultPanelSetting;
    data_interval = kDefaultDataInterval;
    cascade = 0;
    force_temp = -1;
    resolution = {0x03, 0x20, 0x02, 0x58};
    partial = false;
    window = Window{};
    set_powered(false, now);
    command = -1;
    data_count = 0;
    load_plane = nullptr;
  }

  void byte(std::uint8_t value, int dc, double t) {
    if (!connected) return;
    ++received;
    advance(t);
    Fold f = Fold::none;
    if (reset_level == 0)
      f = Fold::reset_low;
    else if (asleep)
      f = Fold::asleep;
    else if (busy != Busy::none)
      f = Fold::busy;
    else if (dc != 0 && (command < 0 || (kCommands[command].known && kCommands[command].max_data == 0)))
      f = Fold::stray_data;
    if (f != Fold::none) {
      add_to_fold(f, value, t);
      return;
    }
    if (fold != Fold::none) flush_fold();
    if (dc == 0)
      on_command(value, t);
    else
      on_data(value, t);
  }

  // ---- commands ----

  // Closes the command being received: its data length, an overflowing
  // plane load and a deep sleep that never got its check byte.
  void end_command(double t) {
    if (command < 0) return;
    const CommandInfo& info = kCommands[command];
    const int cmd = command;
    command = -1;
    if (!info.known) return;
    if (load_plane) {
      load_plane = nullptr;
      if (load_overflow > 0) {
        const std::size_t sent = load_capacity + load_overflow;
        std::string holds = partial ? format("the window holds %zu (%d byte columns x %d rows)", load_capacity,
                                             window.byte_cols(), window.rows())
                                    : format("the plane holds %zu", load_capacity);
        report(t, format("command 0x%02X (%s) overflowed by %zu byte%s: %zu sent, %s; the excess was dropped", cmd,
                         info.name, load_overflow, load_overflow == 1 ? "" : "s", sent, holds.c_str()));
      }
      return;
    }
    if (cmd == kDeepSleep && data_count == 0) {
      report(t, "command 0x07 (deep sleep) without its data byte 0xA5; the panel stays awake");
      return;
    }
    if (data_count < info.min_data || data_count > info.max_data) {
      const std::string takes = info.min_data == info.max_data ? format("%d", info.min_data)
                                                               : format("%d or %d", info.min_data, info.max_data);
      report(t, format("command 0x%02X (%s) got %d data byte%s, takes %s", cmd, info.name, data_count,
                       data_count == 1 ? "" : "s", takes.c_str()));
    }
  }

  void on_command(std::uint8_t code, double t) {
    end_command(t);
    command = code;
    data_count = 0;
    if (!kCommands[code].known) {
      report(t, format("unknown command 0x%02X", code));
      return;
    }
    switch (code) {
      case kPowerOn: start_busy(Busy::power_on, t, kPowerOnTime); break;
      case kPowerOff: start_busy(Busy::power_off, t, kPowerOffTime); break;
      case kRefresh:
        if (!powered) {
          report(t, "refresh (0x12) with power off; nothing was refreshed");
          break;
        }
        start_busy(Busy::refresh, t,
                   partial                ? kPartialRefreshTime
                   : forced_temperature() ? kFastRefreshTime
                                          : kFullRefreshTime);
        break;
      case kPartialIn: partial = true; break;
      case kPartialOut: partial = false; break;
      case kLoadPlane1:
      case kLoadPlane2: start_load(code == kLoadPlane1 ? 0 : 1); break;
      default: break;
    }
  }

  bool forced_temperature() const { return (cascade & kCascadeForceTemp) != 0 && force_temp >= 0; }

  void set_powered(bool on, double t) {
    if (powered == on) return;
    powered = on;
    events.on_power(t, on);
  }

  void start_load(int which) {
    load_plane = planes[which].data();
    load_overflow = 0;
    load_col = 0;
    if (partial) {
      load_cols = window.byte_cols();
      load_capacity = static_cast<std::size_t>(load_cols) * static_cast<std::size_t>(window.rows());
      load_index = load_capacity ? static_cast<std::size_t>(window.y0()) * kRowBytes + window.x0() / 8 : 0;
    } else {
      load_cols = kRowBytes;
      load_capacity = kPlaneBytes;
      load_index = 0;
    }
    load_left = load_capacity;
  }

  void on_data(std::uint8_t value, double t) {
    const int index = data_count++;
    if (load_plane) {
      if (load_left == 0) {
        ++load_overflow;
        return;
      }
      --load_left;
      load_plane[load_index++] = value;
      if (++load_col == load_cols) {
        load_col = 0;
        load_index += kRowBytes - load_cols;
      }
      return;
    }
    switch (command) {
      case kPanelSetting:
        if (index == 0) panel_setting = value;
        break;
      case kDataInterval:
        if (index == 0) data_interval = value;
        break;
      case kCascade:
        if (index == 0) cascade = value;
        break;
      case kForceTemp:
        if (index == 0) force_temp = value;
        break;
      case kResolution:
        if (index < 4) resolution[static_cast<std::size_t>(index)] = value;
        break;
      case kPartialWindow:
        if (index < kWindowBytes) window_data[index] = value;
        if (index == kWindowBytes - 1) set_window(t);
        break;
      case kDeepSleep:
        if (index != 0) break;
        if (value != kDeepSleepCheck) {
          report(t, format("command 0x07 (deep sleep) got data byte 0x%02X, takes 0xA5; the panel stays awake", value));
          break;
        }
        enter_deep_sleep();
        break;
      default: break;
    }
  }

  void set_window(double t) {
    auto word = [this](int i) { return window_data[i] << 8 | window_data[i + 1]; };
    window.xs = word(0);
    window.xe = word(2);
    window.ys = word(4);
    window.ye = word(6);
    if (window.empty() || window.xe >= kPanelWidth || window.ye >= kPanelHeight)
      report(t, format("partial window (0x90) columns %d..%d, rows %d..%d %s the %d x %d panel", window.xs, window.xe,
                       window.ys, window.ye, window.empty() ? "is empty or outside" : "reaches beyond", kPanelWidth,
                       kPanelHeight));
  }

  void enter_deep_sleep() {
    command = -1;  // complete; nothing more is taken
    data_count = 0;
    asleep = true;
    set_powered(false, now);
    events.on_sleep(now, true);
    partial = false;
    fill_noise(planes[0], kNoiseSeed1);
    fill_noise(planes[1], kNoiseSeed2);
  }

  // ---- screen ----

  Colour colour_at(int mx, int my) const {
    const std::size_t i = static_cast<std::size_t>(my) * kRowBytes + static_cast<std::size_t>(mx) / 8;
    const int bit = 7 - (mx & 7);
    const int p1 = planes[0][i] >> bit & 1;
    const int p2 = planes[1][i] >> bit & 1;
    // Polarity bit 0 gives the sense of a 1 bit: with 1, a plane 1 one is
    // white and a plane 2 one is red (or white in black/white mode); with 0
    // both senses flip. Polarity bit 1 is not modelled.
    const int sense = data_interval & 1;
    if (panel_setting & kPsBlackWhite) return p2 == sense ? Colour::white : Colour::black;
    if (p2 == sense) return Colour::red;
    return p1 == sense ? Colour::white : Colour::black;
  }

  void finish_refresh(double t) {
    const bool flip_rows = (panel_setting & kPsGateScanUp) == 0;
    const bool flip_cols = (panel_setting & kPsSourceShiftRight) == 0;
    // The rectangle in memory coordinates, then as it lands on the screen.
    int mx0 = 0, mx1 = kPanelWidth - 1, my0 = 0, my1 = kPanelHeight - 1;
    if (partial) {
      mx0 = window.x0();
      mx1 = window.x1();
      my0 = window.y0();
      my1 = window.y1();
    }
    Refresh r{};
    r.kind = partial ? "partial" : forced_temperature() ? "fast" : "full";
    r.start = busy_start;
    r.end = t;
    r.config.black_white = (panel_setting & kPsBlackWhite) != 0;
    r.config.ddx = data_interval & 3;
    r.config.rows_reversed = flip_rows;
    r.config.columns_reversed = flip_cols;
    r.config.hres = (resolution[0] & 3) << 8 | (resolution[1] & 0xF8);
    r.config.vres = (resolution[2] & 3) << 8 | resolution[3];
    r.config.forced_temperature = forced_temperature() ? force_temp : -1;
    r.config.reset_time = reset_time;
    r.x0 = flip_cols ? kPanelWidth - 1 - mx1 : mx0;
    r.x1 = flip_cols ? kPanelWidth - 1 - mx0 : mx1;
    r.y0 = flip_rows ? kPanelHeight - 1 - my1 : my0;
    r.y1 = flip_rows ? kPanelHeight - 1 - my0 : my1;
    for (int y = std::max(r.y0, 0); y <= r.y1; ++y) {
      const int my = flip_rows ? kPanelHeight - 1 - y : y;
      for (int x = std::max(r.x0, 0); x <= r.x1; ++x) {
        const int mx = flip_cols ? kPanelWidth - 1 - x : x;
        screen[static_cast<std::size_t>(y) * kPanelWidth + x] = colour_at(mx, my);
      }
    }
    events.on_refresh(r, screen);
  }
};

Panel::Panel(PanelEvents& events) : state_(std::make_unique<State>(events)) {}
Panel::~Panel() = default;

void Panel::set_connected(bool connected) { state_->connected = connected; }
void Panel::set_busy_stuck(bool stuck) { state_->stuck = stuck; }

void Panel::reset_line(int level, double t) {
  if (state_->connected)
    state_->reset_line(level, t);
  else
    state_->advance(t);
}

void Panel::byte(std::uint8_t value, int dc_level, double t) {
  if (state_->connected)
    state_->byte(value, dc_level, t);
  else
    state_->advance(t);
}

int Panel::busy_level(double t) {
  state_->advance(t);
  if (!state_->connected) return 1;
  return state_->busy == State::Busy::none ? 1 : 0;
}

void Panel::advance_to(double t) { state_->advance(t); }

void Panel::finish(double t) {
  state_->advance(t);
  state_->flush_fold();
  state_->finish_busy();
  state_->end_command(t);
}

void Panel::flush_violations() { state_->flush_fold(); }

std::span<const std::uint8_t, kPlaneBytes> Panel::plane(int which) const {
  if (which != 1 && which != 2) throw std::invalid_argument("Panel::plane: which must be 1 or 2");
  return std::span<const std::uint8_t, kPlaneBytes>(state_->planes[which - 1]);
}

const std::vector<Colour>& Panel::screen() const { return state_->screen; }
bool Panel::asleep() const { return state_->asleep; }
bool Panel::powered() const { return state_->powered; }
bool Panel::busy() const { return state_->busy != State::Busy::none; }
bool Panel::connected() const { return state_->connected; }
std::uint64_t Panel::bytes_received() const { return state_->received; }

}  // namespace epd_sim

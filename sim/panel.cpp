// The panel emulator. The controller is modelled at the level the driver
// sees it: commands with their data bytes, two plane memories, the
// configuration registers, power and sleep state, a busy line with fixed
// busy times, and the screen the planes were last refreshed onto. What is
// wrong on the wire, or likely unmeant, goes to the protocol checker.
#include "sim/panel.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "sim/checker.h"
#include "sim/commands.h"
#include "sim/registers.h"
#include "sim/timing.h"

namespace epd75::sim {
namespace {

// The controller's memory: up to 800 x 600 pixels, each plane 600 rows of up to 100 bytes.
constexpr int kMaxHres = 800;
constexpr int kMaxVres = 600;
constexpr int kRamRowBytes = kMaxHres / 8;
// Codes that are no command of this controller, since the reset pulse or the
// last refresh, after which the link is taken as carrying another protocol.
constexpr int kUnknownCommandsForOtherProtocol = 8;
constexpr std::size_t kRamBytes = static_cast<std::size_t>(kRamRowBytes) * kMaxVres;
using Ram = std::array<std::uint8_t, kRamBytes>;

// Register values after a reset.
constexpr std::array<std::uint8_t, 2> kDefaultCdi = {0x31, 0x07};
constexpr std::array<std::uint8_t, 4> kDefaultTres = {0x03, 0x20, 0x02, 0x58};  // 800 x 600
// The datasheet gives no default window; the board's is the glass, 0-799 x 0-479.
constexpr std::array<std::uint8_t, 9> kDefaultPtl = {0x00, 0x00, 0x03, 0x1F, 0x00, 0x00, 0x01, 0xDF, 0x01};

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

// A ten-bit value sent as two bytes: bits 9-8 of the first, then the second.
int ten_bits(std::uint8_t high, std::uint8_t low) { return (high & 0x03) << 8 | low; }

// The configuration registers, as a reset leaves them.
struct Registers {
  std::uint8_t psr = psr::kDefault;
  std::array<std::uint8_t, 2> cdi = kDefaultCdi;
  std::array<std::uint8_t, 4> tres = kDefaultTres;
  std::array<std::uint8_t, 4> gsst{};  // HST, VST: 0, 0
  std::array<std::uint8_t, 9> ptl = kDefaultPtl;
  std::uint8_t ccset = 0;
  int tsset = -1;  // -1: never written
  bool partial = false;

  bool black_white() const { return (psr & psr::kKwR) != 0; }
  bool rows_reversed() const { return (psr & psr::kUd) == 0; }
  bool columns_reversed() const { return (psr & psr::kShl) == 0; }
  int ddx() const { return cdi[0] & cdi::kDdxMask; }
  int hres_sent() const { return ten_bits(tres[0], tres[1]) & ~7; }
  int vres_sent() const { return ten_bits(tres[2], tres[3]); }
  int hres() const { return std::clamp(hres_sent(), 8, kMaxHres); }
  int vres() const { return std::clamp(vres_sent(), 1, kMaxVres); }
  int hst() const { return ten_bits(gsst[0], gsst[1]) & ~7; }
  int vst() const { return ten_bits(gsst[2], gsst[3]); }
  bool scan_outside_window() const { return (ptl[8] & ptl::kPtScan) != 0; }
  int forced_temperature() const { return (ccset & ccset::kTsfix) != 0 ? tsset : -1; }
};

// The partial window as sent and as the controller takes it: whole banks of 8 columns.
struct Window {
  int xs, xe, ys, ye;  // as sent, ten bits each
  int x0() const { return xs & ~7; }
  int x1() const { return xe | 7; }
};

Window window_of(const Registers& r) {
  const auto& p = r.ptl;
  return {ten_bits(p[0], p[1]), ten_bits(p[2], p[3]), ten_bits(p[4], p[5]), ten_bits(p[6], p[7])};
}

// A rectangle of controller memory, inclusive: byte columns (banks) and rows.
struct Area {
  int bank0 = 0, bank1 = -1, row0 = 0, row1 = -1;
  int banks() const { return std::max(0, bank1 - bank0 + 1); }
  int rows() const { return std::max(0, row1 - row0 + 1); }
  std::size_t bytes() const { return static_cast<std::size_t>(banks()) * static_cast<std::size_t>(rows()); }
};

// One axis of the active area on the glass: sources (columns) or gates
// (rows). The area takes `size` of them from `start` (GSST), plane
// position i drives glass position start + i, or start + size - 1 - i when
// the scan is reversed; glass positions outside it are not driven and keep
// what they showed. `glass` is the glass's extent on this axis.
struct Axis {
  int start, size, glass;
  bool reversed;
  int first() const { return std::max(start, 0); }                // first glass position driven
  int last() const { return std::min(start + size, glass) - 1; }  // last; below first(): none
  int driven() const { return std::max(0, last() - first() + 1); }
  int plane_at(int g) const { return reversed ? start + size - 1 - g : g - start; }  // of a driven glass position
  int glass_at(int p) const { return reversed ? start + size - 1 - p : start + p; }  // of a plane position
};

// How the glass (800 x 480) shows the planes.
struct Scan {
  Axis x, y;
  int hres() const { return x.size; }
  int vres() const { return y.size; }
  // Glass and plane line up one to one where the glass is: no start, no
  // reversal that moves the 480 rows, 800 columns.
  bool as_on_the_glass() const {
    return x.start == 0 && y.start == 0 && x.size == kPanelWidth &&
           (y.size == kPanelHeight || (y.size > kPanelHeight && !y.reversed));
  }
};

Scan scan_of(const Registers& r) {
  return {{r.hst(), r.hres(), kPanelWidth, r.columns_reversed()}, {r.vst(), r.vres(), kPanelHeight, r.rows_reversed()}};
}

}  // namespace

struct Panel::State {
  explicit State(PanelEvents& ev) : check(ev), screen(kPanelWidth * kPanelHeight, Colour::white) { forget_planes(); }

  // What the controller is doing while the busy line is low.
  enum class Busy { none, power_on, refresh, power_off };

  Checker check;
  bool connected = true;
  bool stuck = false;
  std::uint64_t received = 0;
  double now = 0;

  // Reset line.
  int reset_level = 1;
  double reset_low_since = 0;
  double reset_time = -1;
  bool reset_unanswered = false;  // reset, and not yet sent a byte since
  // Codes that are no command of this controller since the reset pulse or
  // the last refresh; past a few the link is taken as speaking another
  // protocol, and its bytes are counted, not run, until a reset pulse.
  int unknown_commands = 0;
  bool other_protocol = false;
  // The soft reset (panel setting RST_N = 0) since the reset pulse, and
  // whether the booster it turned off is still off.
  double soft_reset_time = -1;
  bool off_since_soft_reset = false;

  Registers regs;
  bool powered = false;
  bool asleep = false;

  // Power-on wear check.
  double idle_powered_since = 0;
  bool idle_warned = false;

  // Busy period: one or more stages (the auto sequence runs three or four).
  Busy busy = Busy::none;
  double busy_start = 0;  // of the period
  double stage_end = 0;
  std::array<Busy, 3> next_stages{};
  int stages_left = 0;
  bool sleep_after = false;
  double refresh_start = 0;

  // The command being received.
  int command = -1;  // -1: none since reset
  const Command* info = nullptr;
  int data_count = 0;

  // The plane load in progress (DTM1 or DTM2).
  struct Load {
    int plane = -1;  // 0 or 1; -1: none
    Area area;
    std::size_t sent = 0, needed = 0, overflow = 0;
    bool window = false;
  } load;
  // A load that stopped short, per plane, until a refresh shows it.
  struct ShortLoad {
    bool active = false;
    std::size_t sent = 0, needed = 0;
  };
  std::array<ShortLoad, 2> short_loads{};

  std::array<Ram, 2> planes{};
  std::vector<Colour> screen;

  // The same noise every time: made once, then copied.
  void forget_planes() {
    static const std::array<Ram, 2> kNoise = [] {
      std::array<Ram, 2> noise{};
      fill_noise(noise[0], kNoiseSeed1);
      fill_noise(noise[1], kNoiseSeed2);
      return noise;
    }();
    planes = kNoise;
  }

  // ---- time ----

  void advance(double t) {
    // Nothing falls due at the time of the last advance: the stages that
    // started since end later, and nothing since can turn on the idle
    // warning at that time. Every call to the board asks, so this is quick.
    if (t > now) advance_later(t);
  }

  [[gnu::noinline]] void advance_later(double t) {
    while (busy != Busy::none && !stuck && stage_end <= t) complete_stage();
    if (busy == Busy::none && powered && !idle_warned && t > idle_powered_since + kMaxIdlePowerOn) {
      idle_warned = true;
      check.power_left_on(idle_powered_since, kMaxIdlePowerOn, idle_powered_since + kMaxIdlePowerOn);
    }
    now = t;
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

  // A busy period of one stage, or of several run in order (the auto sequence).
  void start_period(std::initializer_list<Busy> stages, double t, bool then_sleep = false) {
    busy_start = t;
    stages_left = 0;
    for (Busy s : stages) next_stages[static_cast<std::size_t>(stages_left++)] = s;
    sleep_after = then_sleep;
    if (stuck) check.events().on_busy(t, std::numeric_limits<double>::infinity());
    start_next_stage(t);
  }

  void start_next_stage(double t) {
    busy = next_stages[0];
    std::rotate(next_stages.begin(), next_stages.begin() + 1, next_stages.end());
    --stages_left;
    stage_end = t + (busy == Busy::refresh ? start_refresh(t) : stage_time(busy));
  }

  void complete_stage() {
    const Busy done = busy;
    const double t = stage_end;
    const bool last = stages_left == 0;
    if (last) {
      busy = Busy::none;
      check.events().on_busy(busy_start, t);
    }
    switch (done) {
      case Busy::power_on:
        if (!powered) idle_warned = false;
        off_since_soft_reset = false;
        set_powered(true, t);
        idle_powered_since = t;
        break;
      case Busy::power_off: set_powered(false, t); break;
      case Busy::refresh:
        idle_powered_since = t;
        unknown_commands = 0;
        finish_refresh(t);
        break;
      case Busy::none: break;
    }
    if (!last)
      start_next_stage(t);
    else if (sleep_after)
      enter_deep_sleep(t);
  }

  void set_powered(bool on, double t) {
    if (powered == on) return;
    powered = on;
    check.events().on_power(t, on);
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
      check.short_reset(width, kMinResetPulse, t);
      return;
    }
    check.flush();
    end_command(t);
    reset_unanswered = true;
    unknown_commands = 0;
    other_protocol = false;
    if (!stuck && busy != Busy::none) {  // an unfinished operation is abandoned
      busy = Busy::none;
      check.events().on_busy(busy_start, t);
    }
    regs = Registers{};
    set_powered(false, t);
    command = -1;
    info = nullptr;
    reset_time = t;
    soft_reset_time = -1;
    off_since_soft_reset = false;
    if (asleep) check.events().on_sleep(t, false);
    asleep = false;
  }

  void byte(std::uint8_t value, int dc, double t) {
    if (!connected) return;
    ++received;
    reset_unanswered = false;
    advance(t);
    using R = Checker::Refusal;
    if (reset_level == 0)
      check.refused(R::reset_low, value, t, "", command);
    else if (other_protocol)
      check.refused(R::not_protocol, value, t, "", command);
    else if (asleep)
      check.refused(R::asleep, value, t, "", command);
    else if (busy != Busy::none)
      check.refused(R::busy, value, t, busy_name(busy), command);
    else if (dc != 0 && (command < 0 || (info != nullptr && info->takes == Takes::parameters && info->count == 0)))
      check.refused(R::stray_data, value, t, "", command);
    else if (dc == 0)
      on_command(value, t);
    else
      on_data(value, t);
  }

  // ---- command ----

  void on_command(std::uint8_t code, double t) {
    check.flush();
    end_command(t);
    command = code;
    info = find_command(code);
    data_count = 0;
    if (info == nullptr) {
      check.unknown_command(code, t);
      other_protocol = ++unknown_commands >= kUnknownCommandsForOtherProtocol;
      return;
    }
    if (info->takes == Takes::read) {
      check.read_command(*info, t);
      return;
    }
    switch (code) {
      case kPon: start_period({Busy::power_on}, t); break;
      case kPof: start_period({Busy::power_off}, t); break;
      case kDrf:
        if (powered)
          start_period({Busy::refresh}, t);
        else if (off_since_soft_reset)
          check.refresh_after_soft_reset(soft_reset_time, t);
        else
          check.refresh_power_off(t);
        break;
      case kPtin: regs.partial = true; break;
      case kPtout: regs.partial = false; break;
      case kDtm1:
      case kDtm2: start_load(code == kDtm1 ? 0 : 1); break;
      case kPgm:
      case kApg: check.otp_command(*info, t); break;
      default: break;
    }
  }

  // Closes the command being received: its data count, a plane load, a
  // window or resolution now complete, a check code that never came.
  void end_command(double t) {
    if (info == nullptr) return;
    const Command& c = *info;
    info = nullptr;
    command = -1;
    if (c.takes == Takes::plane) {
      end_load(c, t);
      return;
    }
    if (c.takes != Takes::parameters) return;
    if (data_count > c.count) check.too_many_bytes(c, data_count, t);
    if (data_count == 0 && (c.code == kDslp || c.code == kAuto)) check.check_code_missing(c, t);
    if (data_count > 0 && data_count < c.count) check_parameters(c, t);  // cut short: checked as they stand
  }

  // A window or resolution, checked once its bytes are in.
  void check_parameters(const Command& c, double t) {
    if (c.code == kPtl) check_window(t);
    if (c.code == kTres) check_resolution(t);
  }

  // HRED must be greater than HRST and VRED greater than VRST, as the
  // controller takes them (HRST's low bits 000, HRED's 111); a window that
  // keeps the rule must stay inside the active area.
  void check_window(double t) {
    const Window w = window_of(regs);
    if (w.x0() != w.xs || w.x1() != w.xe) check.window_widened(w.xs, w.xe, w.x0(), w.x1(), t);
    const bool columns_ordered = w.x1() > w.x0(), rows_ordered = w.ye > w.ys;
    if (!columns_ordered) check.window_columns_out_of_order(w.xs, w.xe, w.x0(), w.x1(), t);
    if (!rows_ordered) check.window_rows_out_of_order(w.ys, w.ye, t);
    const int hres = regs.hres(), vres = regs.vres();
    if (columns_ordered && rows_ordered && (w.x1() >= hres || w.ye >= vres))
      check.window_outside(w.xs, w.xe, w.ys, w.ye, hres, vres, t);
  }

  void check_resolution(double t) {
    const int h = regs.hres_sent(), v = regs.vres_sent();
    if (h < 8 || h > kMaxHres || v < 1 || v > kMaxVres) check.resolution_outside(h, v, t);
  }

  // ---- data ----

  void on_data(std::uint8_t value, double t) {
    check.flush();
    const int index = data_count++;
    if (info == nullptr || info->takes == Takes::read) return;  // not a command of this controller, or a read
    if (load.plane >= 0) {
      load_byte(value);
      return;
    }
    if (index >= info->count) return;  // more than the command takes: counted, checked at its end
    const auto i = static_cast<std::size_t>(index);
    latch(i, value, t);
    if (info != nullptr && index == info->count - 1) check_parameters(*info, t);  // deep sleep ends the command
  }

  // One parameter byte into its register, or into action.
  void latch(std::size_t i, std::uint8_t value, double t) {
    switch (info->code) {
      case kPsr:
        regs.psr = value;
        if ((value & psr::kRstN) == 0) soft_reset(t);
        break;
      case kCdi: regs.cdi[i] = value; break;
      case kTres: regs.tres[i] = value; break;
      case kGsst: regs.gsst[i] = value; break;
      case kPtl: regs.ptl[i] = value; break;
      case kCcset: regs.ccset = value; break;
      case kTsset: regs.tsset = value; break;
      case kDuspi:
        if ((value & (duspi::kMmEn | duspi::kDuspiEn)) != 0) check.dual_spi(value, t);
        break;
      case kDslp:
        if (value == kDslpCheck)
          enter_deep_sleep(t);
        else
          check.wrong_check_code(*info, value, t);
        break;
      case kAuto:
        if (value == kAutoPonDrfPof || value == kAutoPonDrfPofDslp)
          start_period({Busy::power_on, Busy::refresh, Busy::power_off}, t, value == kAutoPonDrfPofDslp);
        else
          check.wrong_check_code(*info, value, t);
        break;
      default: break;  // accepted; not modelled
    }
  }

  // Soft reset: every register back to its default and the booster off;
  // the plane memories stay. A refresh needs a new power on.
  void soft_reset(double t) {
    regs = Registers{};
    set_powered(false, t);
    soft_reset_time = t;
    off_since_soft_reset = true;
  }

  // The memory a load fills: the window's banks and rows in partial mode,
  // else the active area, row by row at HRES / 8 bytes a row.
  Area load_area() const {
    const int hres = regs.hres(), vres = regs.vres();
    if (!regs.partial) return {0, hres / 8 - 1, 0, vres - 1};
    const Window w = window_of(regs);
    Area a{w.x0() / 8, std::min(w.x1(), hres - 1) / 8, w.ys, std::min(w.ye, vres - 1)};
    if (a.bank1 < a.bank0 || a.row1 < a.row0) return {};
    return a;
  }

  // The bytes a load must send for the glass to show only what it loaded:
  // the whole window, or the active area's rows down to the last one shown.
  std::size_t needed_bytes(const Area& a) const {
    if (regs.partial) return a.bytes();
    const Axis rows = scan_of(regs).y;
    if (rows.driven() == 0) return 0;
    const int last_row_shown = std::max(rows.plane_at(rows.first()), rows.plane_at(rows.last()));
    return static_cast<std::size_t>(a.banks()) * static_cast<std::size_t>(last_row_shown + 1);
  }

  void start_load(int which) {
    load = {};
    load.plane = which;
    load.area = load_area();
    load.window = regs.partial;
    load.needed = needed_bytes(load.area);
  }

  void load_byte(std::uint8_t value) { load_bytes(std::span(&value, 1)); }

  // Bytes of a plane load, row by row of its area; past its end they are counted.
  void load_bytes(std::span<const std::uint8_t> bytes) {
    const Area& a = load.area;
    const auto banks = static_cast<std::size_t>(a.banks());
    while (!bytes.empty()) {
      if (load.sent == a.bytes()) {
        load.overflow += bytes.size();
        return;
      }
      const std::size_t row = static_cast<std::size_t>(a.row0) + load.sent / banks;
      const std::size_t bank = static_cast<std::size_t>(a.bank0) + load.sent % banks;
      const std::size_t n = std::min(bytes.size(), banks - load.sent % banks);
      std::uint8_t* to = planes[static_cast<std::size_t>(load.plane)].data() + row * kRamRowBytes + bank;
      if (n == 1)
        *to = bytes[0];  // a byte-wise link's every byte: no call to copy it
      else
        std::copy_n(bytes.begin(), n, to);
      load.sent += n;
      bytes = bytes.subspan(n);
    }
  }

  // Data bytes the plane load under way takes as they come, with nothing
  // to refuse or check between them: how many of `bytes` it took.
  std::size_t take_load(std::span<const std::uint8_t> bytes, int dc) {
    if (dc == 0 || reset_level == 0 || asleep || busy != Busy::none || load.plane < 0 || info == nullptr) return 0;
    check.flush();
    received += bytes.size();
    reset_unanswered = false;
    data_count += static_cast<int>(std::min<std::size_t>(bytes.size(), std::numeric_limits<int>::max() - data_count));
    load_bytes(bytes);
    return bytes.size();
  }

  void end_load(const Command& c, double t) {
    const auto which = static_cast<std::size_t>(load.plane);
    if (load.overflow > 0)
      check.overflow(c, load.area.bytes(), load.overflow, load.window ? load.area.banks() : 0, load.area.rows(), t);
    short_loads[which] = {load.sent < load.needed, load.sent, load.needed};
    load.plane = -1;
  }

  void enter_deep_sleep(double t) {
    command = -1;  // complete; nothing more is taken
    info = nullptr;
    data_count = 0;
    set_powered(false, t);
    asleep = true;
    check.events().on_sleep(t, true);
    regs.partial = false;
    forget_planes();
  }

  // ---- refresh ----

  // A refresh begins: the findings about what it will show, and its duration.
  double start_refresh(double t) {
    refresh_start = t;
    if ((regs.psr & psr::kReg) != 0) check.register_waveforms(t);
    if ((regs.psr & psr::kShdN) == 0) check.refresh_booster_off(t);
    const Scan s = scan_of(regs);
    if (!s.as_on_the_glass()) check.active_area_changes_picture(shown(s.x), shown(s.y), t);
    for (int which : {0, 1}) {
      ShortLoad& sl = short_loads[static_cast<std::size_t>(which)];
      if (!sl.active) continue;
      check.load_stopped_short(*find_command(which == 0 ? kDtm1 : kDtm2), sl.sent, sl.needed, t);
      sl.active = false;
    }
    return refresh_time();
  }

  double refresh_time() const {
    if (regs.partial) return kPartialRefreshTime;
    if (regs.black_white()) return kBlackWhiteRefreshTime;
    if (regs.forced_temperature() >= 0) return kFastRefreshTime;
    return kFullRefreshTime;
  }

  double stage_time(Busy b) const {
    return b == Busy::power_on ? kPowerOnTime : b == Busy::power_off ? kPowerOffTime : refresh_time();
  }

  // What one axis of the glass shows, for the checker's wording.
  static Checker::AxisShown shown(const Axis& a) {
    if (a.driven() == 0) return {a.start, a.size, a.glass, 0, -1, 0, 0};
    return {a.start, a.size, a.glass, a.first(), a.last(), a.plane_at(a.first()), a.plane_at(a.last())};
  }

  Configuration configuration() const {
    Configuration c;
    c.black_white = regs.black_white();
    c.ddx = regs.ddx();
    c.rows_reversed = regs.rows_reversed();
    c.columns_reversed = regs.columns_reversed();
    c.hres = regs.hres();
    c.vres = regs.vres();
    c.hst = regs.hst();
    c.vst = regs.vst();
    c.scan_outside_window = regs.scan_outside_window();
    c.forced_temperature = regs.forced_temperature();
    c.reset_time = reset_time;
    c.soft_reset_time = soft_reset_time;
    border(c);
    return c;
  }

  // The border by BDZ and BDV, read with DDX[0] in the panel's mode: with
  // DDX[0] = 1, 00 black, 01 white, 10 red, 11 the border LUT, the order
  // reversed with DDX[0] = 0; in black/white mode BDV picks a transition
  // waveform, 11 (or 00 reversed) the border LUT.
  void border(Configuration& c) const {
    const std::uint8_t first = regs.cdi[0];
    c.bdv = (first & cdi::kBdvMask) >> cdi::kBdvShift;
    if ((first & cdi::kBdz) != 0) {
      c.border = Border::floating;
      return;
    }
    const int as_sensed = (first & cdi::kDdx0) != 0 ? c.bdv : 3 - c.bdv;
    constexpr std::array<Border, 4> kColours = {Border::black, Border::white, Border::red, Border::lut};
    c.border = kColours[static_cast<std::size_t>(as_sensed)];
    if (regs.black_white() && c.border != Border::lut) c.border = Border::waveform;
  }

  // When the busy period under way ends, all its stages run; none when the
  // panel is not busy or is stuck busy.
  std::optional<double> busy_until() const {
    if (busy == Busy::none || stuck) return std::nullopt;
    double end = stage_end;
    for (int i = 0; i < stages_left; ++i) end += stage_time(next_stages[static_cast<std::size_t>(i)]);
    return end;
  }

  // The span of glass positions that plane positions p0..p1 land on, clipped
  // to what the axis drives; {first, first - 1} when none.
  static std::pair<int, int> on_glass(const Axis& a, int p0, int p1) {
    const int g0 = std::max(a.first(), std::min(a.glass_at(p0), a.glass_at(p1)));
    const int g1 = std::min(a.last(), std::max(a.glass_at(p0), a.glass_at(p1)));
    if (p1 < p0 || g1 < g0) return {g0, g0 - 1};
    return {g0, g1};
  }

  void finish_refresh(double t) {
    const Scan s = scan_of(regs);
    const Area a = regs.partial ? load_area() : Area{0, s.hres() / 8 - 1, 0, s.vres() - 1};
    Refresh r{};
    r.kind = regs.partial ? "partial" : regs.forced_temperature() >= 0 ? "fast" : "full";
    r.start = refresh_start;
    r.end = t;
    r.config = configuration();
    // The area in plane pixels, as it lands on the glass.
    std::tie(r.x0, r.x1) = on_glass(s.x, a.bank0 * 8, std::min(a.bank1 * 8 + 7, s.hres() - 1));
    std::tie(r.y0, r.y1) = on_glass(s.y, a.row0, a.row1);
    if ((regs.psr & psr::kShdN) != 0) show(r, s);
    if (regs.black_white() && (regs.cdi[0] & cdi::kN2ocp) != 0) copy_new_to_old(a);
    check.events().on_refresh(r, screen);
  }

  void copy_new_to_old(const Area& a) {
    for (int row = a.row0; row <= a.row1; ++row) {
      const auto from = static_cast<std::size_t>(row) * kRamRowBytes + static_cast<std::size_t>(a.bank0);
      std::copy_n(planes[1].begin() + static_cast<std::ptrdiff_t>(from), a.banks(),
                  planes[0].begin() + static_cast<std::ptrdiff_t>(from));
    }
  }

  // ---- screen ----

  void show(const Refresh& r, const Scan& s) {
    const std::array<Colour, 4> colours = colour_table();
    // Four pixels at a time where the row takes whole plane bytes: their
    // colours by plane 1's nibble and plane 2's (index p1 | p2 << 4), in
    // glass order, for the scan forwards and reversed.
    std::array<std::array<Colour, 4>, 256> forwards{}, backwards{};
    for (std::size_t i = 0; i < 256; ++i)
      for (std::size_t k = 0; k < 4; ++k) {
        const auto pixel = [&](std::size_t bit) { return colours[(i >> bit & 1) | (i >> (bit + 4) & 1) << 1]; };
        forwards[i][k] = pixel(3 - k);
        backwards[i][k] = pixel(k);
      }
    const int step = s.x.reversed ? -1 : 1;
    const int first = s.x.plane_at(r.x0);
    const bool whole_bytes = (r.x1 - r.x0 + 1) % 8 == 0 && (s.x.reversed ? first % 8 == 7 : first % 8 == 0);
    for (int y = r.y0; y <= r.y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(s.y.plane_at(y)) * kRamRowBytes;
      const std::uint8_t* p1 = planes[0].data() + row;
      const std::uint8_t* p2 = planes[1].data() + row;
      Colour* out = screen.data() + static_cast<std::size_t>(y) * kPanelWidth;
      if (whole_bytes) {
        const auto& quads = s.x.reversed ? backwards : forwards;
        for (int x = r.x0, at = first >> 3; x <= r.x1; x += 8, at += step) {
          const unsigned a = p1[at], b = p2[at];
          const auto& high = quads[(a >> 4) | (b & 0xF0)];
          const auto& low = quads[(a & 0x0F) | (b & 0x0F) << 4];
          const auto& left = s.x.reversed ? low : high;
          const auto& right = s.x.reversed ? high : low;
          std::copy(left.begin(), left.end(), out + x);
          std::copy(right.begin(), right.end(), out + x + 4);
        }
        continue;
      }
      // Plane columns run on from the first as glass columns do, backwards when reversed.
      for (int x = r.x0, mx = first; x <= r.x1; ++x, mx += step) {
        const int bit = 7 - (mx & 7);
        const auto at = static_cast<std::size_t>(mx >> 3);
        out[x] = colours[static_cast<std::size_t>((p1[at] >> bit & 1) | (p2[at] >> bit & 1) << 1)];
      }
    }
  }

  // The colour of a plane pixel by its two bits (plane 1's bit 0 of the
  // index, plane 2's bit 1), by the data polarity (DDX). Three-colour mode:
  // DDX bit 1 gives the sense of red, bit 0 that of white, red wins.
  // Black/white mode: plane 2 (NEW) alone, with the sense of DDX bit 0.
  std::array<Colour, 4> colour_table() const {
    const int ddx = regs.ddx();
    const int white_sense = ddx & 1;
    const int red_sense = (ddx >> 1) ^ 1;
    std::array<Colour, 4> colours{};
    for (int i = 0; i < 4; ++i) {
      const int p1 = i & 1, p2 = i >> 1;
      if (regs.black_white())
        colours[static_cast<std::size_t>(i)] = p2 == white_sense ? Colour::white : Colour::black;
      else
        colours[static_cast<std::size_t>(i)] = p2 == red_sense     ? Colour::red
                                               : p1 == white_sense ? Colour::white
                                                                   : Colour::black;
    }
    return colours;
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

void Panel::bytes(std::span<const std::uint8_t> values, int dc_level, double t) {
  State& s = *state_;
  if (!s.connected || values.empty()) {
    s.advance(t);
    return;
  }
  s.advance(t);
  if (s.take_load(values, dc_level) == values.size()) return;
  for (const std::uint8_t b : values) s.byte(b, dc_level, t);
}

void Panel::link_opened(int baud, double t) {
  state_->advance(t);
  if (state_->connected && baud > kMaxWriteClockHz) state_->check.clock_too_fast(baud, kMaxWriteClockHz, t);
}

int Panel::busy_level(double t) {
  state_->advance(t);
  if (!state_->connected) return 1;
  return state_->busy == State::Busy::none ? 1 : 0;
}

void Panel::advance_to(double t) { state_->advance(t); }

void Panel::finish(double t) {
  State& s = *state_;
  s.advance(t);
  s.check.flush();
  s.end_command(t);
  // A busy period still running when the run ends would have ended as scheduled.
  if (const std::optional<double> end = s.busy_until()) s.check.events().on_busy(s.busy_start, *end);
}

void Panel::flush_violations() { state_->check.flush(); }

std::span<const std::uint8_t, kPlaneBytes> Panel::plane(int which) const {
  if (which != 1 && which != 2) throw std::invalid_argument("Panel::plane: which must be 1 or 2");
  return std::span<const std::uint8_t, kPlaneBytes>(state_->planes[static_cast<std::size_t>(which - 1)].data(),
                                                    kPlaneBytes);
}

const std::vector<Colour>& Panel::screen() const { return state_->screen; }
bool Panel::asleep() const { return state_->asleep; }
bool Panel::powered() const { return state_->powered; }
bool Panel::busy() const { return state_->busy != State::Busy::none; }
bool Panel::connected() const { return state_->connected; }
std::optional<double> Panel::reset_under_way() const {
  const State& s = *state_;
  if (!s.connected || (s.reset_level != 0 && !s.reset_unanswered)) return std::nullopt;
  return s.reset_low_since;
}
std::optional<double> Panel::busy_until() const { return state_->connected ? state_->busy_until() : std::nullopt; }
std::uint64_t Panel::bytes_received() const { return state_->received; }

}  // namespace epd75::sim

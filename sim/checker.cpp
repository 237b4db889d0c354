/*
 * Puts a panel's rule breaks into words and hands them to the event sink as violations or
 * warnings. Apart from refused bytes, the methods only format: the caller has already judged the
 * case and passes the values with the board time in seconds. Refused bytes are gathered instead:
 * refused adds each to a pending fold, and flush turns the fold into one violation. A fold is
 * reported when a different kind of refusal arrives or when flush is called, so the last run of a
 * session needs a flush from outside.
 */
#include "sim/checker.h"

#include "sim/text.h"

namespace epd75::sim {
namespace {

const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }

// "rows 32–271 show plane rows 0–239, rows 0–31 and 272–479 are not driven"
std::string axis_shown(const char* what, const Checker::AxisShown& a) {
  const int end = a.glass - 1;
  // first and last are inclusive glass positions, so last below first stands for an axis of which
  // nothing is driven.
  if (a.last < a.first) return format("%s 0\u2013%d are not driven", what, end);
  std::string text =
      format("%s %d\u2013%d show plane %s %d\u2013%d", what, a.first, a.last, what, a.plane_first, a.plane_last);
  std::string idle;
  if (a.first > 0) idle = format("0\u2013%d", a.first - 1);
  // Joins the two idle ends only when both exist: on a glass of 480 with 0 to 399 driven, idle is
  // just "400–479". With the whole axis driven it stays empty and the sentence ends after the
  // plane range.
  if (a.last < end) idle += (idle.empty() ? "" : " and ") + format("%d\u2013%d", a.last + 1, end);
  if (!idle.empty()) text += format(", %s %s are not driven", what, idle.c_str());
  return text;
}

}  // namespace

// The choice between these two matters beyond the wording: a violation on any panel makes the run
// end with kExitViolations, while a warning leaves the exit status alone.
void Checker::violation(double t, const std::string& text) { events().on_violation(t, text); }
void Checker::warning(double t, const std::string& text) { events().on_warning(t, text); }

// ---- folds ----

void Checker::refused(Refusal why, std::uint8_t value, double t, const char* busy_with, int command) {
  // A fold holds one reason. Stray data is also split by the command before it, because its
  // message names that command; for the other reasons a change of command doesn't end the fold.
  if (folding_ && (fold_ != why || (why == Refusal::stray_data && fold_command_ != command))) flush();
  if (!folding_) {
    folding_ = true;
    fold_ = why;
    // The value, time, command and busy text come from the first byte of the run; later bytes only
    // raise the count.
    fold_first_ = value;
    fold_time_ = t;
    fold_command_ = command;
    fold_busy_ = busy_with;
  }
  ++fold_count_;
}

void Checker::flush() {
  if (!folding_) return;
  // The fold is cleared before anything is reported, so the next refused byte starts a new one and
  // a second flush in a row reports nothing.
  folding_ = false;
  const std::uint64_t n = fold_count_;
  fold_count_ = 0;
  // "byte 0x10 and 99 more sent while asleep ..."
  std::string what = format("byte 0x%02X", fold_first_);
  // The first byte is already named, so the rest is n - 1: a run of 100 reads "and 99 more", and a
  // single byte gets no such addition.
  if (n > 1) what += format(" and %llu more", static_cast<unsigned long long>(n - 1));
  // This reason gives the full count in a sentence of its own and returns, so the text begun in
  // `what` is dropped and the switch below has nothing to add for it.
  if (fold_ == Refusal::not_protocol) {
    events_.on_violation(fold_time_, format("%s byte%s that %s no command of this controller, from 0x%02X on: the "
                                            "link carries something else (is the data/command line driven? another "
                                            "device on this SPI device?); the panel takes none of them until a reset "
                                            "pulse",
                                            grouped(n).c_str(), plural(n), n == 1 ? "is" : "are", fold_first_));
    return;
  }
  switch (fold_) {
    case Refusal::not_protocol: break;
    case Refusal::busy: what += format(" sent while busy (%s in progress)", fold_busy_); break;
    case Refusal::asleep: what += " sent while asleep (the panel ignores the link until a reset pulse)"; break;
    case Refusal::reset_low: what += " sent while the reset line is held low"; break;
    case Refusal::stray_data:
      // The text is wrapped rather than extended here, giving "data byte 0x10 and 99 more with no
      // command".
      what = "data " + what + " with no command";
      // A negative command means that none has come since the reset; any other value is a command
      // code and is looked up for its name.
      if (fold_command_ < 0) {
        what += " (none since reset)";
      } else {
        const Command* c = find_command(static_cast<std::uint8_t>(fold_command_));
        what += format(" (command 0x%02X %s takes no data)", fold_command_, c != nullptr ? c->name : "?");
      }
      break;
  }
  events_.on_violation(fold_time_, what);
}

// ---- violations ----

void Checker::unknown_command(std::uint8_t code, double t) { violation(t, format("unknown command 0x%02X", code)); }

void Checker::read_command(const Command& c, double t) {
  violation(
      t, format("command 0x%02X (%s) is a read command; this write-only link can't return its data", c.code, c.name));
}

void Checker::too_many_bytes(const Command& c, int got, double t) {
  violation(t, format("command 0x%02X (%s) got %d data byte%s, takes %d", c.code, c.name, got,
                      plural(static_cast<std::size_t>(got)), c.count));
}

// A banks value above 0 means the load went into a partial window, otherwise into the whole plane.
// The excess is what came on top of the capacity: 200 held and 5 in excess are reported as 205
// sent.
void Checker::overflow(const Command& c, std::size_t capacity, std::size_t excess, int banks, int rows, double t) {
  const std::string holds = banks > 0
                                ? format("the window holds %zu (%d byte columns x %d rows)", capacity, banks, rows)
                                : format("the plane holds %zu", capacity);
  violation(t, format("command 0x%02X (%s) overflowed by %zu byte%s: %zu sent, %s; the excess was dropped", c.code,
                      c.name, excess, plural(excess), capacity + excess, holds.c_str()));
}

// Deep sleep has its own wording, here and in wrong_check_code, because the outcome differs: the
// panel stays awake, whereas for the other commands nothing runs.
void Checker::check_code_missing(const Command& c, double t) {
  if (c.code == kDslp)
    violation(t, "command 0x07 (deep sleep) without its data byte 0xA5; the panel stays awake");
  else
    violation(t, format("command 0x%02X (%s) without its data byte; nothing runs", c.code, c.name));
}

void Checker::wrong_check_code(const Command& c, std::uint8_t got, double t) {
  if (c.code == kDslp)
    violation(t, format("command 0x07 (deep sleep) got data byte 0x%02X, takes 0xA5; the panel stays awake", got));
  else
    violation(
        t, format("command 0x%02X (%s) got data byte 0x%02X, takes 0xA5 or 0xA7; nothing runs", c.code, c.name, got));
}

void Checker::window_outside(int xs, int xe, int ys, int ye, int hres, int vres, double t) {
  // Chooses the wording only. The ends are inclusive, so columns 40..40 are one column and 40..39
  // are empty.
  const bool empty = xe < xs || ye < ys;
  violation(t, format("partial window (0x90) columns %d..%d, rows %d..%d %s the %d x %d active area", xs, xe, ys, ye,
                      empty ? "is empty or outside" : "reaches beyond", hres, vres));
}

void Checker::window_columns_out_of_order(int xs, int xe, int x0, int x1, double t) {
  violation(t, format("partial window (0x90) columns %d..%d, taken as HRST %d and HRED %d: HRED must be greater than "
                      "HRST; the window holds no column",
                      xs, xe, x0, x1));
}

void Checker::window_rows_out_of_order(int ys, int ye, double t) {
  // Equal ends, such as rows 100..100, are reported as a single row; only an end below the start,
  // such as 100..99, is said to hold no row.
  violation(t, ye == ys ? format("partial window (0x90) of the single row %d (VRED = VRST): VRED must be greater than "
                                 "VRST",
                                 ys)
                        : format("partial window (0x90) rows %d..%d (VRED below VRST): VRED must be greater than "
                                 "VRST; the window holds no row",
                                 ys, ye));
}

void Checker::resolution_outside(int hres, int vres, double t) {
  violation(t, format("resolution (0x61) %d x %d is outside the controller's 8..800 x 1..600", hres, vres));
}

// Bit 0x20 is MM_EN and bit 0x10 is DUSPI_EN, so 0x30 names both. The last branch is taken without
// a test: call this only when at least one of the two bits is set.
void Checker::dual_spi(std::uint8_t value, double t) {
  violation(t, format("dual SPI (0x15) byte 0x%02X sets %s; this panel has one data line and the bits must be 0", value,
                      (value & 0x30) == 0x30 ? "MM_EN and DUSPI_EN"
                      : (value & 0x20)       ? "MM_EN"
                                             : "DUSPI_EN"));
}

void Checker::refresh_power_off(double t) { violation(t, "refresh (0x12) with power off; nothing was refreshed"); }

// soft_reset is the board time of the soft reset, printed in the text; t is the time the violation
// is filed under.
void Checker::refresh_after_soft_reset(double soft_reset, double t) {
  violation(t, format("refresh (0x12) with the booster off since the soft reset at %.6f s (panel setting RST_N = 0): "
                      "a refresh needs a new power on (0x04); nothing was refreshed",
                      soft_reset));
}

void Checker::refresh_booster_off(double t) {
  violation(t,
            "refresh with the booster off (panel setting SHD_N = 0): the outputs float and the screen stays as it was");
}

// Both widths arrive in seconds and are printed in microseconds: 0.000005 becomes 5.000 us.
void Checker::short_reset(double width, double minimum, double t) {
  violation(t, format("reset pulse of %.3f us is shorter than %.0f us; the controller was not reset", width * 1e6,
                      minimum * 1e6));
}

void Checker::power_left_on(double since, double limit, double t) {
  violation(t, format("power left on for more than %.0f s without a refresh (idle since %.6f s)", limit, since));
}

// ---- warnings ----

void Checker::window_widened(int xs, int xe, int x0, int x1, double t) {
  warning(t, format("window x %d\u2013%d widened to %d\u2013%d", xs, xe, x0, x1));
}

void Checker::active_area_changes_picture(const AxisShown& columns, const AxisShown& rows, double t) {
  std::string text = format("resolution %d x %d", columns.size, rows.size);
  // If either axis is offset both starts are printed, even the one that is 0.
  if (columns.start != 0 || rows.start != 0)
    text += format(" from source %d, gate %d (gate/source start)", columns.start, rows.start);
  text += format(" changes what the %d x %d glass shows: ", columns.glass, rows.glass);
  warning(t, text + axis_shown("rows", rows) + "; " + axis_shown("columns", columns));
}

void Checker::register_waveforms(double t) {
  warning(t,
          "panel setting REG = 1 (waveforms from registers) is not modelled: the picture shown assumes the "
          "built-in waveforms");
}

void Checker::load_stopped_short(const Command& c, std::size_t sent, std::size_t needed, double t) {
  warning(t, format("refresh after a %s (0x%02X) that stopped short: %zu of %zu bytes", c.name, c.code, sent, needed));
}

// The clock is given both in readable form and as the raw baud, so it can be matched with the
// lgSpiOpen call. A 100 ns cycle is 10 MHz; that figure is fixed text and must be kept in step
// with the limit passed in.
void Checker::clock_too_fast(int baud, int limit, double t) {
  warning(t, format("SPI clock %s (lgSpiOpen baud %d) is faster than the controller takes writes: at most %s, a "
                    "clock cycle of at least 100 ns",
                    clock_text(baud).c_str(), baud, clock_text(limit).c_str()));
}

void Checker::otp_command(const Command& c, double t) {
  warning(t, format("command 0x%02X (%s) is for programming the controller's OTP memory; it is not modelled", c.code,
                    c.name));
}

}  // namespace epd75::sim

// The protocol checker: everything the panel model finds wrong on the wire
// (violations) or accepts although a program most likely did not mean it
// (warnings), worded once here and passed on through the panel's events.
// Runs of bytes refused for one reason (sent while busy, while asleep, while
// reset is held low, data with no command) fold into one violation with
// their count; an open run is raised before any other finding or event, so
// the board sees everything in time order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/commands.h"
#include "sim/panel.h"

namespace epd75::sim {

class Checker {
 public:
  explicit Checker(PanelEvents& events) : events_(events) {}

  // not_protocol: a byte after the link has carried too many codes that are
  // no command of this controller (Panel's kUnknownCommandsForOtherProtocol).
  enum class Refusal { busy, asleep, reset_low, stray_data, not_protocol };
  // A byte the controller did not take. `busy_with`: what keeps it busy;
  // `command`: for stray data, the command that takes none (-1: none since reset).
  void refused(Refusal why, std::uint8_t value, double t, const char* busy_with, int command);
  // Raises the open run of refused bytes now, with its count so far.
  void flush();
  // The panel's events, after any open run.
  PanelEvents& events() {
    flush();
    return events_;
  }

  // Violations.
  void unknown_command(std::uint8_t code, double t);
  void read_command(const Command& command, double t);
  void too_many_bytes(const Command& command, int got, double t);
  // A plane load past its end. `banks` and `rows` describe a window (banks 0: the whole plane).
  void overflow(const Command& command, std::size_t capacity, std::size_t excess, int banks, int rows, double t);
  void check_code_missing(const Command& command, double t);
  void wrong_check_code(const Command& command, std::uint8_t got, double t);
  void window_outside(int xs, int xe, int ys, int ye, int hres, int vres, double t);
  // HRED not greater than HRST as the controller takes them (`x0`, `x1`), from `xs`, `xe` as sent.
  void window_columns_out_of_order(int xs, int xe, int x0, int x1, double t);
  // VRED (`ye`) not greater than VRST (`ys`).
  void window_rows_out_of_order(int ys, int ye, double t);
  void resolution_outside(int hres, int vres, double t);
  void dual_spi(std::uint8_t value, double t);
  void refresh_power_off(double t);
  // A refresh with the booster still off since the soft reset at `soft_reset`.
  void refresh_after_soft_reset(double soft_reset, double t);
  void refresh_booster_off(double t);
  void short_reset(double width, double minimum, double t);
  void power_left_on(double since, double limit, double t);

  // Warnings.
  void window_widened(int xs, int xe, int x0, int x1, double t);
  // One axis of the active area on the glass: it starts at `start` (GSST)
  // and is `size` long (TRES); the glass is `glass` long. Glass positions
  // `first`..`last` are driven (none when last < first) and show plane
  // positions `plane_first`..`plane_last`.
  struct AxisShown {
    int start, size, glass, first, last, plane_first, plane_last;
  };
  // The active area (resolution and gate/source start) changes what the glass shows.
  void active_area_changes_picture(const AxisShown& columns, const AxisShown& rows, double t);
  void register_waveforms(double t);
  void load_stopped_short(const Command& command, std::size_t sent, std::size_t needed, double t);
  void otp_command(const Command& command, double t);
  // The link opened at `baud`, faster than the controller's `limit` for writes.
  void clock_too_fast(int baud, int limit, double t);

 private:
  void violation(double t, const std::string& text);
  void warning(double t, const std::string& text);

  PanelEvents& events_;
  Refusal fold_ = Refusal::busy;
  bool folding_ = false;
  std::uint64_t fold_count_ = 0;
  std::uint8_t fold_first_ = 0;
  double fold_time_ = 0;
  int fold_command_ = -1;
  const char* fold_busy_ = "";
};

}  // namespace epd75::sim

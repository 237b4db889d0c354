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

namespace epd_sim {

class Checker {
 public:
  explicit Checker(PanelEvents& events) : events_(events) {}

  enum class Refusal { busy, asleep, reset_low, stray_data };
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
  void resolution_outside(int hres, int vres, double t);
  void dual_spi(std::uint8_t value, double t);
  void refresh_power_off(double t);
  void refresh_booster_off(double t);
  void short_reset(double width, double minimum, double t);
  void power_left_on(double since, double limit, double t);

  // Warnings.
  void window_widened(int xs, int xe, int x0, int x1, double t);
  // The resolution changes what the glass shows; `rows_from`..`rows_to` and
  // `cols_from`..`cols_to` are the plane rows and columns its first and last
  // driven row and column show, `rows_driven` and `cols_driven` how many are driven.
  void resolution_changes_picture(int hres, int vres, int rows_from, int rows_to, int rows_driven, int cols_from,
                                  int cols_to, int cols_driven, double t);
  void register_waveforms(double t);
  void load_stopped_short(const Command& command, std::size_t sent, std::size_t needed, double t);
  void otp_command(const Command& command, double t);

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

}  // namespace epd_sim

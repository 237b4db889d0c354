// The panel emulator: a model of the e-paper panel's controller driven only by
// the wire (reset line, data/command line, SPI bytes) and driving the busy line.
// Its command table is in commands.h, the wording of what it finds in checker.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace epd75::sim {

// What the panel tells the board it is attached to.
class PanelEvents {
 public:
  virtual ~PanelEvents() = default;
  // A refresh ended at `end`: the screen now shows `screen` (kPanelWidth * kPanelHeight).
  // `refresh.index`, `frame`, `bytes` and `violations` are left for the board to fill in.
  virtual void on_refresh(const Refresh& refresh, std::span<const Colour> screen) = 0;
  // The protocol checker found a fault at `time`.
  virtual void on_violation(double time, const std::string& text) = 0;
  // The controller accepted something a program most likely did not mean.
  virtual void on_warning(double time, const std::string& text) = 0;
  // State changes, for the run's timeline: the busy line goes low from
  // `start` until `end` (infinity when it never comes back), the power is
  // switched on or off, the panel enters deep sleep or leaves it by a reset.
  virtual void on_busy(double /*start*/, double /*end*/) {}
  virtual void on_power(double /*time*/, bool /*on*/) {}
  virtual void on_sleep(double /*time*/, bool /*asleep*/) {}
};

class Panel {
 public:
  explicit Panel(PanelEvents& events);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Faults: nothing on the link (busy pulled up reads 1, bytes go nowhere), or
  // a busy line that never returns to 1 once it went low.
  void set_connected(bool connected);
  void set_busy_stuck(bool stuck);

  // Wire inputs, each at board time `t` (seconds, never decreasing).
  void reset_line(int level, double t);                   // its reset line
  void byte(std::uint8_t value, int dc_level, double t);  // one SPI byte; dc_level 0 command, 1 data
  // SPI bytes of one write, each as byte() takes it (a plane load takes them at once).
  void bytes(std::span<const std::uint8_t> values, int dc_level, double t);
  // The link was opened with this serial clock (lgSpiOpen's baud).
  void link_opened(int baud, double t);
  // Wire output: the busy line, 0 while busy, 1 when idle.
  int busy_level(double t);
  // Lets time pass: busy periods that end by `t` end, refreshes complete (in order).
  void advance_to(double t);
  // The run is over: a command still waiting for data is checked now.
  void finish(double t);
  // Runs of refused bytes (sent while busy, asleep or in reset, or data with
  // no command) are folded into one violation that is raised when the run
  // ends. This raises a run still open now, with its count so far, e.g.
  // before the board shows its violations; later bytes start a new run.
  void flush_violations();

  // Inspection.
  std::span<const std::uint8_t, kPlaneBytes> plane(int which) const;
  const std::vector<Colour>& screen() const;
  bool asleep() const;
  bool powered() const;
  bool busy() const;
  bool connected() const;
  // What the idle end waits for. A reset pulse under way, from the fall of
  // the reset line until the first byte the panel takes after its rise (a
  // reset is done for what follows it): the time it fell. And the end of a
  // busy period under way (none when not busy, or stuck busy).
  std::optional<double> reset_under_way() const;
  std::optional<double> busy_until() const;
  std::uint64_t bytes_received() const;  // every SPI byte the panel saw, ignored ones included

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace epd75::sim

// One panel on the virtual board: its wiring, the emulator on its lines and
// SPI device, and what the board keeps and writes for it: its trace (the
// board's own events and this panel's), its refreshes and findings, its
// timeline, the clocks its link was opened with, and its files: the output
// folder itself for the panel on spidev0.0, a folder named after its device
// inside it for any other (made when the device is first opened).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/output.h"
#include "sim/panel.h"
#include "sim/settings.h"
#include "sim/sim.h"
#include "sim/timeline.h"
#include "sim/trace.h"
#include "sim/wiring.h"

namespace epd_sim {

// What the board tells its panels about the run as a whole.
struct BoardFacts {
  const Settings& settings;
  double board_time;  // seconds
  std::int64_t poll_cost_ns;
  std::uint64_t refused_bytes;  // bytes of lgSpiWrite calls on a handle that is not an SPI one
  bool clock_ran_out;
  bool several_used;  // more than one panel's device was opened
};

// The board as its panels see it.
class BoardView {
 public:
  virtual BoardFacts facts() const = 0;

 protected:
  ~BoardView() = default;
};

class BoardPanel final : public PanelEvents {
 public:
  // A panel wired as `wiring` on its device; without a wiring, the device
  // has nothing on it (spidev0.0 when no panel is wired there). `board_trace`:
  // the board's own events so far, which this panel's trace starts with.
  // The panel on spidev0.0 holds the output folder from the start and
  // throws std::runtime_error when it can't be used.
  BoardPanel(const BoardView& board, SpiDevice device, std::optional<Wiring> wiring,
             const std::vector<std::string>& board_trace);
  ~BoardPanel() override;
  BoardPanel(const BoardPanel&) = delete;
  BoardPanel& operator=(const BoardPanel&) = delete;

  SpiDevice device() const { return device_; }
  const std::optional<Wiring>& wiring() const { return wiring_; }
  // Wired anew before its device was opened (or left with no panel on it):
  // a fresh emulator on the new lines.
  void rewire(const std::optional<Wiring>& wiring);
  // Wired by the board's default wirings, not by a setting: such a panel
  // gives way to one attached on its lines while its device is unopened.
  bool by_default = false;
  Wire wire_of(int line) const { return wiring_ ? epd_sim::wire_of(*wiring_, line) : Wire::none; }
  bool opened() const { return !bauds_.empty(); }

  // The wires, at board time `t`.
  void drive(Wire wire, int level, double t);  // the reset or data/command line's new level
  int busy_level(double t) { return panel_->busy_level(t); }
  void send(std::span<const std::uint8_t> bytes, double t);  // bytes on its link
  // Its device opened at `baud`: the first open makes its folder.
  void link_opened(int baud, double t);

  Panel& emulator() { return *panel_; }
  const Panel& emulator() const { return *panel_; }
  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }
  Timeline& timeline() { return timeline_; }
  const std::vector<Refresh>& refreshes() const { return refreshes_; }
  const std::vector<Violation>& violations() const { return violations_; }
  const std::vector<Warning>& warnings() const { return warnings_; }

  // Files: the trace's new lines and a due report; everything now; the
  // panel's summary line; the first output that could not be written.
  void keep_files_current();
  void write_outputs();
  std::string summary() const;
  std::string write_error() const;

  // PanelEvents.
  void on_refresh(const Refresh& refresh, std::span<const Colour> screen) override;
  void on_violation(double time, const std::string& text) override;
  void on_warning(double time, const std::string& text) override;
  void on_busy(double start, double end) override { timeline_.busy(start, end); }
  void on_power(double time, bool on) override { timeline_.power(time, on); }
  void on_sleep(double time, bool asleep) override { timeline_.asleep(time, asleep); }

 private:
  void make_emulator();
  RunView run_view(const BoardFacts& board) const;

  const BoardView& board_;
  SpiDevice device_;
  std::optional<Wiring> wiring_;
  std::string folder_;  // where its files go; empty: none
  std::unique_ptr<Panel> panel_;
  Trace trace_;
  Timeline timeline_;
  std::unique_ptr<Outputs> outputs_;
  std::string folder_error_;  // why its folder could not be made

  int reset_wire_ = 1;  // the panel holds reset high until driven
  int dc_wire_ = 0;
  std::vector<int> bauds_;  // the clocks its device was opened with, each once
  int baud_ = 0;            // the latest

  std::uint64_t link_bytes_ = 0;
  std::uint64_t bytes_since_refresh_ = 0;
  std::vector<std::string> violations_since_refresh_;
  std::vector<std::string> warnings_since_refresh_;
  std::vector<Refresh> refreshes_;
  std::vector<Violation> violations_;
  std::vector<Warning> warnings_;
};

}  // namespace epd_sim

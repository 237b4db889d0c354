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

#include "sim/care.h"
#include "sim/kept.h"
#include "sim/output.h"
#include "sim/panel.h"
#include "sim/settings.h"
#include "sim/sim.h"
#include "sim/timeline.h"
#include "sim/trace.h"
#include "sim/wiring.h"

namespace epd75::sim {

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

// A refresh's row lists at most this many of the violations (and of the
// warnings) raised since the refresh before, and counts the rest.
inline constexpr std::size_t kFindingsPerRefresh = 100;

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
  Wire wire_of(int line) const { return wiring_ ? epd75::sim::wire_of(*wiring_, line) : Wire::none; }
  bool opened() const { return !bauds_.empty(); }

  // The wires, at board time `t`.
  void drive(Wire wire, int level, double t);  // the reset or data/command line's new level
  int busy_level(double t) { return panel_->busy_level(t); }
  // The program read the busy line: a busy wait is under way from a read
  // that found the panel busy until one finds it idle.
  void busy_read(int level, std::int64_t t_ns) {
    if (level == 0 && !busy_wait_since_) busy_wait_since_ = t_ns;
    if (level == 1) busy_wait_since_.reset();
  }
  std::optional<std::int64_t> busy_wait_since() const { return busy_wait_since_; }
  void send(std::span<const std::uint8_t> bytes, double t) {  // bytes on its link
    panel_->bytes(bytes, dc_wire_, t);
    link_bytes_ += bytes.size();
    bytes_since_refresh_ += bytes.size();
  }
  // Its device opened at `baud`: the first open makes its folder.
  void link_opened(int baud, double t);

  Panel& emulator() { return *panel_; }
  const Panel& emulator() const { return *panel_; }
  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }
  // The whole trace so far: read back from trace.txt when the panel has
  // one, else the lines kept in memory; the folds under way at the end.
  std::vector<std::string> trace_lines();
  Timeline& timeline() { return timeline_; }
  // The first and the last of each (kept.h); counts() says how many in all.
  const std::vector<Refresh>& refreshes() const { return refreshes_.items(); }
  const std::vector<Violation>& violations() const { return violations_.items(); }
  const std::vector<Warning>& warnings() const { return warnings_.items(); }
  Counts counts() const { return {refreshes_.total(), violations_.total(), warnings_.total()}; }
  PanelCare care() const;

  // Files: the trace's new lines and a due report; everything now; the
  // panel's summary line; whether an output could not be written.
  void keep_files_current();
  // After the call in which a refresh ended: the trace's new lines and a due
  // report. Asked at the end of every call, so the usual answer is quick.
  void files_after_refresh() {
    if (files_due_ && !over_) write_files_after_refresh();
  }
  void write_outputs();
  std::string summary() const;
  bool outputs_lost() const { return outputs_->any_failed(); }
  // The run is over (its outputs written): nothing more is recorded, and its
  // summary line stays the one the run ended with.
  void close_run() {
    final_summary_ = summary();
    over_ = true;
  }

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

  // Findings since the refresh before, for the next refresh's row: the
  // first kFindingsPerRefresh of each, and how many more.
  struct SinceRefresh {
    std::vector<std::string> listed;
    std::uint64_t more = 0;
    void add(const std::string& text);
  };

  std::uint64_t link_bytes_ = 0;
  std::uint64_t bytes_since_refresh_ = 0;
  SinceRefresh violations_since_refresh_;
  SinceRefresh warnings_since_refresh_;
  Kept<Refresh> refreshes_{kListFirst, kListLast};
  Kept<Violation> violations_{kListFirst, kListLast};
  Kept<Warning> warnings_{kListFirst, kListLast};
  CareLog care_;
  bool over_ = false;
  std::string final_summary_;
  void write_files_after_refresh();
  bool files_due_ = false;  // a refresh ended: the files take it at the end of the call
  std::optional<std::int64_t> busy_wait_since_;
};

}  // namespace epd75::sim

/*
 * Joins one emulated panel to the record kept of it. The board feeds in wire levels and link
 * bytes; the emulator answers through the PanelEvents callbacks, which turn refreshes, violations
 * and warnings into trace lines, bounded lists and the next refresh's row. Outputs then takes the
 * trace, the frames, the screen and a report built from run_view. For a panel off spidev0.0 the
 * output object is replaced on the first open. Once over_ is set, refreshes and findings are no
 * longer recorded.
 */
#include "sim/board_panel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "sim/text.h"

namespace epd75::sim {
namespace {

// Rounds to the nearest nanosecond; truncation could put a time whose product lands just under a
// whole number one nanosecond early.
std::int64_t to_ns(double seconds) { return std::llround(seconds * 1e9); }

constexpr SpiDevice kTopDevice{0, 0};  // its panel's files are the output folder's own

// An empty out_dir stays empty for every device, which the code below reads as no files at all.
std::string folder_of(SpiDevice device, const std::string& out_dir) {
  if (out_dir.empty() || device == kTopDevice) return out_dir;
  return (std::filesystem::path(out_dir) / device_name(device)).string();
}

}  // namespace

BoardPanel::BoardPanel(const BoardView& board, SpiDevice device, std::optional<Wiring> wiring,
                       const std::vector<std::string>& board_trace)
    : board_(board),
      device_(device),
      wiring_(wiring),
      folder_(folder_of(device, board.facts().settings.out_dir)),
      trace_(wiring ? wiring->data_command : -1) {
  trace_.adopt(board_trace);
  trace_.set_limit(board.facts().settings.trace_limit);
  make_emulator();
  // The panel on spidev0.0 writes where the board always wrote: its files
  // replace an earlier run's from the start. Any other has none until its
  // device is opened.
  const bool top = device_ == kTopDevice;
  outputs_ = std::make_unique<Outputs>(top ? folder_ : std::string(), panel_->screen());
  if (!top || folder_.empty()) return;
  outputs_->start_trace(trace_);
  outputs_->write_screen(panel_->screen());
  outputs_->write_report(run_view(board_.facts()));
  if (outputs_->any_failed()) throw std::runtime_error(outputs_->write_error());
}

BoardPanel::~BoardPanel() = default;

void BoardPanel::make_emulator() {
  const Faults& faults = board_.facts().settings.faults;
  // A new Panel knows neither the wiring nor the settings' faults, so both are applied on each
  // build; the no_panel fault leaves even a wired panel unconnected.
  panel_ = std::make_unique<Panel>(*this);
  panel_->set_connected(wiring_.has_value() && !faults.no_panel);
  panel_->set_busy_stuck(faults.busy_stuck);
}

void BoardPanel::rewire(const std::optional<Wiring>& wiring) {
  wiring_ = wiring;
  trace_.set_data_command_line(wiring ? wiring->data_command : -1);
  // What the old lines carried never reached this panel.
  make_emulator();
  // Both levels return to their starting values to match the new emulator. Were reset_wire_ left
  // at 0, drive would take the next low for no change and the emulator would miss that edge.
  reset_wire_ = 1;
  dc_wire_ = 0;
  link_bytes_ = bytes_since_refresh_ = 0;
  violations_since_refresh_ = {};
  warnings_since_refresh_ = {};
  refreshes_.clear();
  violations_.clear();
  warnings_.clear();
  care_ = {};
}

// ---- wires ----

void BoardPanel::drive(Wire wire, int level, double t) {
  switch (wire) {
    case Wire::reset:
      // Only a change of level reaches the emulator: a first write of high does nothing, since
      // reset_wire_ starts at 1.
      if (level != reset_wire_) {
        reset_wire_ = level;
        panel_->reset_line(level, t);
      }
      break;
    // Only remembered here: send hands the level over with each batch of bytes, so it must be
    // driven before the bytes it applies to.
    case Wire::data_command: dc_wire_ = level; break;
    case Wire::busy:
    case Wire::none: break;
  }
}

void BoardPanel::link_opened(int baud, double t) {
  // Taken before the push below, because opened() only tests whether bauds_ is empty.
  const bool first = !opened();
  if (std::find(bauds_.begin(), bauds_.end(), baud) == bauds_.end()) bauds_.push_back(baud);
  baud_ = baud;
  panel_->link_opened(baud, t);
  if (!first || folder_.empty() || outputs_->enabled()) return;
  try {
    outputs_ = std::make_unique<Outputs>(folder_, panel_->screen(), Outputs::Folder::inside);
  } catch (const std::exception& e) {
    // The Outputs constructor threw before the assignment, so outputs_ is still the old object;
    // the failure is noted there and the run goes on.
    outputs_->failed(device_name(device_) + "/", e.what());
    return;
  }
  outputs_->start_trace(trace_);
  outputs_->write_screen(panel_->screen());
  outputs_->write_report(run_view(board_.facts()));
}

// ---- panel events ----

void BoardPanel::SinceRefresh::add(const std::string& text) {
  if (listed.size() < kFindingsPerRefresh)
    listed.push_back(text);
  else
    ++more;
}

void BoardPanel::on_refresh(const Refresh& refresh, std::span<const Colour> screen) {
  if (over_) return;
  Refresh r = refresh;
  // total() also counts refreshes the bounded list has let go, so the numbers keep rising after it
  // is full.
  r.index = static_cast<int>(refreshes_.total()) + 1;
  r.bytes = bytes_since_refresh_;
  r.spi_baud = baud_;
  r.violations = std::move(violations_since_refresh_.listed);
  r.more_violations = violations_since_refresh_.more;
  r.warnings = std::move(warnings_since_refresh_.listed);
  r.more_warnings = warnings_since_refresh_.more;
  bytes_since_refresh_ = 0;
  violations_since_refresh_ = {};
  warnings_since_refresh_ = {};
  // Past the limit a refresh has no frame picture (the trace's REFRESH line shows "-").
  const std::uint64_t limit = board_.facts().settings.frames_limit;
  // With a limit of 50, refresh 50 still gets a frame name and refresh 51 keeps "-" in the trace;
  // 0 means no limit.
  if (limit == 0 || static_cast<std::uint64_t>(r.index) <= limit) r.frame = outputs_->frame_name(r.index, r.kind);
  trace_.report(to_ns(r.end), format("REFRESH %s %d %d %d %d %s %s", r.kind.c_str(), r.x0, r.y0, r.x1, r.y1,
                                     fixed(r.end - r.start, 6).c_str(), r.frame.empty() ? "-" : r.frame.c_str()));
  care_.refresh(r);
  timeline_.refresh(r);
  if (outputs_->enabled()) outputs_->frame(r, screen);
  refreshes_.push(std::move(r));
  files_due_ = outputs_->enabled();
}

void BoardPanel::write_files_after_refresh() {
  files_due_ = false;
  outputs_->append_trace(trace_);
  if (outputs_->report_due()) outputs_->write_report(run_view(board_.facts()));
}

void BoardPanel::on_violation(double time, const std::string& text) {
  if (over_) return;
  const std::string line = one_line(text);
  // The same single-line text goes to the run's list, the next refresh's row and the trace.
  violations_.push({time, line});
  violations_since_refresh_.add(line);
  trace_.report(to_ns(time), "VIOLATION " + line);
}

void BoardPanel::on_warning(double time, const std::string& text) {
  if (over_) return;
  const std::string line = one_line(text);
  warnings_.push({time, line});
  warnings_since_refresh_.add(line);
  trace_.report(to_ns(time), "WARNING " + line);
}

// ---- files ----

PanelCare BoardPanel::care() const { return care_.figures(board_.facts().board_time, panel_->screen()); }

RunView BoardPanel::run_view(const BoardFacts& board) const {
  return {board.settings,
          board.board_time,
          board.poll_cost_ns,
          refreshes_.items(),
          violations_.items(),
          warnings_.items(),
          counts(),
          timeline_,
          link_bytes_,
          board.refused_bytes,
          panel_->connected(),
          panel_->asleep(),
          panel_->powered(),
          board.clock_ran_out,
          device_name(device_),
          wiring_ ? describe(*wiring_) : "no panel wired",
          bauds_,
          board.several_used,
          care_.figures(board.board_time, panel_->screen())};
}

std::vector<std::string> BoardPanel::trace_lines() {
  std::vector<std::string> lines;
  if (outputs_->has_trace_file()) {
    outputs_->append_trace(trace_);
    lines = outputs_->trace_file_lines();
    std::vector<std::string> kept = trace_.kept_lines(false);  // what the file could not take
    // These lines follow the file's own, and the pending ones come last, which keeps the result in
    // order even after a failed write.
    lines.insert(lines.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  } else {
    lines = trace_.kept_lines();
  }
  std::vector<std::string> pending = trace_.pending_lines();
  lines.insert(lines.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
  return lines;
}

void BoardPanel::keep_files_current() {
  if (over_) return;
  outputs_->append_trace(trace_);
  if (outputs_->report_due()) outputs_->write_report(run_view(board_.facts()));
}

void BoardPanel::write_outputs() {
  if (over_ || !outputs_->enabled()) return;
  // Folds are closed ahead of the append, so that what they hold can go out with it.
  trace_.close_folds();
  outputs_->append_trace(trace_);
  outputs_->write_screen(panel_->screen());
  outputs_->write_report(run_view(board_.facts()));
}

// close_run calls this before it sets over_, so the line it stores is built from the live figures.
std::string BoardPanel::summary() const { return over_ ? final_summary_ : outputs_->summary(run_view(board_.facts())); }

}  // namespace epd75::sim

// The run's files in the output folder: the folder made ready and held for
// this run, frames named and written as refreshes end, screen.png, trace.txt
// (appended as the run goes) and report.html (rewritten now and then), and
// the summary line and notes that describe the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/report.h"
#include "sim/settings.h"
#include "sim/sim.h"
#include "sim/timeline.h"
#include "sim/trace.h"

namespace epd_sim {

// The run as it stands, as the board shows it to its outputs.
struct RunView {
  const Settings& settings;
  double board_time;  // seconds
  std::int64_t poll_cost_ns;
  std::span<const Refresh> refreshes;
  std::span<const Violation> violations;
  std::span<const Warning> warnings;
  const Timeline& timeline;
  std::uint64_t link_bytes;     // every byte sent on the panel link
  std::uint64_t refused_bytes;  // bytes of lgSpiWrite calls on a handle that is not an SPI one
  bool panel_connected;
  bool panel_asleep;
  bool panel_powered;
  bool clock_ran_out;
};

// The report is rewritten at most this often while a run goes on, and at
// most as often as a tenth of the run's age, so that a long run writes it a
// number of times that grows only with the logarithm of its length.
inline constexpr std::chrono::seconds kReportInterval{3};

class Outputs {
 public:
  // No files when `dir` is empty. Otherwise creates `dir` and `dir`/frames,
  // locks the folder for this run, checks that files can be written there,
  // and removes what an earlier run left that would mix with this one's:
  // frame pictures and temporary files. Throws std::runtime_error saying
  // why the folder can't be used.
  Outputs(std::string dir, std::span<const Colour> screen);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  bool enabled() const { return !dir_.empty(); }
  // "frames/001-full.png" for refresh 1 of kind full; empty without files.
  std::string frame_name(int index, const std::string& kind) const;

  // A refresh ended with `screen`: its frame and screen.png are written, and
  // its picture and the pixels it changed are kept for the report.
  void frame(const Refresh& refresh, std::span<const Colour> screen);
  void write_screen(std::span<const Colour> screen);
  // Appends the trace's final lines not yet in trace.txt.
  void append_trace(const Trace& trace);
  // The report now, or when a refresh is not yet in it and it was last
  // written long enough ago (kReportInterval); report_due() says whether.
  void write_report(const RunView& run);
  void write_report_if_due(const RunView& run);
  bool report_due() const;

  std::string summary(const RunView& run) const;
  // The first output that could not be written; empty when none failed.
  const std::string& write_error() const { return write_error_; }

 private:
  std::vector<std::string> notes(const RunView& run) const;
  void failed(const std::string& what);
  void write_file(const std::string& name, std::span<const std::uint8_t> bytes);
  void write_file(const std::string& name, const std::string& text);

  std::string dir_;
  int lock_fd_ = -1;   // the folder, locked while this run uses it
  int trace_fd_ = -1;  // trace.txt, opened for appending
  std::size_t trace_lines_written_ = 0;
  std::vector<Colour> shown_;    // the screen at the last refresh
  bool screen_written_ = false;  // screen.png shows shown_
  std::vector<FramePicture> pictures_;
  std::size_t refreshes_reported_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point reported_;
  std::string write_error_;
};

}  // namespace epd_sim

// One panel's files in the output folder (the panel on spidev0.0) or in its
// device's folder inside it (spidev0.1/ ...): the folder made ready (and the
// output folder held for this run), frames named and written as refreshes
// end, screen.png, trace.txt (appended as the run goes) and report.html
// (rewritten now and then), and the summary line and notes that describe
// the panel's run.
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

// One panel's run as it stands, as the board shows it to its outputs.
struct RunView {
  const Settings& settings;
  double board_time;  // seconds
  std::int64_t poll_cost_ns;
  std::span<const Refresh> refreshes;
  std::span<const Violation> violations;
  std::span<const Warning> warnings;
  const Timeline& timeline;
  std::uint64_t link_bytes;     // every byte sent on the panel's link
  std::uint64_t refused_bytes;  // bytes of lgSpiWrite calls on a handle that is not an SPI one (the board's)
  bool panel_connected;
  bool panel_asleep;
  bool panel_powered;
  bool clock_ran_out;
  std::string device;          // "spidev0.1"
  std::string wiring;          // "reset 27, data/command 22, busy 23", or why there is no panel
  std::span<const int> bauds;  // the clocks its link was opened with, in order, each once
  bool name_device;            // the summary line names the device: several panels were used
};

// The report is rewritten at most this often while a run goes on, and at
// most as often as a tenth of the run's age, so that a long run writes it a
// number of times that grows only with the logarithm of its length.
inline constexpr std::chrono::seconds kReportInterval{3};

// "spidev0.1" and the like: the folder of a panel other than spidev0.0's.
bool is_device_folder_name(std::string_view name);

class Outputs {
 public:
  // The output folder itself, held for this run; or a device's folder
  // inside a held one.
  enum class Folder { held, inside };
  // No files when `dir` is empty. Otherwise creates `dir` and `dir`/frames,
  // checks that files can be written there, and removes what an earlier run
  // left that would mix with this one's: frame pictures and temporary files.
  // A held folder is locked for this run, and the files of device folders
  // an earlier run left in it go too; a device folder planted as a symlink is
  // replaced by a folder. Throws std::runtime_error saying why the folder
  // can't be used.
  Outputs(std::string dir, std::span<const Colour> screen, Folder folder = Folder::held);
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

  // "epd-sim: 3 refreshes, 0 violations, ...": the panel's line of the summary.
  std::string summary(const RunView& run) const;
  // An output that could not be written: said once on standard error (the
  // first only), kept for the summary and the exit status.
  void failed(const std::string& what);
  // The first output that could not be written; empty when none failed.
  const std::string& write_error() const { return write_error_; }

 private:
  std::vector<std::string> notes(const RunView& run) const;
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

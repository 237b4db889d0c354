// One panel's files in the output folder (the panel on spidev0.0) or in its
// device's folder inside it (spidev0.1/ ...): the folder made ready (and the
// output folder held for this run), frames named and written as refreshes
// end, screen.png, trace.txt (appended as the run goes) and report.html
// (rewritten now and then), and the summary line and notes that describe
// the panel's run.
//
// Every file is written whole through a temporary beside it that is renamed
// over its name: whatever is planted under that name (a symlink, a hard link
// to another file, a FIFO) is replaced, never written through. A file that
// cannot be written is named in the summary, and one left stale by it
// (report.html, screen.png) is not left saying something the run no longer
// does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/kept.h"
#include "sim/report.h"
#include "sim/settings.h"
#include "sim/sim.h"
#include "sim/timeline.h"
#include "sim/trace.h"

namespace epd75::sim {

// One panel's run as it stands, as the board shows it to its outputs.
struct RunView {
  const Settings& settings;
  double board_time;  // seconds
  std::int64_t poll_cost_ns;
  std::span<const Refresh> refreshes;  // those kept (Kept: the first and the last)
  std::span<const Violation> violations;
  std::span<const Warning> warnings;
  Counts counts;  // in all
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
  PanelCare care;
};

// The report is rewritten at most this often while a run goes on, and at
// most as often as a tenth of the run's age, so that a long run writes it a
// number of times that grows only with the logarithm of its length.
inline constexpr std::chrono::seconds kReportInterval{3};
// The report lists the first and the last refreshes of a long run and says
// how many it leaves out between (of each kind). Of those listed, the first
// ones and the very last keep their pictures in the page, as many as fit
// half of kReportPictureBytes each (and at most kReportPictures); the other
// rows link their frame's file. So a long run's report stays small and
// quick to rewrite, and the board holds no more than those pictures.
inline constexpr std::size_t kReportFirstRefreshes = 50;
inline constexpr std::size_t kReportLastRefreshes = 200;
inline constexpr std::size_t kReportPictures = 50;
inline constexpr std::size_t kReportPictureBytes = 1'200'000;
// Pictures of the last rows encoded for one report at most.
inline constexpr std::size_t kReportEncodings = 3;

// "spidev0.1" and the like: the folder of a panel other than spidev0.0's.
bool is_device_folder_name(std::string_view name);
// "001" to "999", then "_001000" to "_999999", "__001000000" and so on: a
// frame's number, so that the names sort in refresh order byte by byte.
std::string frame_number(std::uint64_t index);

class Outputs {
 public:
  // The output folder itself, held for this run; or a device's folder
  // inside a held one.
  enum class Folder { held, inside };
  // No files when `dir` is empty. Otherwise creates `dir` and `dir`/frames,
  // checks that files can be written there, and removes what an earlier run
  // left that would mix with this one's: frame pictures and temporary files.
  // A held folder is locked for this run, and the files of device folders
  // an earlier run left in it go too; a device folder or frames/ planted as
  // a symlink is replaced by a folder. Throws std::runtime_error saying why
  // the folder can't be used.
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
  // trace.txt, made anew, takes the trace's lines from now on; then each
  // append_trace() writes those not yet in it, whole lines or none. When a
  // write fails the file is cut back to its last whole line and takes no more.
  void start_trace(Trace& trace);
  void append_trace(Trace& trace);
  // Whether trace.txt holds the trace's lines (whole ones) so far; and
  // those lines, read back through the file the board holds.
  bool has_trace_file() const { return trace_fd_ >= 0; }
  std::vector<std::string> trace_file_lines() const;
  // The report now, or when a refresh is not yet in it and it was last
  // written long enough ago (kReportInterval); report_due() says whether.
  void write_report(const RunView& run);
  bool report_due() const;

  // "epd-sim: 3 refreshes, 0 violations, ...": the panel's line of the summary.
  std::string summary(const RunView& run) const;
  // An output that could not be made or written (`what`: the file, or the
  // folder), why, and what follows from it: each is said once on standard
  // error and named in the summary and the exit status.
  void failed(const std::string& what, const std::string& cause, const std::string& consequence = {});
  bool any_failed() const { return !failures_.empty() || frames_failed_ > 0; }
  // The first failure's line, empty when none failed.
  std::string write_error() const;

 private:
  struct Failure {
    std::string what, cause, consequence;
  };
  // A refresh's row. Among the last ones the pictures are made when a
  // report first lists the row (most of a long run's refreshes never are):
  // until then its frame and the screens before and after it are kept.
  struct Row {
    Refresh refresh;
    FramePicture picture;
    std::shared_ptr<const std::vector<std::uint8_t>> png, before, after;  // before, after: packed screens
  };
  std::vector<std::string> notes(const RunView& run) const;
  std::string failures_note() const;
  // A failure not yet recorded for its output (a frame: the first of them),
  // or nullptr; and its line on standard error.
  Failure* record(const Failure& failure);
  static void say(const Failure& failure);
  void cleared(const std::string& what);
  // Writes `name` whole; false (the failure recorded) when it could not be.
  bool write_file(const std::string& name, std::span<const std::uint8_t> bytes, const std::string& consequence = {});
  bool write_file(const std::string& name, const std::string& text, const std::string& consequence = {});
  void remove_file(const std::string& name);
  void keep_folders();
  // The folder a file the board writes is in (a descriptor held for the run), and its name there.
  std::pair<int, std::string> folder_of(const std::string& name) const;
  ReportInput report_input(const RunView& run, std::vector<Refresh>& rows, std::vector<FramePicture>& pictures);

  std::string dir_;
  bool inside_ = false;  // a device's folder inside the held one
  int lock_fd_ = -1;     // the folder, locked while this run uses it
  int dir_fd_ = -1;      // the folder, held open (the lock's for the output folder itself)
  int frames_fd_ = -1;   // its frames/, held open
  int trace_fd_ = -1;    // trace.txt, opened for appending and reading back
  bool trace_failed_ = false;
  std::uint64_t trace_size_ = 0;
  std::uint64_t trace_lines_ = 0;
  std::vector<Colour> shown_;    // the screen at the last refresh
  bool screen_written_ = false;  // screen.png shows shown_
  Ends<Row> rows_{kReportFirstRefreshes, kReportLastRefreshes};
  std::shared_ptr<const std::vector<std::uint8_t>> shown_packed_;  // shown_, packed
  std::uint64_t pictures_ = 0;                                     // refreshes with a picture kept or not
  std::size_t first_picture_bytes_ = 0;                            // the data URIs of the first rows' pictures
  std::size_t refreshes_reported_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point reported_;
  std::vector<Failure> failures_;  // each output's first failure
  std::uint64_t frames_failed_ = 0;
  Failure first_frame_failure_;
};

}  // namespace epd75::sim

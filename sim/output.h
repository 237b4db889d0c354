// The run's files in the output folder: the folder made ready, frames named
// and written as refreshes end, screen.png, trace.txt and report.html, and the
// summary line and notes that describe the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "report.h"
#include "settings.h"
#include "sim.h"

namespace epd_sim {

// The run as it stands, as the board shows it to its outputs.
struct RunView {
  const Settings& settings;
  double board_time;  // seconds
  std::int64_t poll_cost_ns;
  std::span<const Refresh> refreshes;
  std::span<const Violation> violations;
  std::span<const Warning> warnings;
  std::uint64_t link_bytes;     // every byte sent on the panel link
  std::uint64_t refused_bytes;  // bytes of lgSpiWrite calls on a handle that is not an SPI one
  bool panel_connected;
  bool panel_asleep;
  bool panel_powered;
};

class Outputs {
 public:
  // No files when `dir` is empty. Otherwise creates `dir` and `dir`/frames,
  // checks that files can be written there and removes frame pictures an
  // earlier run left; throws std::runtime_error saying why not.
  explicit Outputs(std::string dir);

  bool enabled() const { return !dir_.empty(); }
  // "frames/001-full.png" for refresh 1 of kind full; empty without files.
  std::string frame_name(int index, const std::string& kind) const;

  // A refresh ended with `screen`: its frame and screen.png are written.
  void frame(const Refresh& refresh, std::span<const Colour> screen);
  void write_screen(std::span<const Colour> screen);
  void write_trace(const std::string& text);
  void write_report(const RunView& run);

  std::string summary(const RunView& run) const;
  // The first output that could not be written; empty when none failed.
  const std::string& write_error() const { return write_error_; }

 private:
  std::vector<std::string> notes(const RunView& run) const;
  void write_file(const std::string& name, std::span<const std::uint8_t> bytes);
  void write_file(const std::string& name, const std::string& text);

  std::string dir_;
  std::vector<std::vector<std::uint8_t>> frame_pngs_;
  std::string write_error_;
};

}  // namespace epd_sim

// The virtual board behind the lgpio stand-in: two GPIO chips, SPI, serial
// and I2C devices, the board clock, the panel on the link, the trace and the
// run's outputs. One board exists at a time (current_board()).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/output.h"
#include "sim/panel.h"
#include "sim/settings.h"
#include "sim/sim.h"
#include "sim/trace.h"

namespace epd_sim {

inline constexpr std::int64_t kPollCostNs = 100'000;  // each line read takes 100 µs of board time
// The virtual clock stops here, about 146 years in: a sleep that would pass
// it ends the run, so the clock never overflows.
inline constexpr std::int64_t kClockLimitNs = std::numeric_limits<std::int64_t>::max() / 2;
inline constexpr int kLinesPerChip = 54;
// How far behind the trace and a due report may be while a program sleeps.
inline constexpr std::chrono::milliseconds kFilesLagWhileSleeping{100};

// Process exit statuses at the end of a run.
inline constexpr int kExitClean = 0;
inline constexpr int kExitBadSetting = 2;
inline constexpr int kExitViolations = 3;

class Board final : public PanelEvents {
 public:
  // Throws std::runtime_error when the output folder can't be used.
  explicit Board(Settings settings);
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // lgpio, call by call.
  int gpiochip_open(int chip);
  int gpiochip_close(int handle);  // with every line it holds
  int claim_input(int handle, int flags, int line);
  int claim_output(int handle, int flags, int line, int level);
  int gpio_read(int handle, int line);
  int gpio_write(int handle, int line, int level);
  int gpio_free(int handle, int line);
  int tx_pwm(int handle, int line, float frequency, float duty, int offset, int cycles);
  int spi_open(int device, int channel, int baud, int flags);
  int spi_read(int handle, char* buffer, int count);
  int spi_write(int handle, const char* buffer, int count);
  int spi_close(int handle);
  int serial_open(const char* path, int baud, int flags);
  int serial_write_byte(int handle, int value);
  int serial_read_byte(int handle);
  int serial_write(int handle, const char* buffer, int count);
  int serial_read(int handle, char* buffer, int count);
  int i2c_open(int bus, int address, int flags);
  // A sleep on the board clock. What is left for the caller: the wall time
  // to wait (with the board free for other calls meanwhile), then the end of
  // the run when the program has now only slept for the idle span.
  struct Sleep {
    std::int64_t wall_ns = 0;
    bool run_over = false;
  };
  Sleep sleep(double requested);
  std::uint64_t timestamp_ns();

  // Inspection.
  double now();
  Panel& panel() { return panel_; }
  std::vector<std::string> trace() const { return trace_.lines(); }
  const std::vector<Refresh>& refreshes() const { return refreshes_; }
  const std::vector<Violation>& violations() const { return violations_; }
  const std::vector<Warning>& warnings() const { return warnings_; }
  int line_level(int chip, int line);
  std::vector<std::uint8_t> serial_pending(const std::string& path) const;
  bool panel_busy();
  const Settings& settings() const { return settings_; }

  // Outputs: every file now (frames already written stay), and the summary line.
  void write_outputs();
  std::string summary() const;
  // The end of a run: the panel catches up and finishes, outputs and summary
  // are written. Returns the exit status the run deserves.
  int finish_run();
  bool finished() const { return finished_; }

  // PanelEvents.
  void on_refresh(const Refresh& refresh, std::span<const Colour> screen) override;
  void on_violation(double time, const std::string& text) override;
  void on_warning(double time, const std::string& text) override;
  void on_busy(double start, double end) override { timeline_.busy(start, end); }
  void on_power(double time, bool on) override { timeline_.power(time, on); }
  void on_sleep(double time, bool asleep) override { timeline_.asleep(time, asleep); }

 private:
  enum class Kind { chip, spi, serial, i2c };
  struct Handle {
    Kind kind;
    int chip_index = 0;  // chip: 0 for gpiochip0, 1 for gpiochip4
    bool panel_link = false;
    std::string path;  // serial
  };
  enum class Mode { unclaimed, input, output };
  struct Line {
    Mode mode = Mode::unclaimed;
    int owner = -1;
    int flags = 0;
    int level = 0;
  };
  using Chip = std::array<Line, kLinesPerChip>;

  // Brings the clock up to date and lets the panel catch up, before a call.
  void begin_call();
  // After a call other than a sleep: the idle span starts again.
  void end_call();
  void update_clock();
  double seconds() const { return static_cast<double>(clock_ns_) * 1e-9; }

  const Handle* handle_of(int handle, Kind kind) const;
  // The line of a chip handle, or an lgpio error code through `error`.
  Line* line_of(int handle, int line, int& error);
  int claim(int handle, int line, Mode mode, int flags, int level);
  void drive(int line, int level);  // a wired line's new output level
  int input_level(int line, const Line& state);
  int new_handle(Handle handle);

  RunView run_view() const;
  void keep_files_current();

  Settings settings_;
  Panel panel_;
  Trace trace_;
  Timeline timeline_;
  Outputs outputs_;

  std::int64_t clock_ns_ = 0;
  std::int64_t last_activity_ns_ = 0;
  std::chrono::steady_clock::time_point start_;
  // When a sleep last brought the files up to date (wall clock).
  std::optional<std::chrono::steady_clock::time_point> files_current_at_;

  std::vector<Handle> handles_;
  std::array<Chip, 2> chips_{};
  int reset_wire_ = 1;  // the panel holds reset high until driven
  int dc_wire_ = 0;
  std::map<std::string, std::deque<std::uint8_t>> serial_ports_;

  std::uint64_t link_bytes_ = 0;     // every byte sent on the panel link
  std::uint64_t refused_bytes_ = 0;  // bytes of lgSpiWrite calls on a handle that is not an SPI one
  std::uint64_t bytes_since_refresh_ = 0;
  std::vector<std::string> violations_since_refresh_;
  std::vector<Refresh> refreshes_;
  std::vector<Violation> violations_;
  std::vector<std::string> warnings_since_refresh_;
  std::vector<Warning> warnings_;
  bool finished_ = false;
  bool clock_ran_out_ = false;
  unsigned calls_since_check_ = 0;
  std::set<int> closed_handles_;
};

}  // namespace epd_sim

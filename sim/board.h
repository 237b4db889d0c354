// The virtual board behind the lgpio stand-in: two GPIO chips, SPI, serial
// and I2C devices, the board clock, and one panel per wiring (board_panel.h:
// each with its trace, findings and files). One board exists at a time
// (current_board()).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <lgpio.h>

#include "sim/board_panel.h"
#include "sim/settings.h"
#include "sim/sim.h"
#include "sim/trace.h"
#include "sim/wiring.h"

namespace epd75::sim {

inline constexpr std::int64_t kPollCostNs = 100'000;  // each line read takes 100 µs of board time
// The virtual clock stops here, about 146 years in: a sleep that would pass
// it ends the run, so the clock never overflows.
inline constexpr std::int64_t kClockLimitNs = std::numeric_limits<std::int64_t>::max() / 2;
// How far behind the trace and a due report may be while a program sleeps.
inline constexpr std::chrono::milliseconds kFilesLagWhileSleeping{100};

// Process exit statuses at the end of a run.
inline constexpr int kExitClean = 0;
inline constexpr int kExitBadSetting = 2;
inline constexpr int kExitViolations = 3;
inline constexpr int kExitClockEnd = 4;  // a sleep reached the end of the board clock

class Board final : public BoardView {
 public:
  // Throws std::runtime_error when the output folder can't be used.
  explicit Board(Settings settings);
  ~Board();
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
  // Alerts on the edges of a line the settings' presses move (Settings::presses).
  int claim_alert(int handle, int flags, int edges, int line, int notify);
  int set_debounce(int handle, int line, int debounce_us);
  int set_alerts_func(int handle, int line, lgGpioAlertsFunc_t callback, void* user);
  // The alerts of the edges the clock has passed since the last call, each
  // reported once the line has kept its level for its debounce time; the
  // caller calls them with the board free (sleep_on_board).
  struct DueAlert {
    lgGpioAlertsFunc_t callback;
    void* user;
    lgGpioAlert_t alert;
  };
  std::vector<DueAlert> due_alerts();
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
  // The time a call of the program takes beyond the board's own calls (the
  // kernel emulator's system calls on a Pi): the clock moves on by `ns`,
  // with no trace line. Nothing in real time, where the clock is the wall's.
  void elapse(std::int64_t ns);
  // The clocks. A read is no activity: a program that only reads the clock
  // and sleeps is idle, and settles.
  std::uint64_t timestamp_ns();
  // The wall clock: the machine's at the board's start, moved on with the
  // board's clock and by the settings' wall steps (ns since 1970).
  std::int64_t wall_ns();

  // Panels. attach_panel: as epd75::sim::attach_panel (sim.h), with its exceptions.
  void attach_panel(const Wiring& wiring);
  std::vector<Wiring> wirings() const;
  // The panel on `device`, or nullptr when none is wired there (spidev0.0
  // always has one, with nothing on its link when no panel is wired).
  BoardPanel* panel_at(SpiDevice device);
  // Its busy line as it reads now (the clock brought up to date).
  bool panel_busy(BoardPanel& panel);
  // Each panel's pending run of refused bytes raised now (Panel::flush_violations).
  void flush_violations() {
    for (const auto& p : panels_) p->emulator().flush_violations();
  }

  // Inspection.
  double now();
  int line_level(int chip, int line);
  std::vector<std::uint8_t> serial_pending(const std::string& path) const;
  const Settings& settings() const { return settings_; }

  // Outputs: every file now (frames already written stay), and the summary:
  // one line, or a line for each panel used when several were.
  void write_outputs();
  std::string summary() const;
  // The end of a run: the panel catches up and finishes, outputs and summary
  // are written, and nothing more is recorded. Returns the exit status the
  // run deserves (the same on every later call).
  int finish_run();
  bool finished() const { return finished_; }
  // The status the run deserves as it stands: 2 when an output was lost, 3
  // with violations on any panel, 4 when a sleep reached the board clock's
  // end, else 0.
  int run_status() const;

  // BoardView.
  BoardFacts facts() const override;

 private:
  enum class Kind { chip, spi, serial, i2c };
  struct Handle {
    Kind kind;
    int chip_index = 0;           // chip: 0 for gpiochip0, 1 for gpiochip4
    BoardPanel* panel = nullptr;  // spi: the panel on its device; nullptr: nothing on it
    std::string path;             // serial
    bool closed = false;          // its number is not given again
  };
  enum class Mode { unclaimed, input, output };
  struct Line {
    Mode mode = Mode::unclaimed;
    int owner = -1;
    int flags = 0;
    int level = 0;
    // Alerts: the edges asked for (LG_RISING_EDGE, LG_FALLING_EDGE), the
    // debounce, the callback, and the board time up to which they were given.
    int edges = 0;
    int notify = -1;
    std::int64_t debounce_ns = 0;
    lgGpioAlertsFunc_t callback = nullptr;
    void* user = nullptr;
    std::int64_t alerted_until_ns = 0;
  };
  using Chip = std::array<Line, kLinesPerChip>;

  // Brings the clock up to date and lets the panel catch up, before a call.
  void begin_call();
  // After a call other than a sleep: the idle span starts again, unless the
  // call only read a clock.
  void end_call(bool activity = true);
  // A refresh that ended during a call is in the trace by the call's end
  // (its REFRESH line waits behind the busy wait it ended): the files take
  // it then.
  void files_after_refreshes() {
    for (BoardPanel* p : opened_panels_) p->files_after_refresh();
  }
  // Where the idle span starts now (board time, ns).
  std::int64_t idle_since() const;
  void update_clock();
  double seconds() const { return static_cast<double>(clock_ns_) * 1e-9; }

  const Handle* handle_of(int handle, Kind kind) const;
  // The line of a chip handle, or an lgpio error code through `error`.
  Line* line_of(int handle, int line, int& error);
  int claim(int handle, int line, Mode mode, int flags, int level);
  void drive(int line, int level);  // a wired line's new output level
  int input_level(int line, const Line& state);
  bool pressed(int line) const;  // a press of the settings holds it low now
  int new_handle(Handle handle);

  // The panel wired to `line`, or nullptr.
  BoardPanel* owner_of(int line) const {
    return line >= 0 && line < kLinesPerChip ? owners_[static_cast<std::size_t>(line)] : nullptr;
  }
  void map_lines();  // owners_ from the panels' wirings
  // An event for the trace of `owner`, or of the board (every panel's trace)
  // when nullptr: `record` is called with each trace it goes to.
  template <typename Record>
  void record(BoardPanel* owner, Record&& record);
  void record_event(BoardPanel* owner, const std::string& text);
  void keep_files_current();
  int panels_used() const;

  Settings settings_;
  Trace board_trace_;  // the board's own events, which a panel attached later starts its trace with
  std::vector<std::unique_ptr<BoardPanel>> panels_;
  std::array<BoardPanel*, kLinesPerChip> owners_{};  // the panel each line is wired to
  std::vector<BoardPanel*> opened_panels_;           // the panels whose device was opened
  std::int64_t caught_up_ns_ = -1;                   // the clock they were last caught up to
  std::set<std::pair<int, int>> opened_devices_;     // every SPI device opened, panel or not

  std::int64_t clock_ns_ = 0;
  std::int64_t last_activity_ns_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::int64_t wall_start_ns_ = 0;  // the machine's wall clock at the start
  // When a sleep last brought the files up to date (wall clock).
  std::optional<std::chrono::steady_clock::time_point> files_current_at_;

  std::vector<Handle> handles_;
  std::array<Chip, 2> chips_{};
  std::map<std::string, std::deque<std::uint8_t>> serial_ports_;

  std::uint64_t refused_bytes_ = 0;  // bytes of lgSpiWrite calls on a handle that is not an SPI one
  bool finished_ = false;
  int end_status_ = kExitClean;
  std::string final_summary_;
  bool clock_ran_out_ = false;
  unsigned calls_since_check_ = 0;
};

}  // namespace epd75::sim

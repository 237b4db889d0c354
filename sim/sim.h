// The virtual board's C++ API, for tests: reset the board, inject faults,
// wire panels, and read each panel's trace, memories and screen without going
// through files. Programs linked with the virtual board reach it through
// lgpio's functions only (sim/include/lgpio.h); this header is for tests and tools.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "epd/panel_facts.h"

namespace epd75::sim {

inline constexpr int kPanelWidth = EPD_WIDTH;
inline constexpr int kPanelHeight = EPD_HEIGHT;
inline constexpr int kPlaneBytes = EPD_PLANE_BYTES;  // 48,000

// What the e-paper physically shows at one pixel.
using Colour = EpdColor;

// An SPI device of the board: /dev/spidev<device>.<channel>.
struct SpiDevice {
  int device = 0;
  int channel = 0;
  bool operator==(const SpiDevice&) const = default;
};

// How one panel is wired: its SPI device and its reset, data/command and busy
// lines (on either GPIO chip alike). The defaults are the panel's usual
// wiring on the Pi's header; a second panel's usual wiring is spidev0.1 with
// reset 27, data/command 22, busy 23 (sim/wiring.h).
struct Wiring {
  int spi_device = 0;
  int spi_channel = 0;
  int reset = 17;
  int data_command = 25;
  int busy = 24;
  bool operator==(const Wiring&) const = default;
};

struct Options {
  std::string faults;     // comma list, as EPD_SIM_FAULT: no-gpiochip, no-spi, busy-stuck, no-panel, ...
  std::string out_dir;    // where frames, screen.png, report.html and trace.txt go; empty: write no files
  bool realtime = false;  // as EPD_SIM_REALTIME=1: sleeps and busy periods take wall time
  double idle_exit = 0;   // seconds of board time spent only sleeping before the process ends; 0: never
  // One panel per wiring, as EPD_SIM_PANELS; empty: the default wirings,
  // spidev0.0 with 17, 25, 24 and spidev0.1 with 27, 22, 23.
  std::vector<Wiring> panels;
  // The idle end (and the board clock's end) ends the process with the
  // run's status, as it does a program linked with the board. False, for a
  // program that embeds the board (a language binding): the run is over
  // there instead (run_end()), and the program goes on.
  bool end_process = true;
  // Steps of the board's wall clock, as EPD_SIM_WALL_STEPS: at the first
  // of each pair (seconds of board time) the wall clock moves by the second.
  std::vector<std::pair<double, double>> wall_steps;
  // Presses of buttons on lines of gpiochip0, as EPD_SIM_PRESSES
  // ("5@600 6@900+0.01": line 5 at 600 s for 0.2 s, line 6 at 900 s for 10 ms).
  std::string presses;
};

struct Violation {
  double time;       // board clock, seconds
  std::string text;  // one line, no newline
};

// What the controller accepts but a program most likely did not mean (a
// window widened to whole banks, a resolution that misplaces rows, ...).
// Warnings never change a run's exit status.
struct Warning {
  double time;       // board clock, seconds
  std::string text;  // one line, no newline
};

// The border (the rim of the glass around the active area) as a refresh
// drove it: by the data interval's BDZ (floating) and BDV bits, read with
// the data polarity in the panel's mode. In black/white mode BDV picks a
// transition waveform rather than a colour: the border LUT, or `waveform`.
enum class Border { white, black, red, floating, lut, waveform };

// The controller's configuration in force at a refresh, as its registers hold it.
struct Configuration {
  bool black_white = false;       // KW mode (panel setting bit 4); otherwise black/white/red
  int ddx = 1;                    // data polarity: bits 1-0 of the data interval's first byte
  bool rows_reversed = false;     // gates scan down (panel setting bit 3 = 0)
  bool columns_reversed = false;  // sources shift left (panel setting bit 2 = 0)
  int hres = 800;                 // resolution register
  int vres = 600;
  int hst = 0;                      // gate/source start: the first active source (column)
  int vst = 0;                      // and gate (row)
  bool scan_outside_window = true;  // PT_SCAN (partial window byte 9, bit 0): gates scan outside the window too
  int forced_temperature = -1;      // the forced temperature value in use; -1: the sensor's
  double reset_time = -1;           // board clock of the reset pulse this configuration was set after; -1: none
  double soft_reset_time = -1;      // of the soft reset (panel setting RST_N = 0) since that pulse; -1: none
  Border border = Border::lut;      // the data interval's default (0x31): BDV 11, the border LUT
  int bdv = 3;                      // BDV as sent (bits 5-4 of the data interval's first byte)
};

struct Refresh {
  int index;            // 1, 2, ... in the order the refreshes ended
  std::string kind;     // "full", "fast" or "partial"
  double start;         // board clock when 0x12 arrived
  double end;           // board clock when busy went back to 1
  int x0, y0, x1, y1;   // the inclusive rectangle the screen took
  std::string frame;    // frame file relative to out_dir ("frames/001-full.png"); empty without files
  std::uint64_t bytes;  // bytes sent on the panel link since the previous refresh ended (commands and data)
  std::vector<std::string> violations;  // violations raised since the previous refresh ended (the first 100)
  std::vector<std::string> warnings;    // warnings raised since the previous refresh ended (the first 100)
  Configuration config;                 // the configuration the refresh ran with
  int spi_baud = 0;                     // the clock its link was opened with (lgSpiOpen's baud); 0: unknown
  std::uint64_t more_violations = 0;    // raised since the previous refresh beyond those listed
  std::uint64_t more_warnings = 0;
};

// A fresh board: clock at 0, no chip, line or device open, one panel per
// wiring of `options.panels`, each unpowered with both memories holding the
// fixed-seed noise a panel wakes with and a white screen, empty traces (only
// their header line), no violations. Settings come from `options`, not from
// the environment. Until the first reset(), the board configures itself from
// the environment (EPD_SIM_OUT, EPD_SIM_FAULT, EPD_SIM_REALTIME,
// EPD_SIM_IDLE_EXIT, EPD_SIM_PANELS) at the first lgpio call. Throws
// std::invalid_argument for bad options and std::runtime_error when
// `out_dir` can't be used (another process's run holds it, say); the board
// is then a fresh one without files.
void reset(const Options& options = {});

// For a program that embeds the board (a language binding): makes the board
// of this process from the environment now, as the first lgpio call would,
// with its exit handler and signals; but a bad setting throws
// std::invalid_argument and an output folder that can't be used (a file, one
// another run holds) std::runtime_error, each with the line a plain program
// would print after "epd-sim: " (the board is then a fresh one without
// files, from no setting), instead of ending the process. `end_process` as
// Options::end_process. A board made before is replaced.
void configure_from_environment(bool end_process = true);

// Whether the run is over and the exit status it deserves: 0, 3 when the
// checker found violations on any panel, 2 when an output was lost, 4 when
// a sleep reached the board clock's end (while the run goes on, the status
// it would end with now). A run is over once the idle end or the board
// clock's end came with end_process false: its outputs and summary are
// written then and the board records nothing more (trace, refreshes,
// files). Calls keep their lgpio answers and the clock goes on, each sleep
// waiting its length in wall time, so that a program that goes on neither
// spins nor hangs in a busy wait; past the clock's end a sleep returns at
// once, for the program to end.
struct RunEnd {
  bool over = false;
  int status = 0;
};
RunEnd run_end();

// Adds a panel wired as `wiring` to the board, or rewires the panel on its
// SPI device, before that device is opened. Throws std::invalid_argument
// when a line is not one of the chip's or is taken by another panel, and
// std::logic_error when the device was already opened with another wiring
// (or with no panel on it). Attaching the wiring a panel already has changes nothing.
void attach_panel(const Wiring& wiring);

// The board's panels, in the order they were wired.
std::vector<Wiring> panels();

// Board clock in seconds.
double now();

// The trace of the panel on spidev0.0 so far (panel_trace for another), one
// line an entry, in the documented format; the first line is
// "# epd-sim trace 2". Pending folds (a DATA run or a WAIT, say) are included
// as they stand. With an output folder the trace is read back from its file
// (trace.txt, whole); without one the board keeps the header and the last
// 100,000 lines only.
std::vector<std::string> trace();

// Each panel inspected by its SPI device; spidev0.0 when none is given. They
// throw std::invalid_argument for a device with no panel wired to it.

// A panel's trace: the board's own events and that panel's lines, link and refreshes.
std::vector<std::string> panel_trace(SpiDevice device = {});

// Panel memory after command 0x10 (which = 1) or 0x13 (which = 2).
std::span<const std::uint8_t, kPlaneBytes> plane(int which, SpiDevice device = {});

// The screen: what the panel shows now.
Colour pixel(int x, int y, SpiDevice device = {});
std::vector<Colour> screen(SpiDevice device = {});  // kPanelWidth * kPanelHeight, row by row

// In a long run the board keeps of each list the first 1,000 and the last
// 1,000 to 2,000 entries; counts() gives how many there were in all.
const std::vector<Refresh>& refreshes(SpiDevice device = {});
const std::vector<Violation>& violations(SpiDevice device = {});
const std::vector<Warning>& warnings(SpiDevice device = {});
struct Counts {
  std::uint64_t refreshes = 0;
  std::uint64_t violations = 0;
  std::uint64_t warnings = 0;
};
Counts counts(SpiDevice device = {});

// The care of the panel as its data sheet asks it (at least 180 s between
// refreshes, a refresh at least every 24 hours, a full refresh now and then
// among partial ones, stored showing white), measured over the run so far.
// These are the report's notes, never violations or warnings.
struct PanelCare {
  std::uint64_t refreshes = 0;
  // Refreshes that began sooner than 180 s after the one before ended, and
  // the shortest such interval (seconds; -1 with fewer than two refreshes)
  // with the refresh it came before.
  std::uint64_t sooner = 0;
  double shortest_interval = -1;
  int shortest_before = 0;
  // The longest time without a refresh from the end of the first refresh
  // on: between two refreshes (the later one's index), or from the last to
  // now (index 0); -1 before the first refresh.
  double longest_without = -1;
  int longest_before = 0;
  // The longest run of partial refreshes with no full or fast one between,
  // and the index of its last refresh.
  std::uint64_t longest_partial_run = 0;
  int partial_run_last = 0;
  // Pixels of the screen now that are not white.
  std::uint64_t not_white = 0;
};
PanelCare panel_care(SpiDevice device = {});

// Panel state, as the emulator sees it.
struct PanelState {
  bool opened = false;     // its SPI device was opened
  bool connected = false;  // a panel answers on its link (not with the no-panel fault)
  bool asleep = false;
  bool powered = false;
  bool busy = false;  // what its busy line reads now would be 0
};
PanelState panel_state(SpiDevice device = {});
bool panel_asleep();  // of spidev0.0's panel; panel_state(device).asleep for another
bool panel_powered(SpiDevice device = {});
bool panel_busy(SpiDevice device = {});

// Level of a GPIO line of chip 0 or 4 as last written or claimed; -1 when unclaimed.
int line_level(int chip, int line);

// Bytes written to a serial port opened with lgSerialOpen at `path` and not yet read back.
std::vector<std::uint8_t> serial_pending(const std::string& path);

// Writes every output now (frames already written stay), as at the end of a run.
void write_outputs();

// The summary the board prints on standard error at the end of a run: one
// line, or with several panels used one line per panel used, each naming its device.
std::string summary();
// One panel's line of it.
std::string panel_summary(SpiDevice device = {});

}  // namespace epd75::sim

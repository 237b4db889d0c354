// The virtual board's C++ API, for tests: reset the board, inject faults, and
// read the trace, both panel memories and the screen without going through
// files. Programs linked with the virtual board reach it through lgpio's
// functions only (sim/include/lgpio.h); this header is for tests and tools.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "epd/panel_facts.h"

namespace epd_sim {

inline constexpr int kPanelWidth = EPD_WIDTH;
inline constexpr int kPanelHeight = EPD_HEIGHT;
inline constexpr int kPlaneBytes = EPD_PLANE_BYTES;  // 48,000

// What the e-paper physically shows at one pixel.
using Colour = EpdColor;

struct Options {
  std::string faults;     // comma list, as EPD_SIM_FAULT: no-gpiochip, no-spi, busy-stuck, no-panel, ...
  std::string out_dir;    // where frames, screen.png, report.html and trace.txt go; empty: write no files
  bool realtime = false;  // as EPD_SIM_REALTIME=1: sleeps and busy periods take wall time
  double idle_exit = 0;   // seconds of board time spent only sleeping before the process ends; 0: never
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

// The controller's configuration in force at a refresh, as its registers hold it.
struct Configuration {
  bool black_white = false;       // KW mode (panel setting bit 4); otherwise black/white/red
  int ddx = 1;                    // data polarity: bits 1-0 of the data interval's first byte
  bool rows_reversed = false;     // gates scan down (panel setting bit 3 = 0)
  bool columns_reversed = false;  // sources shift left (panel setting bit 2 = 0)
  int hres = 800;                 // resolution register
  int vres = 600;
  int forced_temperature = -1;  // the forced temperature value in use; -1: the sensor's
  double reset_time = -1;       // board clock of the reset pulse this configuration was set after; -1: none
};

struct Refresh {
  int index;            // 1, 2, ... in the order the refreshes ended
  std::string kind;     // "full", "fast" or "partial"
  double start;         // board clock when 0x12 arrived
  double end;           // board clock when busy went back to 1
  int x0, y0, x1, y1;   // the inclusive rectangle the screen took
  std::string frame;    // frame file relative to out_dir ("frames/001-full.png"); empty without files
  std::uint64_t bytes;  // bytes sent on the panel link since the previous refresh ended (commands and data)
  std::vector<std::string> violations;  // violations raised since the previous refresh ended
  std::vector<std::string> warnings;    // warnings raised since the previous refresh ended
  Configuration config;                 // the configuration the refresh ran with
};

// A fresh board: clock at 0, no chip, line or device open, the panel
// unpowered with both memories holding the fixed-seed noise a panel wakes
// with, and a white screen, an empty trace (only
// its header line), no violations. Settings come from `options`, not from the
// environment. Until the first reset(), the board configures itself from the
// environment (EPD_SIM_OUT, EPD_SIM_FAULT, EPD_SIM_REALTIME, EPD_SIM_IDLE_EXIT)
// at the first lgpio call. Throws std::invalid_argument for bad options and
// std::runtime_error when `out_dir` can't be used (another process's run
// holds it, say); the board is then a fresh one without files.
void reset(const Options& options = {});

// Board clock in seconds.
double now();

// The trace so far, one line an entry, in the documented format; the first
// line is "# epd-sim trace 1". Pending folds (a DATA run or a READ run) are
// included as they stand.
std::vector<std::string> trace();

// Panel memory after command 0x10 (which = 1) or 0x13 (which = 2).
std::span<const std::uint8_t, kPlaneBytes> plane(int which);

// The screen: what the panel shows now.
Colour pixel(int x, int y);
std::vector<Colour> screen();  // kPanelWidth * kPanelHeight, row by row

const std::vector<Refresh>& refreshes();
const std::vector<Violation>& violations();
const std::vector<Warning>& warnings();

// Panel state, as the emulator sees it.
bool panel_asleep();
bool panel_powered();
bool panel_busy();  // what the busy line reads now would be 0

// Level of a GPIO line of chip 0 or 4 as last written or claimed; -1 when unclaimed.
int line_level(int chip, int line);

// Bytes written to a serial port opened with lgSerialOpen at `path` and not yet read back.
std::vector<std::uint8_t> serial_pending(const std::string& path);

// Writes every output now (frames already written stay), as at the end of a run.
void write_outputs();

// The one-line summary the board prints on standard error at the end of a run.
std::string summary();

}  // namespace epd_sim

// The test API of sim.h over the board of this process.
#include "sim/sim.h"

#include <stdexcept>

#include "sim/lifetime.h"
#include "sim/wiring.h"

namespace epd75::sim {
namespace {

// The panel on `device`, with its pending run of refused bytes reported:
// what a reader of violations, trace or outputs expects to see.
BoardPanel& panel(SpiDevice device, const char* caller, bool checked = true) {
  // `caller` only serves the message, so that a test sees which API function was given the wrong
  // device.
  BoardPanel* p = current_board().panel_at(device);
  if (p == nullptr)
    throw std::invalid_argument(std::string("epd75::sim::") + caller + ": no panel on " + device_name(device));
  // Readers of the screen, memories or state pass false: they don't depend on the pending run, and
  // a look at them should not cause it to be reported.
  if (checked) p->emulator().flush_violations();
  return *p;
}

// The board with every panel's pending run of refused bytes reported.
Board& checked_board() {
  Board& board = current_board();
  board.flush_violations();
  return board;
}

}  // namespace

void reset(const Options& options) {
  // The options are checked in full before the board is replaced, so bad ones throw with the
  // present board still in place.
  auto parsed = settings_from_options(options);
  if (!parsed.value) throw std::invalid_argument("epd75::sim::reset: " + parsed.error);
  replace_board(*parsed.value);
}

void attach_panel(const Wiring& wiring) { current_board().attach_panel(wiring); }

std::vector<Wiring> panels() { return current_board().wirings(); }

double now() { return current_board().now(); }

std::vector<std::string> trace() { return panel_trace({}); }

std::vector<std::string> panel_trace(SpiDevice device) { return panel(device, "panel_trace").trace_lines(); }

// The span owns no bytes; copy them to keep the contents beyond a reset().
std::span<const std::uint8_t, kPlaneBytes> plane(int which, SpiDevice device) {
  if (which != 1 && which != 2) throw std::invalid_argument("epd75::sim::plane: which must be 1 or 2");
  return panel(device, "plane", false).emulator().plane(which);
}

Colour pixel(int x, int y, SpiDevice device) {
  // Without this check an x of kPanelWidth would silently read the first pixel of the next row.
  if (x < 0 || x >= kPanelWidth || y < 0 || y >= kPanelHeight)
    throw std::out_of_range("epd75::sim::pixel: outside the panel");
  // The screen is stored row by row: pixel (3, 2) is entry 2 * kPanelWidth + 3.
  return panel(device, "pixel", false)
      .emulator()
      .screen()[static_cast<std::size_t>(y) * kPanelWidth + static_cast<std::size_t>(x)];
}

std::vector<Colour> screen(SpiDevice device) { return panel(device, "screen", false).emulator().screen(); }

// These three lists are returned by reference; copy what has to outlast a reset().
const std::vector<Refresh>& refreshes(SpiDevice device) { return panel(device, "refreshes", false).refreshes(); }
const std::vector<Violation>& violations(SpiDevice device) { return panel(device, "violations").violations(); }
const std::vector<Warning>& warnings(SpiDevice device) { return panel(device, "warnings").warnings(); }
// Flushed first, so that the totals include the pending run.
Counts counts(SpiDevice device) { return panel(device, "counts").counts(); }
PanelCare panel_care(SpiDevice device) { return panel(device, "panel_care", false).care(); }

PanelState panel_state(SpiDevice device) {
  BoardPanel& p = panel(device, "panel_state", false);
  const Panel& e = p.emulator();
  // The values must follow the order of PanelState's members: all are bool, so a swap would still
  // compile. Busy is asked of the board, the other link and power states of the emulator.
  return {p.opened(), e.connected(), e.asleep(), e.powered(), current_board().panel_busy(p)};
}

bool panel_asleep() { return panel({}, "panel_asleep", false).emulator().asleep(); }
bool panel_powered(SpiDevice device) { return panel(device, "panel_powered", false).emulator().powered(); }
bool panel_busy(SpiDevice device) { return current_board().panel_busy(panel(device, "panel_busy", false)); }

int line_level(int chip, int line) { return current_board().line_level(chip, line); }

std::vector<std::uint8_t> serial_pending(const std::string& path) { return current_board().serial_pending(path); }

void write_outputs() { checked_board().write_outputs(); }

// Covers all panels, so each one's pending run is flushed first; panel_summary flushes only its
// own.
std::string summary() { return checked_board().summary(); }

std::string panel_summary(SpiDevice device) { return panel(device, "panel_summary").summary(); }

}  // namespace epd75::sim

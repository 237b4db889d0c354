// The test API of sim.h over the board of this process.
#include "sim/sim.h"

#include <stdexcept>

#include "sim/lifetime.h"

namespace epd_sim {
namespace {

// The board of this process, with the panel's pending run of refused bytes
// reported: what a reader of violations, trace or outputs expects to see.
Board& checked_board() {
  Board& board = current_board();
  board.panel().flush_violations();
  return board;
}

}  // namespace

void reset(const Options& options) {
  auto parsed = settings_from_options(options);
  if (!parsed.value) throw std::invalid_argument("epd_sim::reset: " + parsed.error);
  replace_board(*parsed.value);
}

double now() { return current_board().now(); }

std::vector<std::string> trace() { return checked_board().trace(); }

std::span<const std::uint8_t, kPlaneBytes> plane(int which) {
  if (which != 1 && which != 2) throw std::invalid_argument("epd_sim::plane: which must be 1 or 2");
  return current_board().panel().plane(which);
}

Colour pixel(int x, int y) {
  if (x < 0 || x >= kPanelWidth || y < 0 || y >= kPanelHeight)
    throw std::out_of_range("epd_sim::pixel: outside the panel");
  return current_board().panel().screen()[static_cast<std::size_t>(y) * kPanelWidth + static_cast<std::size_t>(x)];
}

std::vector<Colour> screen() { return current_board().panel().screen(); }

const std::vector<Refresh>& refreshes() { return current_board().refreshes(); }
const std::vector<Violation>& violations() { return checked_board().violations(); }
const std::vector<Warning>& warnings() { return checked_board().warnings(); }

bool panel_asleep() { return current_board().panel().asleep(); }
bool panel_powered() { return current_board().panel().powered(); }
bool panel_busy() { return current_board().panel_busy(); }

int line_level(int chip, int line) { return current_board().line_level(chip, line); }

std::vector<std::uint8_t> serial_pending(const std::string& path) { return current_board().serial_pending(path); }

void write_outputs() { checked_board().write_outputs(); }

std::string summary() { return checked_board().summary(); }

}  // namespace epd_sim

// How the panel is wired to the board: which GPIO line carries which of its
// signals, on both chips alike.
#pragma once

#include <array>

#include "epd/panel_facts.h"
#include "epd/wiring.h"

namespace epd_sim {

enum class Wire { none, reset, data_command, busy };

struct WiredLine {
  int line;
  Wire wire;
};

inline constexpr std::array<WiredLine, 3> kPanelWiring = {{
    {EPD_RST_PIN, Wire::reset},        // the panel's reset input, active low
    {EPD_DC_PIN, Wire::data_command},  // 0: the next byte is a command, 1: data
    {EPD_BUSY_PIN, Wire::busy},        // the panel's output, 0 while busy
}};

// The panel signal on `line`, or Wire::none.
constexpr Wire wire_of(int line) {
  for (const WiredLine& w : kPanelWiring)
    if (w.line == line) return w.wire;
  return Wire::none;
}

// The line that carries `wire` (not Wire::none).
constexpr int line_of(Wire wire) {
  for (const WiredLine& w : kPanelWiring)
    if (w.wire == wire) return w.line;
  return -1;
}

}  // namespace epd_sim

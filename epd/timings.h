// The panel's times, for the driver and the programs above it: the pauses
// its sequences make, the bound of the busy wait, and how long the panel is
// expected to stay busy for each operation (for progress reports and for
// the pace of a sleeping wait).
#pragma once

#include <cstdint>

// Pauses of the command sequences.
inline constexpr std::uint32_t EPD_RESET_HOLD_MS = 10;        // reset low, then high, each this long
inline constexpr std::uint32_t EPD_POWER_ON_SETTLE_MS = 100;  // after power on, before the busy wait
inline constexpr std::uint32_t EPD_REFRESH_SETTLE_MS = 1;     // after the refresh command, before the busy wait

// The longest the busy wait waits for the panel, well above its slowest
// refresh; past it the panel counts as silent.
inline constexpr std::uint32_t EPD_BUSY_TIMEOUT_MS = 60000;

namespace epd75::driver {

// What the panel is busy with while the driver waits.
enum class BusyFor : std::uint8_t { power_on, power_off, full_refresh, fast_refresh, partial_refresh };

// How long the panel stays busy for each, in seconds (published figures for
// this panel class; the fast and partial figures under a forced temperature).
constexpr double expected_busy_seconds(BusyFor what) {
  switch (what) {
    case BusyFor::power_on: return 0.133;
    case BusyFor::power_off: return 0.025;
    case BusyFor::full_refresh: return 17.1;
    case BusyFor::fast_refresh: return 6.0;
    case BusyFor::partial_refresh: return 1.5;
  }
  return 0;
}

constexpr bool is_refresh(BusyFor what) {
  return what == BusyFor::full_refresh || what == BusyFor::fast_refresh || what == BusyFor::partial_refresh;
}

}  // namespace epd75::driver

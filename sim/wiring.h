// How panels are wired to the board: which GPIO lines carry a panel's
// signals (on both chips alike) and which SPI device is its link. The board's
// own line numbers, the usual wiring on the Pi's 40-pin header:
//
//   panel     SPI device         reset           data/command    busy
//   first     spidev0.0 (CE0)    17 (pin 11)     25 (pin 22)     24 (pin 18)
//   second    spidev0.1 (CE1)    27 (pin 13)     22 (pin 15)     23 (pin 16)
#pragma once

#include <array>
#include <span>
#include <string>

#include "sim/sim.h"

namespace epd75::sim {

enum class Wire { none, reset, data_command, busy };

inline constexpr Wiring kFirstPanel{0, 0, 17, 25, 24};
inline constexpr Wiring kSecondPanel{0, 1, 27, 22, 23};
// The board's panels when none are given.
inline constexpr std::array<Wiring, 2> kDefaultWirings = {kFirstPanel, kSecondPanel};
static_assert(kFirstPanel == Wiring{}, "sim.h's defaults are the first panel's wiring");

inline constexpr int kLinesPerChip = 54;  // lines 0-53 on each GPIO chip

constexpr SpiDevice device_of(const Wiring& w) { return {w.spi_device, w.spi_channel}; }

// The panel signal on `line`, or Wire::none.
constexpr Wire wire_of(const Wiring& w, int line) {
  if (line == w.reset) return Wire::reset;
  if (line == w.data_command) return Wire::data_command;
  if (line == w.busy) return Wire::busy;
  return Wire::none;
}

// "spidev0.1": the device's name, also the folder of its panel's files.
std::string device_name(SpiDevice device);
// "reset 27, data/command 22, busy 23"
std::string describe(const Wiring& wiring);
// What keeps `wiring` from joining a board whose other panels are `others`
// (a line that is not one of a chip's, taken twice, or taken by another
// panel); empty when nothing does.
std::string wiring_error(const Wiring& wiring, std::span<const Wiring> others);

}  // namespace epd75::sim

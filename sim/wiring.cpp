/*
 * Names SPI devices and wirings for messages, and finds the first reason a wiring cannot join the
 * board, an empty string meaning none. One table pairs each signal's name with its member in
 * Wiring, so the range check and both collision checks walk the same signals.
 */
#include "sim/wiring.h"

#include "sim/text.h"

namespace epd75::sim {
namespace {

struct Signal {
  const char* name;
  int Wiring::*line;
};
constexpr std::array<Signal, 3> kSignals = {
    {{"reset", &Wiring::reset}, {"data/command", &Wiring::data_command}, {"busy", &Wiring::busy}}};

}  // namespace

std::string device_name(SpiDevice device) { return format("spidev%d.%d", device.device, device.channel); }

std::string describe(const Wiring& w) {
  return format("reset %d, data/command %d, busy %d", w.reset, w.data_command, w.busy);
}

std::string wiring_error(const Wiring& w, std::span<const Wiring> others) {
  const std::string device = device_name(device_of(w));
  if (w.spi_device < 0 || w.spi_channel < 0)
    return format("SPI device %d.%d: device and channel are numbers from 0", w.spi_device, w.spi_channel);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    const Signal& s = kSignals[i];
    const int line = w.*s.line;
    if (line < 0 || line >= kLinesPerChip)
      return format("%s: %s line %d is not a line of the GPIO chip (0-%d)", device.c_str(), s.name, line,
                    kLinesPerChip - 1);
    // Looks only at signals earlier in the table, so a pair is compared once: reset 17 with busy
    // 17 is found when busy's turn comes.
    for (std::size_t j = 0; j < i; ++j)
      if (w.*kSignals[j].line == line)
        return format("%s: %s and %s are both line %d", device.c_str(), kSignals[j].name, s.name, line);
    for (const Wiring& other : others)
      for (const Signal& o : kSignals)
        if (other.*o.line == line)
          return format("%s: %s line %d is already the %s line of the panel on %s", device.c_str(), s.name, line,
                        o.name, device_name(device_of(other)).c_str());
  }
  return {};
}

}  // namespace epd75::sim

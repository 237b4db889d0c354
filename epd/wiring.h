// How a panel is wired to the Raspberry Pi: its SPI device and link clock,
// and the GPIO lines of its reset, data/command and busy signals. The
// defaults are the panel's usual wiring on the 40-pin header.
#pragma once

#include <string>

// The usual wiring: lines on the GPIO chip (BCM numbers), and the SPI link.
inline constexpr int EPD_RST_PIN = 17;
inline constexpr int EPD_DC_PIN = 25;
inline constexpr int EPD_BUSY_PIN = 24;
inline constexpr int EPD_SPI_DEVICE = 0;
inline constexpr int EPD_SPI_CHANNEL = 0;
inline constexpr int EPD_SPI_SPEED_HZ = 8000000;

namespace epd75::driver {

struct Wiring {
  int spi_device = EPD_SPI_DEVICE;
  int spi_channel = EPD_SPI_CHANNEL;  // the chip select: 0 for CE0, 1 for CE1
  int spi_hz = EPD_SPI_SPEED_HZ;
  int reset_pin = EPD_RST_PIN;  // output, active low
  int dc_pin = EPD_DC_PIN;      // output: 0 command, 1 data
  int busy_pin = EPD_BUSY_PIN;  // input, pulled up: 0 while the panel works

  bool operator==(const Wiring&) const = default;
};

// "spidev0.0", the device node's name.
inline std::string spi_device_name(const Wiring& wiring) {
  return "spidev" + std::to_string(wiring.spi_device) + "." + std::to_string(wiring.spi_channel);
}

// Why a wiring cannot work, or empty: a line used twice, a negative number,
// a clock that is not positive.
inline std::string wiring_problem(const Wiring& wiring) {
  const auto gpio = [](int line) { return "GPIO " + std::to_string(line); };
  const int lines[] = {wiring.reset_pin, wiring.dc_pin, wiring.busy_pin};
  for (const int line : lines)
    if (line < 0) return "GPIO line " + std::to_string(line) + " is not a line number";
  if (lines[0] == lines[1] || lines[0] == lines[2] || lines[1] == lines[2])
    return "the reset, data/command and busy lines must be three different lines, not " + gpio(wiring.reset_pin) +
           ", " + gpio(wiring.dc_pin) + " and " + gpio(wiring.busy_pin);
  if (wiring.spi_device < 0 || wiring.spi_channel < 0) return "no SPI device " + spi_device_name(wiring);
  if (wiring.spi_hz <= 0) return "the SPI clock must be above 0 Hz, not " + std::to_string(wiring.spi_hz);
  return "";
}

}  // namespace epd75::driver

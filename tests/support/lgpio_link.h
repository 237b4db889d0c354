// Test support: a driver's link to the panel spoken straight through the lgpio
// stand-in, on a fresh virtual board: line 25 written before each byte, bytes
// with one-byte lgSpiWrite calls, the reset on line 17, waits with lguSleep
// and busy reads of line 24. Calls chain: link.cmd(0x10).fill(kPlaneBytes, 0xFF).
// A link to another panel of the board takes that panel's wiring instead.
#pragma once

#include <lgpio.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "sim/sim.h"

namespace lgpio_link {

inline constexpr int kReset = 17;
inline constexpr int kDataCommand = 25;
inline constexpr int kBusy = 24;
inline constexpr int kPlaneBytes = epd75::sim::kPlaneBytes;

struct Link {
  int chip = -1;
  int spi = -1;
  epd75::sim::Wiring wiring;  // the panel's lines and SPI device

  // The panel on spidev0.0 of a fresh board with these faults.
  explicit Link(const std::string& faults = "") {
    epd75::sim::Options options;
    options.faults = faults;
    epd75::sim::reset(options);
    open(lgGpiochipOpen(0), 8000000);
  }
  // The panel wired as `w` on the board as it is, its lines on `chip_handle`.
  Link(const epd75::sim::Wiring& w, int chip_handle, int baud = 8000000) : wiring(w) { open(chip_handle, baud); }

  void open(int chip_handle, int baud) {
    chip = chip_handle;
    lgGpioClaimOutput(chip, 0, wiring.reset, 1);
    lgGpioClaimOutput(chip, 0, wiring.data_command, 0);
    lgGpioClaimInput(chip, LG_SET_PULL_UP, wiring.busy);
    spi = lgSpiOpen(wiring.spi_device, wiring.spi_channel, baud, 0);
  }

  void byte(int level, std::uint8_t value) const {
    lgGpioWrite(chip, wiring.data_command, level);
    const char b = static_cast<char>(value);
    lgSpiWrite(spi, &b, 1);
  }
  const Link& cmd(std::uint8_t code) const {
    byte(0, code);
    return *this;
  }
  const Link& data(std::initializer_list<std::uint8_t> bytes) const {
    for (const std::uint8_t b : bytes) byte(1, b);
    return *this;
  }
  const Link& fill(int count, std::uint8_t value) const {
    for (int i = 0; i < count; ++i) byte(1, value);
    return *this;
  }
  int busy() const { return lgGpioRead(chip, wiring.busy); }
  // Reset low for `hold` seconds, then high, then 10 ms for the controller.
  const Link& reset_pulse(double hold = 0.010) const {
    lgGpioWrite(chip, wiring.reset, 0);
    lguSleep(hold);
    lgGpioWrite(chip, wiring.reset, 1);
    lguSleep(0.010);
    return *this;
  }
  // Polls busy until it reads 1, as the driver does; the bound only keeps a
  // broken model from hanging a test. Returns the last level read.
  int wait_idle(long max_polls = 1'000'000) const {
    int level = busy();
    for (long polls = 0; polls < max_polls && level == 0; ++polls) level = busy();
    return level;
  }
  const Link& wait() const {
    wait_idle();
    return *this;
  }
  const Link& power_on() const {
    cmd(0x04);
    lguSleep(0.100);
    return wait();
  }
  // Refresh: 0x12, 1 ms, the busy wait.
  const Link& update() const {
    cmd(0x12);
    lguSleep(0.001);
    return wait();
  }
  // The full configuration of the driver's first initialisation.
  const Link& init() const {
    reset_pulse();
    cmd(0x01).data({0x07, 0x07, 0x3F, 0x3F});
    cmd(0x06).data({0x17, 0x17, 0x28, 0x17});
    power_on();
    cmd(0x00).data({0x0F});
    cmd(0x61).data({0x03, 0x20, 0x01, 0xE0});
    cmd(0x15).data({0x00});
    cmd(0x50).data({0x11, 0x07});
    return cmd(0x60).data({0x22});
  }
  const Link& deep_sleep() const {
    cmd(0x50).data({0xF7});
    cmd(0x02);
    wait();
    return cmd(0x07).data({0xA5});
  }
};

}  // namespace lgpio_link

// Drives the panel through the board access layer the way the panel driver
// does: a data/command line write before each byte, one-byte SPI writes,
// busy waits on line 24. Counts the bytes it sends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "board/kd_lgpio.h"
#include "sim/sim.h"

namespace board_drive {

inline constexpr int kReset = 17, kDc = 25, kBusy = 24;
inline constexpr int kPlaneBytes = EPD_PLANE_BYTES;
inline constexpr int kRowBytes = EPD_ROW_BYTES;
inline constexpr int kRedRows = 48;  // the red band at the bottom of frame()

inline std::uint64_t bytes_sent = 0;

// Board settings for epd75::sim::reset().
inline epd75::sim::Options options(std::string faults, std::string out_dir = {}, double idle_exit = 0) {
  epd75::sim::Options o;
  o.faults = std::move(faults);
  o.out_dir = std::move(out_dir);
  o.idle_exit = idle_exit;
  return o;
}

inline void command(std::uint8_t c) {
  Lgpio_write_pin(kDc, 0);
  LG_SPI_writebyte(c);
  ++bytes_sent;
}
inline void data(std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    Lgpio_write_pin(kDc, 1);
    LG_SPI_writebyte(b);
    ++bytes_sent;
  }
}
// Gives up after `limit` polls (returns false) so a stuck line can't hang a test.
inline bool busy_wait(long limit = 10'000'000) {
  for (long i = 0; i < limit; ++i)
    if (Lgpio_read_pin(kBusy) != 0) return true;
  return false;
}

inline void open_board() {
  Lgpio_export();
  Lgpio_set_pinmode(kReset, 1);
  Lgpio_set_pinmode(kDc, 1);
  Lgpio_set_pinmode(kBusy, 0);
  LG_SPI_Init(0, 0, 8000000);
}

inline void reset_pulse() {
  Lgpio_write_pin(kReset, 0);
  delay(10);
  Lgpio_write_pin(kReset, 1);
  delay(10);
}

// Three-colour configuration, power on.
inline void init() {
  reset_pulse();
  command(0x01);
  data({0x07, 0x07, 0x3F, 0x3F});
  command(0x06);
  data({0x17, 0x17, 0x28, 0x17});
  command(0x04);
  delay(100);
  busy_wait();
  command(0x00);
  data({0x0F});
  command(0x61);
  data({0x03, 0x20, 0x01, 0xE0});
  command(0x15);
  data({0x00});
  command(0x50);
  data({0x11, 0x07});
  command(0x60);
  data({0x22});
}

// Plane 1: the top half 0x00, the rest 0xFF; plane 2: the last kRedRows rows
// 0xFF, the rest 0x00. On screen: black top half, red bottom band, white between.
inline void frame() {
  command(0x10);
  for (int i = 0; i < kPlaneBytes; ++i) data({static_cast<std::uint8_t>(i < kPlaneBytes / 2 ? 0x00 : 0xFF)});
  command(0x13);
  for (int i = 0; i < kPlaneBytes; ++i)
    data({static_cast<std::uint8_t>(i < kPlaneBytes - kRedRows * kRowBytes ? 0x00 : 0xFF)});
  command(0x12);
  delay(1);
  busy_wait();
}

inline void deep_sleep() {
  command(0x50);
  data({0xF7});
  command(0x02);
  busy_wait();
  command(0x07);
  data({0xA5});
}

}  // namespace board_drive

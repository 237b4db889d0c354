// A test rig for the panel emulator: a recording PanelEvents, a clock, and
// the driver's byte streams written out from the panel's command table.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "sim/panel.h"

namespace epd75::sim::test {

struct Recorder : PanelEvents {
  std::vector<Refresh> refreshes;
  std::vector<Violation> violations;
  std::vector<Warning> warnings;
  std::vector<std::string>
      states;  // busy periods, power and sleep changes: "busy 0.000000 0.133000", "power 1 0.133000"
  void on_refresh(const Refresh& refresh, std::span<const Colour>) override { refreshes.push_back(refresh); }
  void on_violation(double time, const std::string& text) override { violations.push_back({time, text}); }
  void on_warning(double time, const std::string& text) override { warnings.push_back({time, text}); }
  void on_busy(double start, double end) override { states.push_back("busy " + seconds(start) + " " + seconds(end)); }
  void on_power(double time, bool on) override {
    states.push_back("power " + std::to_string(on) + " " + seconds(time));
  }
  void on_sleep(double time, bool asleep) override {
    states.push_back("sleep " + std::to_string(asleep) + " " + seconds(time));
  }
  static std::string seconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", t);
    return text;
  }
};

// One item of a byte stream: a command byte, or `count` data bytes of `value`.
struct Bytes {
  bool command;
  std::uint8_t value;
  std::size_t count = 1;
};
inline Bytes C(std::uint8_t v) { return {true, v, 1}; }
inline Bytes D(std::uint8_t v) { return {false, v, 1}; }
inline Bytes Fill(std::uint8_t v, std::size_t n) { return {false, v, n}; }

constexpr double kByteTime = 1e-6;  // one byte on the link, as the tests clock it

struct Rig {
  Recorder events;
  Panel panel{events};
  double t = 0;

  void send(std::initializer_list<Bytes> items) {
    for (const Bytes& b : items)
      for (std::size_t i = 0; i < b.count; ++i) {
        panel.byte(b.value, b.command ? 0 : 1, t);
        t += kByteTime;
      }
  }
  void data(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t v : bytes) {
      panel.byte(v, 1, t);
      t += kByteTime;
    }
  }
  void pause(double seconds) { t += seconds; }
  // Polls busy until it reads 1; gives up after a bound no model time reaches.
  void wait_idle() {
    const double limit = t + 100;
    while (panel.busy_level(t) == 0 && t < limit) t += 1e-3;
  }
  void reset_pulse() {
    panel.reset_line(0, t);
    pause(0.010);
    panel.reset_line(1, t);
    pause(0.010);
  }
  void power_on() {
    send({C(0x04)});
    pause(0.100);
    wait_idle();
  }
  // EPD_Init: three-colour configuration.
  void init() {
    reset_pulse();
    send({C(0x01), D(0x07), D(0x07), D(0x3F), D(0x3F), C(0x06), D(0x17), D(0x17), D(0x28), D(0x17)});
    power_on();
    send({C(0x00), D(0x0F), C(0x61), D(0x03), D(0x20), D(0x01), D(0xE0), C(0x15), D(0x00), C(0x50), D(0x11), D(0x07),
          C(0x60), D(0x22)});
  }
  // EPD_Init_Fast.
  void init_fast() {
    reset_pulse();
    send({C(0x00), D(0x0F), C(0x50), D(0x11), D(0x07)});
    power_on();
    send({C(0x06), D(0x27), D(0x27), D(0x18), D(0x17), C(0xE0), D(0x02), C(0xE5), D(0x5A)});
  }
  // EPD_Init_Part.
  void init_part() {
    reset_pulse();
    send({C(0x00), D(0x1F)});
    power_on();
    send({C(0xE0), D(0x02), C(0xE5), D(0x6E), C(0x50), D(0xA9), D(0x07)});
  }
  void update() {
    send({C(0x12)});
    pause(0.001);
    wait_idle();
  }
  void full_frame(std::uint8_t plane1, std::uint8_t plane2) {
    send({C(0x10), Fill(plane1, kPlaneBytes), C(0x13), Fill(plane2, kPlaneBytes)});
    update();
  }
  void deep_sleep() {
    send({C(0x50), D(0xF7), C(0x02)});
    wait_idle();
    send({C(0x07), D(0xA5)});
  }

  Colour at(int x, int y) const { return panel.screen()[static_cast<std::size_t>(y) * kPanelWidth + x]; }
  // Pixels of each colour inside the inclusive rectangle.
  std::size_t count(Colour c, int x0 = 0, int y0 = 0, int x1 = kPanelWidth - 1, int y1 = kPanelHeight - 1) const {
    std::size_t n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += at(x, y) == c;
    return n;
  }
  std::string violation_list() const {
    std::string s;
    for (const Violation& v : events.violations) s += v.text + "\n";
    return s;
  }
};

using Rect = std::array<int, 4>;  // x0, y0, x1, y1, inclusive
inline Rect rect(const Refresh& r) { return {r.x0, r.y0, r.x1, r.y1}; }

inline std::size_t area(int x0, int y0, int x1, int y1) {
  return static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(y1 - y0 + 1);
}
constexpr std::size_t kScreenPixels = static_cast<std::size_t>(kPanelWidth) * kPanelHeight;

}  // namespace epd75::sim::test

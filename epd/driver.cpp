#include "epd/driver.h"

#include <algorithm>
#include <array>

#include "epd/controller_bits.h"
#include "epd/panel_facts.h"

namespace epd75::driver {

// A command, its data bytes, then a pause and the busy wait where the step
// asks for them.
struct InitStep {
  std::uint8_t command;
  std::uint8_t count;
  std::array<std::uint8_t, 4> data;
  std::uint32_t pauseMs = 0;
  bool waitIdle = false;
};

namespace {

using Step = InitStep;

constexpr std::uint8_t PARTIAL_WINDOW_SCAN_ALL = 0x01;  // gates scan inside and outside the window
constexpr std::uint8_t WHITE_BYTE = 0xFF;               // eight white pixels in the partial configuration

// Power on, then the pause the booster needs and the wait until it is up.
constexpr Step POWER_ON = {EPD_CMD_POWER_ON, 0, {}, EPD_POWER_ON_SETTLE_MS, true};

// Power setting and booster soft start of the three-colour configurations,
// and the booster of the fast one.
constexpr Step POWER_SETTING = {EPD_CMD_POWER_SETTING, 4, {0x07, 0x07, 0x3F, 0x3F}};
constexpr Step BOOSTER_SOFT_START = {EPD_CMD_BOOSTER_SOFT_START, 4, {0x17, 0x17, 0x28, 0x17}};
constexpr Step BOOSTER_SOFT_START_FAST = {EPD_CMD_BOOSTER_SOFT_START, 4, {0x27, 0x27, 0x18, 0x17}};

// The resolution: the panel's width, then its height, each high byte first.
constexpr std::uint8_t high_byte(std::uint32_t v) { return static_cast<std::uint8_t>(v >> 8); }
constexpr std::uint8_t low_byte(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
constexpr Step RESOLUTION = {
    EPD_CMD_RESOLUTION, 4, {high_byte(EPD_WIDTH), low_byte(EPD_WIDTH), high_byte(EPD_HEIGHT), low_byte(EPD_HEIGHT)}};
static_assert(RESOLUTION.data == std::array<std::uint8_t, 4>{0x03, 0x20, 0x01, 0xE0});

// Single data line, and the TCON setting of the three-colour configurations.
constexpr Step DUAL_SPI_OFF = {EPD_CMD_DUAL_SPI, 1, {0x00}};
constexpr Step TCON = {EPD_CMD_TCON, 1, {0x22}};

// Panel setting: the three-colour mode with rows and columns in order, the
// same with both reversed, and black and white only.
constexpr std::uint8_t PSR_ON = EPD_PSR_SHD_N | EPD_PSR_RST_N;
constexpr std::uint8_t PSR_KWR = EPD_PSR_UD | EPD_PSR_SHL | PSR_ON;  // 0x0F
constexpr std::uint8_t PSR_KWR_REVERSED = PSR_ON;                    // 0x03
constexpr std::uint8_t PSR_KW = EPD_PSR_KW | PSR_KWR;                // 0x1F

// Data interval, first byte: border data 1 with black/white sensed as sent
// (plane 1 bit 1 white) and red as sent; the same with black/white inverted;
// for partial windows a floating border, border data 2 and NEW copied into OLD
// after each refresh. The second byte, 0x07, is the VCOM/data interval.
constexpr std::uint8_t CDI_KWR = EPD_CDI_BDV(1) | EPD_CDI_DDX0;                                 // 0x11
constexpr std::uint8_t CDI_KWR_INVERTED = EPD_CDI_BDV(1);                                       // 0x10
constexpr std::uint8_t CDI_PART = EPD_CDI_BDZ | EPD_CDI_BDV(2) | EPD_CDI_N2OCP | EPD_CDI_DDX0;  // 0xA9
constexpr std::uint8_t CDI_INTERVAL = 0x07;
// Before deep sleep: floating border, border data 3, both senses, with the
// two reserved bits (6 and 2) set as well.
constexpr std::uint8_t CDI_RESERVED_BITS = 0x44;
constexpr std::uint8_t VCOM_DATA_INTERVAL_SLEEP = EPD_CDI_BDZ | EPD_CDI_BDV(3) | EPD_CDI_DDX_MASK | CDI_RESERVED_BITS;
static_assert(VCOM_DATA_INTERVAL_SLEEP == 0xF7);

// The partial configuration's data interval, also sent before every partial window.
constexpr Step VCOM_DATA_INTERVAL_PART = {EPD_CMD_VCOM_DATA_INTERVAL, 2, {CDI_PART, CDI_INTERVAL}};

// A forced temperature: the cascade setting's TSFIX, then the value.
constexpr Step TEMPERATURE_FIXED = {EPD_CMD_CASCADE_SETTING, 1, {EPD_CCSET_TSFIX}};
constexpr Step force_temperature(std::uint8_t value) { return {EPD_CMD_FORCE_TEMPERATURE, 1, {value}}; }

// The four initialisations, step by step after the reset pulse.
// clang-format off
constexpr Step INIT_FULL[] = {
    POWER_SETTING,
    BOOSTER_SOFT_START,
    POWER_ON,
    {EPD_CMD_PANEL_SETTING, 1, {PSR_KWR}},
    RESOLUTION,
    DUAL_SPI_OFF,
    {EPD_CMD_VCOM_DATA_INTERVAL, 2, {CDI_KWR, CDI_INTERVAL}},
    TCON,
};
constexpr Step INIT_GUI[] = {
    POWER_SETTING,
    BOOSTER_SOFT_START,
    POWER_ON,
    {EPD_CMD_PANEL_SETTING, 1, {PSR_KWR_REVERSED}},
    RESOLUTION,
    DUAL_SPI_OFF,
    {EPD_CMD_VCOM_DATA_INTERVAL, 2, {CDI_KWR_INVERTED, CDI_INTERVAL}},
    TCON,
};
constexpr Step INIT_FAST[] = {
    {EPD_CMD_PANEL_SETTING, 1, {PSR_KWR}},
    {EPD_CMD_VCOM_DATA_INTERVAL, 2, {CDI_KWR, CDI_INTERVAL}},
    POWER_ON,
    BOOSTER_SOFT_START_FAST,
    TEMPERATURE_FIXED,
    force_temperature(0x5A),
};
constexpr Step INIT_PART[] = {
    {EPD_CMD_PANEL_SETTING, 1, {PSR_KW}},
    POWER_ON,
    TEMPERATURE_FIXED,
    force_temperature(0x6E),
    VCOM_DATA_INTERVAL_PART,
};
// clang-format on

// What the panel is busy with for a refresh in each configuration.
constexpr BusyFor refresh_of(Config config) {
  switch (config) {
    case Config::fast: return BusyFor::fast_refresh;
    case Config::partial: return BusyFor::partial_refresh;
    case Config::full:
    case Config::gui: break;
  }
  return BusyFor::full_refresh;
}

std::string lgpio_error(int error) {
  return std::string(epd75::board::error_text(error)) + " (lgpio error " + std::to_string(error) + ")";
}

std::string gpio(int line) { return "GPIO " + std::to_string(line); }

// A bound as a person reads it: "60 s", "1.5 s", "250 ms".
std::string span_text(std::uint32_t ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  std::string text = std::to_string(ms / 1000);
  if (const std::uint32_t rest = ms % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + " s";
}

constexpr int kLineHeldElsewhere = Fault::kLineHeldElsewhere;
constexpr int kLineNotClaimed = Fault::kLineNotClaimed;

}  // namespace

std::string describe(const Fault& fault, const Wiring& wiring) {
  switch (fault.kind) {
    case Fault::Kind::none: break;
    case Fault::Kind::board_model:
      return "cannot tell the board model: the shell pipeline reading /proc/cpuinfo did not start";
    case Fault::Kind::gpiochip: {
      const std::string hint =
          epd75::board::device_hint("/dev/gpiochip" + std::to_string(fault.chip), fault.error_number);
      return std::string("cannot open the GPIO chip (") + fault.chip_message + "): " + lgpio_error(fault.code) + "; " +
             (hint.empty() ? "check that /dev/gpiochip* exists and that you may use it" : hint);
    }
    case Fault::Kind::line:
      return "cannot claim GPIO line " + std::to_string(fault.line) + ": " + lgpio_error(fault.code) +
             (fault.code == kLineHeldElsewhere
                  ? "; another program holds the line: stop it (gpioinfo names the line's user) or wire the panel to "
                    "other lines"
                  : "; is another program using the panel's lines?");
    case Fault::Kind::spi_open: {
      const std::string node = "/dev/" + spi_device_name(wiring);
      const std::string hint = epd75::board::device_hint(node, fault.error_number);
      return "cannot open the SPI link (" + node + "): " + lgpio_error(fault.code) + "; " +
             (hint.empty() ? "enable SPI (dtparam=spi=on) and check that you may use the device" : hint);
    }
    case Fault::Kind::link:
      return "an SPI write to /dev/" + spi_device_name(wiring) + " failed: " + lgpio_error(fault.code);
    case Fault::Kind::busy_timeout:
      return "EPD busy line (" + gpio(wiring.busy_pin) + ") stayed low for " + span_text(fault.bound_ms) +
             ": the panel did not answer; check its power, the SPI " + "wiring and the reset (" +
             gpio(wiring.reset_pin) + ") and busy (" + gpio(wiring.busy_pin) + ") lines";
    case Fault::Kind::busy_unreadable:
      return "EPD busy line (" + gpio(wiring.busy_pin) + ") cannot be read (lgpio error " + std::to_string(fault.code) +
             "): " +
             (fault.code == kLineNotClaimed
                  ? "the line is not this program's: another program may hold it (gpioinfo names the line's user)"
                  : "check that the GPIO chip opened and that /dev/gpiochip* is accessible");
  }
  return "";
}

// ---- open and close ----

Fault Driver::open() {
  Fault fault;
  if (board_->open_gpiochip(&fault.chip_message) != 0) {
    // A chip that did not open leaves lgpio's error code; a pipeline that
    // did not start leaves the handle as it was.
    const int handle = board_->handles.gpio;
    fault.kind = handle < 0 ? Fault::Kind::gpiochip : Fault::Kind::board_model;
    fault.code = handle < 0 ? handle : 0;
    fault.error_number = board_->error_number;
    fault.chip = board_->chip;
    return fault;
  }
  opened_chip_ = true;
  const std::pair<int, int> lines[] = {{wiring_.reset_pin, epd75::board::kModeOutput},
                                       {wiring_.dc_pin, epd75::board::kModeOutput},
                                       {wiring_.busy_pin, epd75::board::kModeInput}};
  for (const auto& [pin, mode] : lines) {
    const int claimed = board_->claim(pin, mode);
    if (claimed < 0) {
      fault.kind = Fault::Kind::line;
      fault.line = pin;
      fault.code = claimed;
      fault.error_number = board_->error_number;
      return fault;
    }
  }
  const int spi = board_->spi_open(wiring_.spi_device, wiring_.spi_channel, wiring_.spi_hz);
  if (spi < 0) {
    fault.kind = Fault::Kind::spi_open;
    fault.code = spi;
    fault.error_number = board_->error_number;
    return fault;
  }
  opened_link_ = true;
  link_.set_largest_write(board_->spi_max_write());
  return fault;
}

void Driver::close() {
  if (opened_link_) board_->spi_close();
  if (opened_chip_) {
    for (const int pin : {wiring_.reset_pin, wiring_.dc_pin, wiring_.busy_pin}) board_->free(pin);
    board_->close_gpiochip();
  }
  opened_link_ = opened_chip_ = false;
}

// ---- link and waits ----

Fault Driver::link_fault() {
  const int error = link_.take_error();
  if (error == 0 || linkErrors_ == LinkErrors::let_pass) return {};
  return {Fault::Kind::link, -1, error, 0, -1, ""};
}

Fault Driver::wait_idle(BusyFor what) {
  if (Fault fault = link_fault(); !fault.ok()) return fault;
  const std::uint64_t start = board_->now_ns();
  const std::uint64_t timeoutNs = static_cast<std::uint64_t>(busyTimeoutMs_) * 1000000u;
  // A refresh may be waited for in long pauses until three quarters of its
  // expected time; power on and off are short and read at the usual pace.
  const auto dueNs = is_refresh(what) ? static_cast<std::uint64_t>(expected_busy_seconds(what) * 0.75e9) : 0u;
  std::uint32_t pauseMs = 1;
  for (;;) {
    const std::uint8_t level = board_->read(wiring_.busy_pin);
    if (level == 1) return {};
    if (level != 0) {
      // lgpio error codes are negative: the read kept their low eight bits.
      const int code = level >= 0x80 ? static_cast<int>(level) - 256 : static_cast<int>(level);
      return {Fault::Kind::busy_unreadable, wiring_.busy_pin, code, 0, -1, ""};
    }
    const std::uint64_t waited = board_->now_ns() - start;
    if (listener_.heard != nullptr) listener_.heard(listener_.context, what, waited);
    if (waited > timeoutNs) return {Fault::Kind::busy_timeout, wiring_.busy_pin, 0, 0, -1, "", busyTimeoutMs_};
    if (busyPace_ == BusyPace::sleeping) {
      // Long pauses only up to the time the release is due, short ones after it.
      const std::uint64_t earlyMs = waited < dueNs ? (dueNs - waited) / 1000000u : 0;
      pauseMs = std::min(pauseMs, static_cast<std::uint32_t>(
                                      std::clamp<std::uint64_t>(earlyMs, kLongestBusyPauseMs, kLongestEarlyPauseMs)));
      board_->sleep_ms(pauseMs);
      pauseMs = std::min(pauseMs * 2, kLongestEarlyPauseMs);
    }
  }
}

// ---- initialisation, refresh, sleep ----

void Driver::reset_pulse() {
  board_->write(wiring_.reset_pin, 0);
  board_->sleep_ms(EPD_RESET_HOLD_MS);
  board_->write(wiring_.reset_pin, 1);
  board_->sleep_ms(EPD_RESET_HOLD_MS);
}

void Driver::send_step(const InitStep& step) {
  link_.command(step.command);
  for (std::uint8_t i = 0; i < step.count; ++i) link_.data(step.data[i]);
  link_.end_run();
}

// Border data with the black/white sense as sent (DDX[0] = 1): 00 black,
// 01 white, 10 red; BDZ leaves it floating. With the sense inverted (the
// gui configuration) the order is reversed.
std::uint8_t Driver::with_border(std::uint8_t cdi) const {
  if (!border_ || config_ == Config::partial) return cdi;
  const bool sensed = (cdi & EPD_CDI_DDX0) != 0;
  std::uint8_t bits = 0;
  switch (*border_) {
    case Border::white: bits = EPD_CDI_BDV(sensed ? 1 : 2); break;
    case Border::black: bits = EPD_CDI_BDV(sensed ? 0 : 3); break;
    case Border::red: bits = EPD_CDI_BDV(sensed ? 2 : 1); break;
    case Border::floating: bits = EPD_CDI_BDZ | (cdi & EPD_CDI_BDV_MASK); break;
  }
  return static_cast<std::uint8_t>((cdi & ~(EPD_CDI_BDZ | EPD_CDI_BDV_MASK)) | bits);
}

Fault Driver::run_init(std::span<const InitStep> steps) {
  reset_pulse();
  for (InitStep step : steps) {
    if (step.command == EPD_CMD_VCOM_DATA_INTERVAL) step.data[0] = with_border(step.data[0]);
    send_step(step);
    if (step.pauseMs > 0) board_->sleep_ms(step.pauseMs);
    if (step.waitIdle) {
      if (Fault fault = wait_idle(BusyFor::power_on); !fault.ok()) return fault;
    }
  }
  return link_fault();
}

Fault Driver::init(Config config) {
  config_ = config;
  switch (config) {
    case Config::full: return run_init(INIT_FULL);
    case Config::fast: return run_init(INIT_FAST);
    case Config::partial: return run_init(INIT_PART);
    case Config::gui: return run_init(INIT_GUI);
  }
  return {};
}

Fault Driver::update() {
  link_.command(EPD_CMD_REFRESH);
  board_->sleep_ms(EPD_REFRESH_SETTLE_MS);
  return wait_idle(refresh_of(config_));
}

Fault Driver::deep_sleep() {
  link_.command(EPD_CMD_VCOM_DATA_INTERVAL);
  link_.single_data(VCOM_DATA_INTERVAL_SLEEP);
  link_.command(EPD_CMD_POWER_OFF);
  if (Fault fault = wait_idle(BusyFor::power_off); !fault.ok()) return fault;
  link_.command(EPD_CMD_DEEP_SLEEP);
  link_.single_data(EPD_DEEP_SLEEP_CHECK);
  return link_fault();
}

// ---- full frames ----

Fault Driver::load_plane(int which, PlaneData plane) {
  link_.command(which == 1 ? EPD_CMD_LOAD_PLANE_1 : EPD_CMD_LOAD_PLANE_2);
  for (std::uint32_t i = 0; i < EPD_PLANE_BYTES; ++i) {
    if (plane.picture == nullptr) {
      link_.data(plane.constant);
    } else {
      const std::uint8_t byte = plane.picture[i];
      link_.data(plane.inverted ? static_cast<std::uint8_t>(~byte) : byte);
    }
  }
  link_.end_run();
  return link_fault();
}

Fault Driver::write_frame(PlaneData plane1, PlaneData plane2) {
  if (Fault fault = load_plane(1, plane1); !fault.ok()) return fault;
  if (Fault fault = load_plane(2, plane2); !fault.ok()) return fault;
  return update();
}

// ---- partial windows ----

// The window: partial in, then each axis as its start and inclusive end,
// high byte first, and the gate scan.
void Driver::send_window(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const auto axis = [this](std::uint32_t start, std::uint32_t extent) {
    const std::uint32_t end = start + extent - 1;
    for (const std::uint32_t v : {start >> 8, start, end >> 8, end}) link_.data(static_cast<std::uint8_t>(v));
  };
  link_.command(EPD_CMD_PARTIAL_IN);
  link_.command(EPD_CMD_PARTIAL_WINDOW);
  axis(x, width);
  axis(y, height);
  link_.data(PARTIAL_WINDOW_SCAN_ALL);
  link_.end_run();
}

Fault Driver::show_part(std::uint32_t x, std::uint32_t y, const std::uint8_t* data, std::uint32_t height,
                        std::uint32_t width) {
  if (data == nullptr) return {};  // nothing to show: the panel is left as it is
  send_step(VCOM_DATA_INTERVAL_PART);
  send_window(x, y, width, height);
  link_.command(EPD_CMD_LOAD_PLANE_2);
  const std::uint32_t count = (height * width) >> 3;  // pixels / 8, rounded down; no row padding
  for (std::uint32_t i = 0; i < count; ++i) link_.data(data[i]);
  link_.end_run();
  if (Fault fault = link_fault(); !fault.ok()) return fault;
  return update();
}

Fault Driver::load_glyphs(std::uint32_t x, std::uint32_t y,
                          std::span<const std::uint8_t* const, kGlyphsPerWindow> glyphs, std::uint8_t glyphCount,
                          std::uint32_t height, std::uint32_t width) {
  if (glyphCount < 1 || glyphCount > kGlyphsPerWindow) return {};
  const auto shown = glyphs.first(glyphCount);
  send_window(x, y, glyphCount * width, height);

  const std::uint32_t rowBytes = width >> 3;  // bytes per glyph row, rounded down
  if (firstWindow_ == 1) {
    firstWindow_ = 0;
    link_.command(EPD_CMD_LOAD_PLANE_1);
    for (std::uint32_t row = 0; row < height; ++row) {
      for (std::uint32_t i = 0; i < glyphCount * rowBytes; ++i) link_.data(WHITE_BYTE);
    }
    link_.end_run();
  }

  link_.command(EPD_CMD_LOAD_PLANE_2);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint32_t offset = (row * width) >> 3;
    for (const std::uint8_t* glyph : shown) {
      for (std::uint32_t i = 0; i < rowBytes; ++i) link_.data(glyph[offset + i]);
    }
  }
  link_.end_run();
  return link_fault();
}

Fault Driver::show_glyphs(std::uint32_t x, std::uint32_t y,
                          std::span<const std::uint8_t* const, kGlyphsPerWindow> glyphs, std::uint8_t glyphCount,
                          std::uint32_t height, std::uint32_t width) {
  if (glyphCount < 1 || glyphCount > kGlyphsPerWindow) return {};
  if (Fault fault = load_glyphs(x, y, glyphs, glyphCount, height, width); !fault.ok()) return fault;
  if (Fault fault = update(); !fault.ok()) return fault;
  link_.command(EPD_CMD_PARTIAL_OUT);
  return link_fault();
}

}  // namespace epd75::driver

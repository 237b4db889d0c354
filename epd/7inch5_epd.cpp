#include "epd/7inch5_epd.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "board/kd_lgpio.h"
#include "epd/controller_bits.h"
#include "epd/epd_link.h"

std::uint8_t partFlag = 1;

namespace {

constexpr std::uint8_t PARTIAL_WINDOW_SCAN_ALL = 0x01;

constexpr int DC_COMMAND = 0;
constexpr int DC_DATA = 1;
constexpr int PIN_MODE_INPUT = 0;
constexpr int PIN_MODE_OUTPUT = 1;

// The panel's lines in the order they are claimed.
struct PanelLine {
  int pin;
  int mode;
};
constexpr PanelLine PANEL_LINES[] = {
    {EPD_RST_PIN, PIN_MODE_OUTPUT}, {EPD_DC_PIN, PIN_MODE_OUTPUT}, {EPD_BUSY_PIN, PIN_MODE_INPUT}};

constexpr std::uint32_t RESET_HOLD_MS = 10;
constexpr std::uint32_t POWER_ON_SETTLE_MS = 100;
constexpr std::uint32_t REFRESH_SETTLE_MS = 1;
constexpr std::uint32_t DELAY_XMS_PASSES = 12000;  // counted down per unit, uncalibrated
constexpr unsigned GLYPHS_PER_WINDOW = 5;

// One step of an initialisation: a command, its data bytes, then a pause and
// the busy wait where the step asks for them.
struct InitStep {
  std::uint8_t command;
  std::uint8_t count;
  std::array<std::uint8_t, 4> data;
  std::uint32_t pauseMs = 0;
  bool waitIdle = false;
};

// Power on, then the pause the booster needs and the wait until it is up.
constexpr InitStep POWER_ON = {EPD_CMD_POWER_ON, 0, {}, POWER_ON_SETTLE_MS, true};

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
constexpr InitStep VCOM_DATA_INTERVAL_PART = {EPD_CMD_VCOM_DATA_INTERVAL, 2, {CDI_PART, CDI_INTERVAL}};

// The four initialisations, step by step after the reset pulse.
// clang-format off
constexpr InitStep INIT_FULL[] = {
    {EPD_CMD_POWER_SETTING, 4, {0x07, 0x07, 0x3F, 0x3F}},
    {EPD_CMD_BOOSTER_SOFT_START, 4, {0x17, 0x17, 0x28, 0x17}},
    POWER_ON,
    {EPD_CMD_PANEL_SETTING, 1, {PSR_KWR}},
    {EPD_CMD_RESOLUTION, 4, {0x03, 0x20, 0x01, 0xE0}},
    {EPD_CMD_DUAL_SPI, 1, {0x00}},
    {EPD_CMD_VCOM_DATA_INTERVAL, 2, {CDI_KWR, CDI_INTERVAL}},
    {EPD_CMD_TCON, 1, {0x22}},
};
constexpr InitStep INIT_GUI[] = {
    {EPD_CMD_POWER_SETTING, 4, {0x07, 0x07, 0x3F, 0x3F}},
    {EPD_CMD_BOOSTER_SOFT_START, 4, {0x17, 0x17, 0x28, 0x17}},
    POWER_ON,
    {EPD_CMD_PANEL_SETTING, 1, {PSR_KWR_REVERSED}},
    {EPD_CMD_RESOLUTION, 4, {0x03, 0x20, 0x01, 0xE0}},
    {EPD_CMD_DUAL_SPI, 1, {0x00}},
    {EPD_CMD_VCOM_DATA_INTERVAL, 2, {CDI_KWR_INVERTED, CDI_INTERVAL}},
    {EPD_CMD_TCON, 1, {0x22}},
};
constexpr InitStep INIT_FAST[] = {
    {EPD_CMD_PANEL_SETTING, 1, {PSR_KWR}},
    {EPD_CMD_VCOM_DATA_INTERVAL, 2, {CDI_KWR, CDI_INTERVAL}},
    POWER_ON,
    {EPD_CMD_BOOSTER_SOFT_START, 4, {0x27, 0x27, 0x18, 0x17}},
    {EPD_CMD_CASCADE_SETTING, 1, {0x02}},
    {EPD_CMD_FORCE_TEMPERATURE, 1, {0x5A}},
};
constexpr InitStep INIT_PART[] = {
    {EPD_CMD_PANEL_SETTING, 1, {PSR_KW}},
    POWER_ON,
    {EPD_CMD_CASCADE_SETTING, 1, {0x02}},
    {EPD_CMD_FORCE_TEMPERATURE, 1, {0x6E}},
    VCOM_DATA_INTERVAL_PART,
};
// clang-format on

void run_byte(std::uint8_t byte) { EPD_Link().data(byte); }
void end_run() { EPD_Link().end_run(); }

void reset_pulse() {
  Lgpio_write_pin(EPD_RST_PIN, 0);
  delay(RESET_HOLD_MS);
  Lgpio_write_pin(EPD_RST_PIN, 1);
  delay(RESET_HOLD_MS);
}

void send_step(const InitStep& step) {
  Epaper_Write_Command(step.command);
  for (std::uint8_t i = 0; i < step.count; ++i) run_byte(step.data[i]);
  end_run();
}

template <std::size_t N>
void run_init(const InitStep (&steps)[N]) {
  reset_pulse();
  for (const InitStep& step : steps) {
    send_step(step);
    if (step.pauseMs > 0) delay(step.pauseMs);
    if (step.waitIdle) lcd_chkstatus();
  }
}

// What one full-frame write sends to a plane: a constant, or a caller's
// picture as is or inverted.
struct PlaneData {
  const std::uint8_t* picture;
  std::uint8_t constant;
  bool inverted;
};

constexpr PlaneData fill(std::uint8_t value) { return {nullptr, value, false}; }
constexpr PlaneData as_is(const std::uint8_t* picture) { return {picture, 0, false}; }
constexpr PlaneData inverted(const std::uint8_t* picture) { return {picture, 0, true}; }

void send_plane(std::uint8_t command, PlaneData plane) {
  Epaper_Write_Command(command);
  for (std::uint32_t i = 0; i < EPD_PLANE_BYTES; ++i) {
    if (plane.picture == nullptr) {
      run_byte(plane.constant);
    } else {
      const std::uint8_t byte = plane.picture[i];
      run_byte(plane.inverted ? static_cast<std::uint8_t>(~byte) : byte);
    }
  }
  end_run();
}

void write_frame(PlaneData plane1, PlaneData plane2) {
  send_plane(EPD_CMD_LOAD_PLANE_1, plane1);
  send_plane(EPD_CMD_LOAD_PLANE_2, plane2);
  EPD_Update();
}

// One axis of a partial window: start and inclusive end, high byte first.
void send_window_axis(std::uint32_t start, std::uint32_t extent) {
  const std::uint32_t end = start + extent - 1;
  run_byte(static_cast<std::uint8_t>(start >> 8));
  run_byte(static_cast<std::uint8_t>(start));
  run_byte(static_cast<std::uint8_t>(end >> 8));
  run_byte(static_cast<std::uint8_t>(end));
}

void enter_partial_window(std::uint32_t xStart, std::uint32_t yStart, std::uint32_t width, std::uint32_t height) {
  Epaper_Write_Command(EPD_CMD_PARTIAL_IN);
  Epaper_Write_Command(EPD_CMD_PARTIAL_WINDOW);
  send_window_axis(xStart, width);
  send_window_axis(yStart, height);
  run_byte(PARTIAL_WINDOW_SCAN_ALL);
  end_run();
}

// What EPD_GPIO_Open has opened and EPD_GPIO_Close has not yet closed.
bool chip_opened = false;
bool link_opened = false;

// A glyph window holds 1 to 5 glyphs; any other count sends nothing.
bool glyph_count_fits(std::uint8_t glyphCount) { return glyphCount >= 1 && glyphCount <= GLYPHS_PER_WINDOW; }

}  // namespace

void EPD_GPIO_Init(void) {
  Lgpio_export();
  for (const PanelLine& line : PANEL_LINES) Lgpio_set_pinmode(line.pin, line.mode);
  // Without the link nothing can reach the panel: stop before the first command.
  if (LG_SPI_Init(EPD_SPI_DEVICE, EPD_SPI_CHANNEL, EPD_SPI_SPEED_HZ) != 0) std::exit(EPD_EXIT_NO_PANEL);
}

EpdOpenResult EPD_GPIO_Open(void) {
  EpdOpenResult result;
  if (Lgpio_open_gpiochip(&result.chipMessage) != 0) {
    result.failed = EpdOpenStep::gpiochip;
    result.error = Gpio_handle;
    return result;
  }
  chip_opened = true;
  for (const PanelLine& line : PANEL_LINES) {
    const int claimed = Lgpio_claim_pin(line.pin, line.mode);
    if (claimed < 0) {
      result.failed = EpdOpenStep::line;
      result.line = line.pin;
      result.error = claimed;
      return result;
    }
  }
  const int spi = LG_SPI_Open(EPD_SPI_DEVICE, EPD_SPI_CHANNEL, EPD_SPI_SPEED_HZ);
  if (spi < 0) {
    result.failed = EpdOpenStep::spi;
    result.error = spi;
    return result;
  }
  link_opened = true;
  return result;
}

void EPD_GPIO_Close(void) {
  if (link_opened) LG_SPI_Close();
  if (chip_opened) {
    for (const PanelLine& line : PANEL_LINES) Lgpio_free_pin(line.pin);
    Lgpio_close_gpiochip();
  }
  link_opened = chip_opened = false;
}

void Epaper_Write_Command(std::uint8_t command) {
  Lgpio_write_pin(EPD_DC_PIN, DC_COMMAND);
  LG_SPI_writebyte(command);
}

void Epaper_Write_Data(std::uint8_t data) {
  Lgpio_write_pin(EPD_DC_PIN, DC_DATA);
  LG_SPI_writebyte(data);
}

void lcd_chkstatus(void) { EPD_Link().wait_idle(); }

EpdBusy EPD_Wait_Busy(std::uint32_t pauseMs, void (*onRead)(std::uint64_t waitedNs), int* lineError) {
  const std::uint64_t start = Lgpio_time_ns();
  const std::uint64_t timeout_ns = static_cast<std::uint64_t>(EPD_BUSY_TIMEOUT_MS) * 1000000u;
  for (;;) {
    const std::uint8_t level = Lgpio_read_pin(EPD_BUSY_PIN);
    if (level == 1) return EpdBusy::idle;
    if (level != 0) {
      // lgpio error codes are negative: the read kept their low eight bits.
      if (lineError != nullptr) *lineError = level >= 0x80 ? static_cast<int>(level) - 256 : static_cast<int>(level);
      return EpdBusy::unreadable;
    }
    const std::uint64_t waited = Lgpio_time_ns() - start;
    if (onRead != nullptr) onRead(waited);
    if (waited > timeout_ns) return EpdBusy::timed_out;
    if (pauseMs > 0) delay(pauseMs);
  }
}

void EPD_Busy_Failure_Text(EpdBusy outcome, int lineError, char* text, std::size_t size) {
  if (outcome == EpdBusy::unreadable) {
    std::snprintf(text, size,
                  "EPD busy line (GPIO %d) cannot be read (lgpio error %d): check that the GPIO chip "
                  "opened and that /dev/gpiochip* is accessible",
                  EPD_BUSY_PIN, lineError);
  } else if (outcome == EpdBusy::timed_out) {
    std::snprintf(text, size,
                  "EPD busy line (GPIO %d) stayed low for %u s: the panel did not answer; check its "
                  "power, the SPI wiring and the reset (GPIO %d) and busy (GPIO %d) lines",
                  EPD_BUSY_PIN, static_cast<unsigned>(EPD_BUSY_TIMEOUT_MS / 1000), EPD_RST_PIN, EPD_BUSY_PIN);
  } else if (size > 0) {
    text[0] = '\0';
  }
}

void EPD_Wait_Idle_Or_Stop(void) {
  int lineError = 0;
  const EpdBusy outcome = EPD_Wait_Busy(0, nullptr, &lineError);
  if (outcome == EpdBusy::idle) return;
  char text[200];
  EPD_Busy_Failure_Text(outcome, lineError, text, sizeof text);
  puts(text);
  std::exit(EPD_EXIT_NO_PANEL);
}

void delay_xms(std::uint32_t xms) {
  for (std::uint32_t unit = 0; unit < xms; ++unit) {
    // volatile keeps the compiler from removing the empty count.
    volatile std::uint32_t count = DELAY_XMS_PASSES;
    for (;;) {
      const std::uint32_t seen = count;
      count = seen - 1;
      if (seen == 0) break;
    }
  }
}

void EPD_Init(void) { run_init(INIT_FULL); }
void EPD_Init_Gui(void) { run_init(INIT_GUI); }
void EPD_Init_Fast(void) { run_init(INIT_FAST); }
void EPD_Init_Part(void) { run_init(INIT_PART); }

void EPD_Update(void) {
  Epaper_Write_Command(EPD_CMD_REFRESH);
  delay(REFRESH_SETTLE_MS);
  lcd_chkstatus();
}

void EPD_DeepSleep(void) {
  Epaper_Write_Command(EPD_CMD_VCOM_DATA_INTERVAL);
  Epaper_Write_Data(VCOM_DATA_INTERVAL_SLEEP);
  Epaper_Write_Command(EPD_CMD_POWER_OFF);
  lcd_chkstatus();
  Epaper_Write_Command(EPD_CMD_DEEP_SLEEP);
  Epaper_Write_Data(EPD_DEEP_SLEEP_CHECK);
}

void EPD_WhiteScreen_ALL(const std::uint8_t* blackLayer, const std::uint8_t* redLayer) {
  write_frame(inverted(blackLayer), as_is(redLayer));
}
void EPD_WhiteScreen_ALL_Fast(const std::uint8_t* picture) { write_frame(inverted(picture), fill(0x00)); }
void EPD_WhiteScreen_White(void) { write_frame(fill(0xFF), fill(0x00)); }
void EPD_WhiteScreen_White_Basemap(void) { write_frame(fill(0xFF), fill(0x00)); }
void EPD_WhiteScreen_Red(void) { write_frame(fill(0x00), fill(0xFF)); }
void EPD_WhiteScreen_Black(void) { write_frame(fill(0x00), fill(0x00)); }
void EPD_SetRAMValue_BaseMap(const std::uint8_t* picture) { write_frame(fill(0xFF), as_is(picture)); }
void GUI_display(const std::uint8_t* picture) { write_frame(fill(0x00), inverted(picture)); }

std::uint8_t Color_get(std::uint8_t color) { return (color == 1 || color == 2) ? color : 0; }

void EPD_Dis_Part(std::uint32_t xStart, std::uint32_t yStart, const std::uint8_t* data, std::uint32_t height,
                  std::uint32_t width) {
  if (data == nullptr) return;  // nothing to show: the panel is left as it is
  send_step(VCOM_DATA_INTERVAL_PART);
  enter_partial_window(xStart, yStart, width, height);
  Epaper_Write_Command(EPD_CMD_LOAD_PLANE_2);
  const std::uint32_t count = (height * width) >> 3;  // pixels / 8, rounded down; no row padding
  for (std::uint32_t i = 0; i < count; ++i) run_byte(data[i]);
  end_run();
  EPD_Update();
}

void EPD_Dis_PartAll(const std::uint8_t* data) { EPD_Dis_Part(0, 0, data, EPD_HEIGHT, EPD_WIDTH); }

void EPD_Dis_Part_RAM(std::uint32_t xStart, std::uint32_t yStart, const std::uint8_t* glyph1,
                      const std::uint8_t* glyph2, const std::uint8_t* glyph3, const std::uint8_t* glyph4,
                      const std::uint8_t* glyph5, std::uint8_t glyphCount, std::uint32_t height, std::uint32_t width) {
  if (!glyph_count_fits(glyphCount)) return;
  const std::array<const std::uint8_t*, GLYPHS_PER_WINDOW> glyphs = {glyph1, glyph2, glyph3, glyph4, glyph5};
  const std::span<const std::uint8_t* const> shown(glyphs.data(), glyphCount);
  enter_partial_window(xStart, yStart, glyphCount * width, height);

  const std::uint32_t rowBytes = width >> 3;  // bytes per glyph row, rounded down
  if (partFlag == 1) {
    partFlag = 0;
    Epaper_Write_Command(EPD_CMD_LOAD_PLANE_1);
    for (std::uint32_t row = 0; row < height; ++row) {
      for (std::uint32_t i = 0; i < glyphCount * rowBytes; ++i) run_byte(0xFF);
    }
    end_run();
  }

  Epaper_Write_Command(EPD_CMD_LOAD_PLANE_2);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint32_t offset = (row * width) >> 3;
    for (const std::uint8_t* glyph : shown) {
      for (std::uint32_t i = 0; i < rowBytes; ++i) run_byte(glyph[offset + i]);
    }
  }
  end_run();
}

void EPD_Dis_Part_Time(std::uint32_t xStart, std::uint32_t yStart, const std::uint8_t* glyph1,
                       const std::uint8_t* glyph2, const std::uint8_t* glyph3, const std::uint8_t* glyph4,
                       const std::uint8_t* glyph5, std::uint8_t glyphCount, std::uint32_t height, std::uint32_t width) {
  if (!glyph_count_fits(glyphCount)) return;
  EPD_Dis_Part_RAM(xStart, yStart, glyph1, glyph2, glyph3, glyph4, glyph5, glyphCount, height, width);
  EPD_Update();
  Epaper_Write_Command(EPD_CMD_PARTIAL_OUT);
}

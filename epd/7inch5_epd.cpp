#include "7inch5_epd.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "kd_lgpio.h"

std::uint8_t partFlag = 1;

namespace {

constexpr std::uint8_t DEEP_SLEEP_CHECK_CODE = 0xA5;
constexpr std::uint8_t VCOM_DATA_INTERVAL_SLEEP = 0xF7;
constexpr std::uint8_t PARTIAL_WINDOW_SCAN_ALL = 0x01;

constexpr int DC_COMMAND = 0;
constexpr int DC_DATA = 1;
constexpr int PIN_MODE_INPUT = 0;
constexpr int PIN_MODE_OUTPUT = 1;

constexpr std::uint32_t RESET_HOLD_MS = 10;
constexpr std::uint32_t POWER_ON_SETTLE_MS = 100;
constexpr std::uint32_t REFRESH_SETTLE_MS = 1;
constexpr std::uint32_t DELAY_XMS_PASSES = 12000;  // counted down per unit, uncalibrated
constexpr unsigned GLYPHS_PER_WINDOW = 5;

// One step of an initialisation: a command and its data bytes. Power-on is
// followed by a pause and the busy wait.
struct InitStep {
  std::uint8_t command;
  std::uint8_t count;
  std::array<std::uint8_t, 4> data;
};

// The partial configuration's data interval, also sent before every partial window.
constexpr InitStep VCOM_DATA_INTERVAL_PART = {EPD_CMD_VCOM_DATA_INTERVAL, 2, {0xA9, 0x07}};

// The four initialisations, step by step after the reset pulse.
// clang-format off
constexpr InitStep INIT_FULL[] = {
    {EPD_CMD_POWER_SETTING, 4, {0x07, 0x07, 0x3F, 0x3F}},
    {EPD_CMD_BOOSTER_SOFT_START, 4, {0x17, 0x17, 0x28, 0x17}},
    {EPD_CMD_POWER_ON, 0, {}},
    {EPD_CMD_PANEL_SETTING, 1, {0x0F}},
    {EPD_CMD_RESOLUTION, 4, {0x03, 0x20, 0x01, 0xE0}},
    {EPD_CMD_DUAL_SPI, 1, {0x00}},
    {EPD_CMD_VCOM_DATA_INTERVAL, 2, {0x11, 0x07}},
    {EPD_CMD_TCON, 1, {0x22}},
};
constexpr InitStep INIT_GUI[] = {
    {EPD_CMD_POWER_SETTING, 4, {0x07, 0x07, 0x3F, 0x3F}},
    {EPD_CMD_BOOSTER_SOFT_START, 4, {0x17, 0x17, 0x28, 0x17}},
    {EPD_CMD_POWER_ON, 0, {}},
    {EPD_CMD_PANEL_SETTING, 1, {0x03}},
    {EPD_CMD_RESOLUTION, 4, {0x03, 0x20, 0x01, 0xE0}},
    {EPD_CMD_DUAL_SPI, 1, {0x00}},
    {EPD_CMD_VCOM_DATA_INTERVAL, 2, {0x10, 0x07}},
    {EPD_CMD_TCON, 1, {0x22}},
};
constexpr InitStep INIT_FAST[] = {
    {EPD_CMD_PANEL_SETTING, 1, {0x0F}},
    {EPD_CMD_VCOM_DATA_INTERVAL, 2, {0x11, 0x07}},
    {EPD_CMD_POWER_ON, 0, {}},
    {EPD_CMD_BOOSTER_SOFT_START, 4, {0x27, 0x27, 0x18, 0x17}},
    {EPD_CMD_CASCADE_SETTING, 1, {0x02}},
    {EPD_CMD_FORCE_TEMPERATURE, 1, {0x5A}},
};
constexpr InitStep INIT_PART[] = {
    {EPD_CMD_PANEL_SETTING, 1, {0x1F}},
    {EPD_CMD_POWER_ON, 0, {}},
    {EPD_CMD_CASCADE_SETTING, 1, {0x02}},
    {EPD_CMD_FORCE_TEMPERATURE, 1, {0x6E}},
    VCOM_DATA_INTERVAL_PART,
};
// clang-format on

// Data runs: the data bytes that follow one command. By default each byte
// goes out on its own, after its own data/command write. The burst link
// (built with EPD_BURST_LINK) writes the data/command line once per run and
// sends the bytes in SPI writes of up to BURST_CHUNK bytes: the same bytes on
// the wire in far fewer calls.
#if EPD_BURST_LINK
constexpr std::size_t BURST_CHUNK = 4096;
std::array<std::uint8_t, BURST_CHUNK> burstBuffer;
std::size_t burstLength = 0;
bool burstStarted = false;

void flush_burst() {
  if (burstLength == 0) return;
  LG_SPI_write_bytes(burstBuffer.data(), static_cast<int>(burstLength));
  burstLength = 0;
}

void run_byte(std::uint8_t byte) {
  if (!burstStarted) {
    Lgpio_write_pin(EPD_DC_PIN, DC_DATA);
    burstStarted = true;
  }
  burstBuffer[burstLength++] = byte;
  if (burstLength == BURST_CHUNK) flush_burst();
}

void end_run() {
  flush_burst();
  burstStarted = false;
}
#else
void run_byte(std::uint8_t byte) { Epaper_Write_Data(byte); }
void end_run() {}
#endif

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
    if (step.command == EPD_CMD_POWER_ON) {
      delay(POWER_ON_SETTLE_MS);
      lcd_chkstatus();
    }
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

[[noreturn]] void stop_no_answer(const char* message) {
  puts(message);
  std::exit(EPD_EXIT_NO_PANEL);
}

}  // namespace

void EPD_GPIO_Init(void) {
  Lgpio_export();
  Lgpio_set_pinmode(EPD_RST_PIN, PIN_MODE_OUTPUT);
  Lgpio_set_pinmode(EPD_DC_PIN, PIN_MODE_OUTPUT);
  Lgpio_set_pinmode(EPD_BUSY_PIN, PIN_MODE_INPUT);
  LG_SPI_Init(EPD_SPI_DEVICE, EPD_SPI_CHANNEL, EPD_SPI_SPEED_HZ);
}

void Epaper_Write_Command(std::uint8_t command) {
  Lgpio_write_pin(EPD_DC_PIN, DC_COMMAND);
  LG_SPI_writebyte(command);
}

void Epaper_Write_Data(std::uint8_t data) {
  Lgpio_write_pin(EPD_DC_PIN, DC_DATA);
  LG_SPI_writebyte(data);
}

// Polls the busy line until the panel reports idle (1), reading again at once.
// A panel that stays busy past EPD_BUSY_TIMEOUT_MS, or a line that can't be
// read at all (an lgpio error code instead of a level), stops the program.
void lcd_chkstatus(void) {
  const std::uint64_t start = Lgpio_time_ns();
  const std::uint64_t timeout_ns = static_cast<std::uint64_t>(EPD_BUSY_TIMEOUT_MS) * 1000000u;
  for (;;) {
    const std::uint8_t level = Lgpio_read_pin(EPD_BUSY_PIN);
    if (level == 1) return;
    if (level != 0) {
      char message[200];
      std::snprintf(message, sizeof message,
                    "EPD busy line (GPIO %d) cannot be read (lgpio error %d): check that the GPIO chip "
                    "opened and that /dev/gpiochip* is accessible",
                    EPD_BUSY_PIN, static_cast<int>(static_cast<std::int8_t>(level)));
      stop_no_answer(message);
    }
    if (Lgpio_time_ns() - start > timeout_ns) {
      char message[200];
      std::snprintf(message, sizeof message,
                    "EPD busy line (GPIO %d) stayed low for %u s: the panel did not answer; check its "
                    "power, the SPI wiring and the reset (GPIO %d) and busy (GPIO %d) lines",
                    EPD_BUSY_PIN, static_cast<unsigned>(EPD_BUSY_TIMEOUT_MS / 1000), EPD_RST_PIN, EPD_BUSY_PIN);
      stop_no_answer(message);
    }
  }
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
  Epaper_Write_Data(DEEP_SLEEP_CHECK_CODE);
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
  const std::array<const std::uint8_t*, GLYPHS_PER_WINDOW> glyphs = {glyph1, glyph2, glyph3, glyph4, glyph5};
  enter_partial_window(xStart, yStart, glyphCount * width, height);

  const std::uint32_t rowBytes = width >> 3;  // bytes per glyph row, rounded down
  if (partFlag == 1) {
    partFlag = 0;
    Epaper_Write_Command(EPD_CMD_LOAD_PLANE_1);
    for (std::uint32_t row = 0; row < height; ++row) {
      for (std::uint32_t i = 0; i < GLYPHS_PER_WINDOW * rowBytes; ++i) run_byte(0xFF);
    }
    end_run();
  }

  Epaper_Write_Command(EPD_CMD_LOAD_PLANE_2);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint32_t offset = (row * width) >> 3;
    for (const std::uint8_t* glyph : glyphs) {
      for (std::uint32_t i = 0; i < rowBytes; ++i) run_byte(glyph[offset + i]);
    }
  }
  end_run();
}

void EPD_Dis_Part_Time(std::uint32_t xStart, std::uint32_t yStart, const std::uint8_t* glyph1,
                       const std::uint8_t* glyph2, const std::uint8_t* glyph3, const std::uint8_t* glyph4,
                       const std::uint8_t* glyph5, std::uint8_t glyphCount, std::uint32_t height, std::uint32_t width) {
  EPD_Dis_Part_RAM(xStart, yStart, glyph1, glyph2, glyph3, glyph4, glyph5, glyphCount, height, width);
  EPD_Update();
  Epaper_Write_Command(EPD_CMD_PARTIAL_OUT);
}

// Panel driver for the 7.5-inch 800 x 480 black/white/red e-paper panel: the
// command/data link, the busy wait, four initialisations, full-frame writes,
// refresh, deep sleep and partial-window updates. It reaches the board only
// through the board access layer (kd_lgpio.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "epd/panel_facts.h"

// The longest the busy wait waits for the panel, well above its slowest
// refresh (about 17 s); past it the program reports the panel silent and stops.
inline constexpr std::uint32_t EPD_BUSY_TIMEOUT_MS = 60000;
// Exit status of a program the driver stops: the panel did not answer, or
// its link could not be opened.
inline constexpr int EPD_EXIT_NO_PANEL = 1;

// Controller command codes.
inline constexpr std::uint8_t EPD_CMD_PANEL_SETTING = 0x00;
inline constexpr std::uint8_t EPD_CMD_POWER_SETTING = 0x01;
inline constexpr std::uint8_t EPD_CMD_POWER_OFF = 0x02;
inline constexpr std::uint8_t EPD_CMD_POWER_ON = 0x04;
inline constexpr std::uint8_t EPD_CMD_BOOSTER_SOFT_START = 0x06;
inline constexpr std::uint8_t EPD_CMD_DEEP_SLEEP = 0x07;
inline constexpr std::uint8_t EPD_CMD_LOAD_PLANE_1 = 0x10;
inline constexpr std::uint8_t EPD_CMD_REFRESH = 0x12;
inline constexpr std::uint8_t EPD_CMD_LOAD_PLANE_2 = 0x13;
inline constexpr std::uint8_t EPD_CMD_DUAL_SPI = 0x15;
inline constexpr std::uint8_t EPD_CMD_VCOM_DATA_INTERVAL = 0x50;
inline constexpr std::uint8_t EPD_CMD_TCON = 0x60;
inline constexpr std::uint8_t EPD_CMD_RESOLUTION = 0x61;
inline constexpr std::uint8_t EPD_CMD_PARTIAL_WINDOW = 0x90;
inline constexpr std::uint8_t EPD_CMD_PARTIAL_IN = 0x91;
inline constexpr std::uint8_t EPD_CMD_PARTIAL_OUT = 0x92;
inline constexpr std::uint8_t EPD_CMD_CASCADE_SETTING = 0xE0;
inline constexpr std::uint8_t EPD_CMD_FORCE_TEMPERATURE = 0xE5;

// 1 until the first glyph window of the run has filled plane 1.
extern std::uint8_t partFlag;

// Link and waits. EPD_GPIO_Init opens the GPIO chip (its line printed),
// claims the lines and opens the SPI link; without the link it stops the
// program with EPD_EXIT_NO_PANEL, the board layer having said why.
void EPD_GPIO_Init(void);
// The same opens and claims without a word and without stopping, up to the
// first that fails: which it was, the board layer's line for the chip, the
// line number of a failed claim and lgpio's error code.
enum class EpdOpenStep { none, gpiochip, line, spi };
struct EpdOpenResult {
  EpdOpenStep failed = EpdOpenStep::none;
  const char* chipMessage = "";
  int line = -1;
  int error = 0;
};
EpdOpenResult EPD_GPIO_Open(void);
// Gives back what EPD_GPIO_Open took, all of it or the part it got before a
// failure: frees the panel's lines, closes the SPI link and the GPIO chip.
// Quiet; what is not open is skipped.
void EPD_GPIO_Close(void);
void Epaper_Write_Command(std::uint8_t command);
void Epaper_Write_Data(std::uint8_t data);
void lcd_chkstatus(void);  // the busy wait of the link in use (epd_link.h)
void delay_xms(std::uint32_t xms);

// The busy wait's parts. EPD_Wait_Busy reads the busy line until it reads 1
// (idle), pausing `pauseMs` between reads (0: reading again at once), for at
// most EPD_BUSY_TIMEOUT_MS of board time; `onRead`, when given, hears after
// each read that found the panel busy how long the wait has lasted. A read
// that is neither 0 nor 1 is lgpio's error code: `lineError` receives it.
enum class EpdBusy { idle, timed_out, unreadable };
EpdBusy EPD_Wait_Busy(std::uint32_t pauseMs, void (*onRead)(std::uint64_t waitedNs), int* lineError);
// One line naming what went wrong and what to check (empty for idle).
void EPD_Busy_Failure_Text(EpdBusy outcome, int lineError, char* text, std::size_t size);
// The byte-at-a-time and bulk links' wait: reads again at once; a failed
// wait prints its line and stops the program with EPD_EXIT_NO_PANEL.
void EPD_Wait_Idle_Or_Stop(void);

// Initialisation variants, refresh and sleep.
void EPD_Init(void);
void EPD_Init_Fast(void);
void EPD_Init_Part(void);
void EPD_Init_Gui(void);
void EPD_Update(void);
void EPD_DeepSleep(void);

// Full-frame writes: plane 1 after 0x10, plane 2 after 0x13, then a refresh.
// Pictures are frame planes of EPD_PLANE_BYTES bytes.
void EPD_WhiteScreen_ALL(const std::uint8_t* blackLayer, const std::uint8_t* redLayer);
void EPD_WhiteScreen_ALL_Fast(const std::uint8_t* picture);
void EPD_WhiteScreen_White(void);
void EPD_WhiteScreen_White_Basemap(void);
void EPD_WhiteScreen_Red(void);
void EPD_WhiteScreen_Black(void);
void EPD_SetRAMValue_BaseMap(const std::uint8_t* picture);
void GUI_display(const std::uint8_t* picture);

// Colour codes 1 and 2 pass, every other becomes 0.
std::uint8_t Color_get(std::uint8_t color);

// Partial-window updates. Positions and extents in panel pixels; height comes before width.
// EPD_Dis_Part with no data (a null pointer) sends nothing. The glyph windows
// place glyphCount glyphs (1 to 5, the first glyphCount pointers) side by
// side; any other count sends nothing.
void EPD_Dis_Part(std::uint32_t xStart, std::uint32_t yStart, const std::uint8_t* data, std::uint32_t height,
                  std::uint32_t width);
void EPD_Dis_PartAll(const std::uint8_t* data);
void EPD_Dis_Part_RAM(std::uint32_t xStart, std::uint32_t yStart, const std::uint8_t* glyph1,
                      const std::uint8_t* glyph2, const std::uint8_t* glyph3, const std::uint8_t* glyph4,
                      const std::uint8_t* glyph5, std::uint8_t glyphCount, std::uint32_t height, std::uint32_t width);
void EPD_Dis_Part_Time(std::uint32_t xStart, std::uint32_t yStart, const std::uint8_t* glyph1,
                       const std::uint8_t* glyph2, const std::uint8_t* glyph3, const std::uint8_t* glyph4,
                       const std::uint8_t* glyph5, std::uint8_t glyphCount, std::uint32_t height, std::uint32_t width);

// Panel driver for the 7.5-inch 800 x 480 black/white/red e-paper panel: the
// command/data link, the busy wait, four initialisations, full-frame writes,
// refresh, deep sleep and partial-window updates, under their fixed names.
// They work on one driver (epd/driver.h) over the board layer's shared board
// (kd_lgpio.h), with the usual wiring (epd/wiring.h), and stop the program
// where the panel cannot be reached; programs of one's own that want errors
// as values and several panels use epd75::driver::Driver or epd75::Panel instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "epd/controller_bits.h"
#include "epd/epd_link.h"
#include "epd/panel_facts.h"
#include "epd/timings.h"
#include "epd/wiring.h"

// Exit status of a program the driver stops: the panel did not answer, or
// its link could not be opened.
inline constexpr int EPD_EXIT_NO_PANEL = 1;

// 1 until the first glyph window of the run has filled plane 1.
extern std::uint8_t& partFlag;

// Link and waits. EPD_GPIO_Init opens the GPIO chip (its line printed),
// claims the lines and opens the SPI link; without the link it stops the
// program with EPD_EXIT_NO_PANEL, the board layer having said why.
void EPD_GPIO_Init(void);
void Epaper_Write_Command(std::uint8_t command);
void Epaper_Write_Data(std::uint8_t data);
// The busy wait: reads the busy line again at once until it reads 1. A busy
// line that stays low for EPD_BUSY_TIMEOUT_MS of board time, or that cannot
// be read, prints one line saying so and stops the program with EPD_EXIT_NO_PANEL.
void lcd_chkstatus(void);
void delay_xms(std::uint32_t xms);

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

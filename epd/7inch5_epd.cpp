/*
 * Binds the fixed-name panel functions to one file-wide driver, so they share its configuration,
 * link and first-window flag. EPD_GPIO_Init has to run first, then one of the EPD_Init functions,
 * and only then frames, windows or a refresh. Calls that can report a fault pass it to one helper
 * that ends the program, so callers get no error back. Failed SPI writes are let pass, which
 * leaves busy-line faults as the ones that stop it.
 */
#include "epd/7inch5_epd.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "board/kd_lgpio.h"
#include "epd/driver.h"

namespace {

using epd75::driver::as_is;
using epd75::driver::Config;
using epd75::driver::fill;
using epd75::driver::inverted;

constexpr std::uint32_t DELAY_XMS_PASSES = 12000;  // counted down per unit, uncalibrated

// The driver of the fixed-name functions: the shared board, the usual
// wiring, and failed SPI writes let pass as the board layer lets them.
constinit epd75::driver::Driver driver{epd75::board::shared_board, epd75::driver::Wiring{},
                                       epd75::driver::LinkErrors::let_pass};

// A panel that cannot be reached ends the program, with one line saying why.
void stop_on(const epd75::driver::Fault& fault) {
  if (fault.ok()) return;
  puts(epd75::driver::describe(fault, driver.wiring()).c_str());
  // exit flushes stdout, so the line above still appears, but nothing puts the panel to sleep
  // first.
  std::exit(EPD_EXIT_NO_PANEL);
}

void init(Config config) { stop_on(driver.init(config)); }

void write_frame(epd75::driver::PlaneData plane1, epd75::driver::PlaneData plane2) {
  stop_on(driver.write_frame(plane1, plane2));
}

// Only pointers are gathered: those past glyphCount are never read and may be null. The temporary
// array outlives the driver call it is passed to.
std::array<const std::uint8_t*, epd75::driver::kGlyphsPerWindow> glyphs(const std::uint8_t* g1, const std::uint8_t* g2,
                                                                        const std::uint8_t* g3, const std::uint8_t* g4,
                                                                        const std::uint8_t* g5) {
  return {g1, g2, g3, g4, g5};
}

}  // namespace

std::uint8_t& partFlag = driver.first_window_flag();

void EPD_Set_Link(EpdLink link) { driver.set_link(link); }

void EPD_GPIO_Init(void) {
  Lgpio_export();
  // Starting low holds the panel in reset until an EPD_Init function's reset pulse raises the
  // line.
  Lgpio_set_pinmode(EPD_RST_PIN, epd75::board::kModeOutput);
  Lgpio_set_pinmode(EPD_DC_PIN, epd75::board::kModeOutput);
  Lgpio_set_pinmode(EPD_BUSY_PIN, epd75::board::kModeInput);
  // Without the link nothing can reach the panel: stop before the first command.
  if (LG_SPI_Init(EPD_SPI_DEVICE, EPD_SPI_CHANNEL, EPD_SPI_SPEED_HZ) != 0) std::exit(EPD_EXIT_NO_PANEL);
}

void Epaper_Write_Command(std::uint8_t command) { driver.write_command(command); }
void Epaper_Write_Data(std::uint8_t data) { driver.write_data(data); }

// The refresh kind affects pacing and what a listener is told; the time limit is the same for
// every kind.
void lcd_chkstatus(void) { stop_on(driver.wait_idle(epd75::driver::BusyFor::full_refresh)); }

void delay_xms(std::uint32_t xms) {
  // Duration depends on the processor, not the board's clock; use delay() for real milliseconds.
  for (std::uint32_t unit = 0; unit < xms; ++unit) {
    // volatile keeps the compiler from removing the empty count.
    volatile std::uint32_t count = DELAY_XMS_PASSES;
    for (;;) {
      const std::uint32_t seen = count;
      count = seen - 1;
      // Tested after the decrement, so 12000 gives 12001 passes and the last one wraps the
      // unsigned count harmlessly.
      if (seen == 0) break;
    }
  }
}

void EPD_Init(void) { init(Config::full); }
void EPD_Init_Gui(void) { init(Config::gui); }
void EPD_Init_Fast(void) { init(Config::fast); }
void EPD_Init_Part(void) { init(Config::partial); }

void EPD_Update(void) { stop_on(driver.update()); }
// The controller then needs a reset to wake, so call an EPD_Init function before using the panel
// again.
void EPD_DeepSleep(void) { stop_on(driver.deep_sleep()); }

void EPD_WhiteScreen_ALL(const std::uint8_t* blackLayer, const std::uint8_t* redLayer) {
  // In the full configuration a 1 in plane 1 is white, so black byte 0x80 goes out as 0x7F: one
  // black pixel, seven white.
  write_frame(inverted(blackLayer), as_is(redLayer));
}
void EPD_WhiteScreen_ALL_Fast(const std::uint8_t* picture) { write_frame(inverted(picture), fill(0x00)); }
void EPD_WhiteScreen_White(void) { write_frame(fill(0xFF), fill(0x00)); }
void EPD_WhiteScreen_White_Basemap(void) { write_frame(fill(0xFF), fill(0x00)); }
void EPD_WhiteScreen_Red(void) { write_frame(fill(0x00), fill(0xFF)); }
void EPD_WhiteScreen_Black(void) { write_frame(fill(0x00), fill(0x00)); }
// In the partial configuration plane 1 is the old image, here white, and plane 2 the new one.
void EPD_SetRAMValue_BaseMap(const std::uint8_t* picture) { write_frame(fill(0xFF), as_is(picture)); }
// The gui configuration inverts the black/white sense, so zeros in plane 1 are white and the
// picture's 0 bits turn red.
void GUI_display(const std::uint8_t* picture) { write_frame(fill(0x00), inverted(picture)); }

std::uint8_t Color_get(std::uint8_t color) { return (color == 1 || color == 2) ? color : 0; }

void EPD_Dis_Part(std::uint32_t xStart, std::uint32_t yStart, const std::uint8_t* data, std::uint32_t height,
                  std::uint32_t width) {
  stop_on(driver.show_part(xStart, yStart, data, height, width));
}

// Reads 480 * 800 / 8 = 48000 bytes from data.
void EPD_Dis_PartAll(const std::uint8_t* data) { EPD_Dis_Part(0, 0, data, EPD_HEIGHT, EPD_WIDTH); }

void EPD_Dis_Part_RAM(std::uint32_t xStart, std::uint32_t yStart, const std::uint8_t* glyph1,
                      const std::uint8_t* glyph2, const std::uint8_t* glyph3, const std::uint8_t* glyph4,
                      const std::uint8_t* glyph5, std::uint8_t glyphCount, std::uint32_t height, std::uint32_t width) {
  // Loads without refreshing, so EPD_Update must follow. Three glyphs 48 wide open a 144-pixel
  // window, sent row by row, 6 bytes from each glyph.
  stop_on(
      driver.load_glyphs(xStart, yStart, glyphs(glyph1, glyph2, glyph3, glyph4, glyph5), glyphCount, height, width));
}

void EPD_Dis_Part_Time(std::uint32_t xStart, std::uint32_t yStart, const std::uint8_t* glyph1,
                       const std::uint8_t* glyph2, const std::uint8_t* glyph3, const std::uint8_t* glyph4,
                       const std::uint8_t* glyph5, std::uint8_t glyphCount, std::uint32_t height, std::uint32_t width) {
  // Loads likewise, then refreshes, waits and leaves partial mode.
  stop_on(
      driver.show_glyphs(xStart, yStart, glyphs(glyph1, glyph2, glyph3, glyph4, glyph5), glyphCount, height, width));
}

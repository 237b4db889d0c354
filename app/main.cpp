// The demo: seven stages on the panel, A to G, in a fixed order with fixed
// pauses, then an idle loop. Everything it shows is built in.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/demo.h"
#include "app/images.h"
#include "board/kd_lgpio.h"
#include "epd/7inch5_epd.h"
#include "gui/epd_gui.h"
#include "gui/fonts.h"

namespace {

constexpr std::uint16_t PAINT_SET = 255;

// The clock: five 48 x 104 glyphs side by side at (240, 180).
constexpr std::uint32_t CLOCK_X = 240;
constexpr std::uint32_t CLOCK_Y = 180;
constexpr std::uint32_t GLYPH_WIDTH = EPD_GLYPH_WIDTH;
constexpr std::uint32_t GLYPH_HEIGHT = EPD_GLYPH_HEIGHT;
constexpr std::uint8_t CLOCK_GLYPHS = 5;

// Long sleeps of the idle loop after the last stage.
constexpr std::uint32_t IDLE_SLEEP_MS = 3600000;

const std::uint8_t* digit(unsigned d) { return Num + kGlyphBytes * d; }

}  // namespace

// What --help prints: the demo takes no other argument (any other is ignored).
constexpr const char* kHelp =
    "usage: epd-demo\n"
    "\n"
    "Runs the panel's demonstration: seven stages (a white clear, a black-and-red picture, a fast\n"
    "picture, a clock stepping from 10:00 to 10:05 by partial refreshes, a blank, a drawn canvas with\n"
    "red parts, a blank), then idles until it is stopped. It reads no input; any argument but --help\n"
    "is ignored.\n"
    "\n"
    "On the virtual board (epd-demo-sim) the run ends by itself after 600 s of board time of only\n"
    "idling, and its settings come from the environment:\n"
    "  EPD_SIM_OUT         output folder for frames, screen.png, report.html, trace.txt (epd-sim-out)\n"
    "  EPD_SIM_FAULT       faults to inject: no-gpiochip, no-spi, busy-stuck, no-panel (comma list)\n"
    "  EPD_SIM_REALTIME    1: sleeps and refreshes take wall time\n"
    "  EPD_SIM_IDLE_EXIT   seconds of only idling that end the run (600; 0: never)\n"
    "  EPD_SIM_PANELS      the panels' wiring, e.g. \"0.0:17,25,24\"\n"
    "\n"
    "Exit status (on the virtual board): 0 a clean run; 1 the panel did not answer or its link did not\n"
    "open; 2 a malformed setting or an output that could not be written; 3 the protocol checker found\n"
    "violations.\n";

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  puts("7.5inch epaper demo\r");
  EPD_GPIO_Init();

  // A: white clear.
  EPD_Init();
  EPD_WhiteScreen_White();
  EPD_DeepSleep();
  delay(2000);

  // B: two-layer black-and-red picture.
  EPD_Init();
  EPD_WhiteScreen_ALL(gImage_BW1, gImage_RW1);
  EPD_DeepSleep();
  delay(5000);
  delay(1000);

  // C: white in the full configuration, then a black-and-white picture in the fast one.
  EPD_Init();
  EPD_WhiteScreen_White();
  EPD_Init_Fast();
  EPD_WhiteScreen_ALL_Fast(gImage_1);
  EPD_DeepSleep();
  delay(2000);
  delay(1000);

  // D: the clock. A base picture, then 10:00 to 10:05 by six partial refreshes.
  EPD_Init();
  EPD_SetRAMValue_BaseMap(gImage_basemap);
  EPD_Init_Part();
  for (std::uint8_t i = 0; i <= 5; ++i) {
    EPD_Dis_Part_Time(CLOCK_X, CLOCK_Y, digit(1), digit(0), gImage_numdot, digit(0), digit(i), CLOCK_GLYPHS,
                      GLYPH_HEIGHT, GLYPH_WIDTH);
  }
  EPD_DeepSleep();
  delay(1000);

  // E: blank.
  EPD_Init();
  EPD_WhiteScreen_ALL_Fast(gImage_2);
  EPD_DeepSleep();
  delay(1000);

  // F: shapes and a word on a canvas, previewed by partial refresh, then in three colours.
  Image_Init(canvasBuffer, CANVAS_WIDTH, CANVAS_HEIGHT, 0, 0);
  Gui_Clear(0);
  Gui_Draw_Rectangle(5, 10, 85, 110, PAINT_SET, 1, 1);
  Gui_Draw_Rectangle(105, 10, 185, 110, PAINT_SET, 0, 1);
  Gui_Draw_Circle(245, 60, 40, PAINT_SET, 1, 1);
  Gui_Draw_Circle(345, 60, 40, PAINT_SET, 0, 1);
  Gui_Draw_Line(5, 140, 385, 140, PAINT_SET, 1, 0);
  Gui_Draw_Line(5, 150, 385, 150, PAINT_SET, 1, 0);
  Gui_Draw_Point(15, 175, PAINT_SET, 1, 2);
  Gui_Draw_Point(20, 175, PAINT_SET, 1, 2);
  Gui_Draw_Point(25, 175, PAINT_SET, 1, 2);
  Gui_Draw_Str(30, 160, "KALDORIEN", &Font20, 0, PAINT_SET);
  EPD_Init_Part();
  EPD_Dis_Part(CANVAS_X, CANVAS_Y, canvasBuffer, CANVAS_HEIGHT, CANVAS_WIDTH);
  Canvas_Display_With_Red();
  EPD_DeepSleep();
  delay(2000);
  delay(2000);

  // G: final blank.
  EPD_Init();
  EPD_WhiteScreen_ALL_Fast(gImage_2);
  EPD_DeepSleep();
  delay(2000);

  // Idle for ever, sleeping rather than spinning.
  for (;;) delay(IDLE_SLEEP_MS);
}

// The panel's header brings only its own names into a program: a program
// may have a delay(), a Gpio_handle or an LG_ name of its own beside it.
#include <gtest/gtest.h>

#include <cstdint>

#include "epd75/panel.h"

// Each would clash with the board layer's fixed names (board/kd_lgpio.h:
// void delay(std::uint32_t), extern int& Gpio_handle) had the header pulled them in.
int delay(std::uint32_t ms) { return static_cast<int>(ms / 1000); }
// NOLINTBEGIN(readability-identifier-naming): the board layer's fixed names, on purpose
int Gpio_handle = 7;
constexpr int LG_SPI_Init = 3;
// NOLINTEND(readability-identifier-naming)

namespace {

TEST(PanelHeader, LeavesTheBoardLayersNamesToTheProgram) {
  EXPECT_EQ(delay(2000) + Gpio_handle + LG_SPI_Init, 12);
  const epd75::PanelConfig config;
  EXPECT_FALSE(config.border.has_value());
  EXPECT_EQ(config.wiring.busy_pin, EPD_BUSY_PIN);
}

}  // namespace

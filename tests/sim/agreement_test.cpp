// The driver's constants held against the virtual board's own. Each side
// names the controller's commands, bits and check codes from the datasheet
// on its own, and each has its own default wiring and times, so that a
// wrong value on one side shows here instead of passing on both.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "epd/7inch5_epd.h"
#include "epd/controller_bits.h"
#include "epd/timings.h"
#include "sim/commands.h"
#include "sim/registers.h"
#include "sim/sim.h"
#include "sim/timing.h"
#include "sim/wiring.h"

namespace {

// The emulator's command with this datasheet name, or nullptr.
const epd75::sim::Command* command_named(const std::string& abbrev) {
  for (int code = 0; code <= 0xFF; ++code) {
    const epd75::sim::Command* c = epd75::sim::find_command(static_cast<std::uint8_t>(code));
    if (c != nullptr && c->abbrev == abbrev) return c;
  }
  return nullptr;
}

TEST(Agreement, EachDriverCommandIsTheControllersCommandOfItsName) {
  struct Case {
    std::uint8_t driver;
    const char* datasheet;
  };
  const Case cases[] = {
      {EPD_CMD_PANEL_SETTING, "PSR"},       {EPD_CMD_POWER_SETTING, "PWR"},
      {EPD_CMD_POWER_OFF, "POF"},           {EPD_CMD_POWER_ON, "PON"},
      {EPD_CMD_BOOSTER_SOFT_START, "BTST"}, {EPD_CMD_DEEP_SLEEP, "DSLP"},
      {EPD_CMD_LOAD_PLANE_1, "DTM1"},       {EPD_CMD_REFRESH, "DRF"},
      {EPD_CMD_LOAD_PLANE_2, "DTM2"},       {EPD_CMD_DUAL_SPI, "DUSPI"},
      {EPD_CMD_VCOM_DATA_INTERVAL, "CDI"},  {EPD_CMD_TCON, "TCON"},
      {EPD_CMD_RESOLUTION, "TRES"},         {EPD_CMD_PARTIAL_WINDOW, "PTL"},
      {EPD_CMD_PARTIAL_IN, "PTIN"},         {EPD_CMD_PARTIAL_OUT, "PTOUT"},
      {EPD_CMD_CASCADE_SETTING, "CCSET"},   {EPD_CMD_FORCE_TEMPERATURE, "TSSET"},
  };
  for (const Case& c : cases) {
    const epd75::sim::Command* emulator = command_named(c.datasheet);
    ASSERT_NE(emulator, nullptr) << c.datasheet;
    EXPECT_EQ(static_cast<int>(c.driver), static_cast<int>(emulator->code)) << c.datasheet;
  }
  // The codes the emulator acts on, by its own names.
  const std::pair<std::uint8_t, epd75::sim::Code> acted_on[] = {
      {EPD_CMD_PANEL_SETTING, epd75::sim::kPsr},
      {EPD_CMD_POWER_OFF, epd75::sim::kPof},
      {EPD_CMD_POWER_ON, epd75::sim::kPon},
      {EPD_CMD_DEEP_SLEEP, epd75::sim::kDslp},
      {EPD_CMD_LOAD_PLANE_1, epd75::sim::kDtm1},
      {EPD_CMD_REFRESH, epd75::sim::kDrf},
      {EPD_CMD_LOAD_PLANE_2, epd75::sim::kDtm2},
      {EPD_CMD_DUAL_SPI, epd75::sim::kDuspi},
      {EPD_CMD_VCOM_DATA_INTERVAL, epd75::sim::kCdi},
      {EPD_CMD_RESOLUTION, epd75::sim::kTres},
      {EPD_CMD_PARTIAL_WINDOW, epd75::sim::kPtl},
      {EPD_CMD_PARTIAL_IN, epd75::sim::kPtin},
      {EPD_CMD_PARTIAL_OUT, epd75::sim::kPtout},
      {EPD_CMD_CASCADE_SETTING, epd75::sim::kCcset},
      {EPD_CMD_FORCE_TEMPERATURE, epd75::sim::kTsset},
  };
  for (const auto& [driver, emulator] : acted_on) EXPECT_EQ(static_cast<int>(driver), static_cast<int>(emulator));
}

TEST(Agreement, RegisterBitsAndCheckCodes) {
  namespace s = epd75::sim;
  struct Case {
    const char* name;
    unsigned driver, emulator;
  };
  const Case cases[] = {
      {"PSR REG", EPD_PSR_REG, s::psr::kReg},
      {"PSR KW/R", EPD_PSR_KW, s::psr::kKwR},
      {"PSR UD", EPD_PSR_UD, s::psr::kUd},
      {"PSR SHL", EPD_PSR_SHL, s::psr::kShl},
      {"PSR SHD_N", EPD_PSR_SHD_N, s::psr::kShdN},
      {"PSR RST_N", EPD_PSR_RST_N, s::psr::kRstN},
      {"CDI BDZ", EPD_CDI_BDZ, s::cdi::kBdz},
      {"CDI BDV shift", EPD_CDI_BDV_SHIFT, s::cdi::kBdvShift},
      {"CDI BDV mask", EPD_CDI_BDV_MASK, s::cdi::kBdvMask},
      {"CDI N2OCP", EPD_CDI_N2OCP, s::cdi::kN2ocp},
      {"CDI DDX[1]", EPD_CDI_DDX1, s::cdi::kDdx1},
      {"CDI DDX[0]", EPD_CDI_DDX0, s::cdi::kDdx0},
      {"CDI DDX", EPD_CDI_DDX_MASK, s::cdi::kDdxMask},
      {"CCSET TSFIX", EPD_CCSET_TSFIX, s::ccset::kTsfix},
      {"DUSPI MM_EN", EPD_DUSPI_MM_EN, s::duspi::kMmEn},
      {"DUSPI DUSPI_EN", EPD_DUSPI_EN, s::duspi::kDuspiEn},
      {"DSLP check code", EPD_DEEP_SLEEP_CHECK, s::kDslpCheck},
      {"AUTO power on, refresh, power off", EPD_AUTO_REFRESH, s::kAutoPonDrfPof},
      {"AUTO then deep sleep", EPD_AUTO_REFRESH_SLEEP, s::kAutoPonDrfPofDslp},
  };
  for (const Case& c : cases) EXPECT_EQ(c.driver, c.emulator) << c.name;
}

TEST(Agreement, TheDriversWiringIsTheBoardsFirstPanel) {
  EXPECT_EQ(EPD_SPI_DEVICE, epd75::sim::kFirstPanel.spi_device);
  EXPECT_EQ(EPD_SPI_CHANNEL, epd75::sim::kFirstPanel.spi_channel);
  EXPECT_EQ(EPD_RST_PIN, epd75::sim::kFirstPanel.reset);
  EXPECT_EQ(EPD_DC_PIN, epd75::sim::kFirstPanel.data_command);
  EXPECT_EQ(EPD_BUSY_PIN, epd75::sim::kFirstPanel.busy);
  EXPECT_LE(EPD_SPI_SPEED_HZ, epd75::sim::kMaxWriteClockHz) << "the controller takes writes at 10 MHz at most";
}

// Busy and refresh times. The driver's busy bound must outlast the board's
// longest busy period (the auto sequence with a full refresh).
TEST(Agreement, TheDriversBusyBoundOutlastsTheLongestBusyPeriod) {
  EXPECT_GT(EPD_BUSY_TIMEOUT_MS / 1000.0, epd75::sim::kLongestBusyTime);
}

// The busy times the driver expects (its progress reports and the pace of
// its sleeping wait) against the board's.
TEST(Agreement, TheDriversBusyTimesAreTheBoards) {
  using epd75::driver::BusyFor;
  struct Case {
    const char* name;
    BusyFor driver;
    double board_seconds;
  };
  const Case cases[] = {{"power on", BusyFor::power_on, epd75::sim::kPowerOnTime},
                        {"power off", BusyFor::power_off, epd75::sim::kPowerOffTime},
                        {"full refresh", BusyFor::full_refresh, epd75::sim::kFullRefreshTime},
                        {"fast refresh", BusyFor::fast_refresh, epd75::sim::kFastRefreshTime},
                        {"partial refresh", BusyFor::partial_refresh, epd75::sim::kPartialRefreshTime}};
  for (const Case& c : cases) EXPECT_EQ(epd75::driver::expected_busy_seconds(c.driver), c.board_seconds) << c.name;
  EXPECT_GE(EPD_RESET_HOLD_MS / 1000.0, epd75::sim::kMinResetPulse) << "the reset pulse the driver holds";
}

}  // namespace

// The controller's command codes and the bits of its configuration
// registers, as the driver sends them. (The virtual board keeps its own
// names for them, from the datasheet, and a test holds the two together.)
#pragma once

#include <cstdint>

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

// Panel setting (command 0x00), its one data byte.
inline constexpr std::uint8_t EPD_PSR_REG = 1u << 5;    // waveforms from registers instead of OTP
inline constexpr std::uint8_t EPD_PSR_KW = 1u << 4;     // black/white only (KW mode); 0: black/white/red
inline constexpr std::uint8_t EPD_PSR_UD = 1u << 3;     // gates scan up; 0: rows reversed
inline constexpr std::uint8_t EPD_PSR_SHL = 1u << 2;    // sources shift right; 0: columns reversed
inline constexpr std::uint8_t EPD_PSR_SHD_N = 1u << 1;  // booster on; 0: outputs float, nothing changes
inline constexpr std::uint8_t EPD_PSR_RST_N = 1u << 0;  // 0: soft reset of every register

// VCOM and data interval (command 0x50), its first data byte.
inline constexpr std::uint8_t EPD_CDI_BDZ = 1u << 7;  // border floating
inline constexpr unsigned EPD_CDI_BDV_SHIFT = 4;      // border data, bits 5-4
inline constexpr std::uint8_t EPD_CDI_BDV_MASK = 3u << EPD_CDI_BDV_SHIFT;
inline constexpr std::uint8_t EPD_CDI_N2OCP = 1u << 3;  // KW mode: NEW copied into OLD after a refresh
inline constexpr std::uint8_t EPD_CDI_DDX1 = 1u << 1;   // red sense (KWR), waveform pick (KW)
inline constexpr std::uint8_t EPD_CDI_DDX0 = 1u << 0;   // black/white sense
inline constexpr std::uint8_t EPD_CDI_DDX_MASK = EPD_CDI_DDX1 | EPD_CDI_DDX0;

// NOLINTNEXTLINE(readability-identifier-naming): named as the register field it builds
constexpr std::uint8_t EPD_CDI_BDV(unsigned value) {
  return static_cast<std::uint8_t>((value << EPD_CDI_BDV_SHIFT) & EPD_CDI_BDV_MASK);
}

// Cascade setting (command 0xE0): take the temperature from the force-temperature register.
inline constexpr std::uint8_t EPD_CCSET_TSFIX = 1u << 1;

// Dual SPI (command 0x15): both 0 on the panel's one data line.
inline constexpr std::uint8_t EPD_DUSPI_MM_EN = 1u << 5;
inline constexpr std::uint8_t EPD_DUSPI_EN = 1u << 4;

// Deep sleep (command 0x07) and auto sequence (command 0x17) check codes.
inline constexpr std::uint8_t EPD_DEEP_SLEEP_CHECK = 0xA5;
inline constexpr std::uint8_t EPD_AUTO_REFRESH = 0xA5;        // power on, refresh, power off
inline constexpr std::uint8_t EPD_AUTO_REFRESH_SLEEP = 0xA7;  // the same, then deep sleep

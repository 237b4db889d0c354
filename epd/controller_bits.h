// The bits of the controller's configuration registers, named once for the
// driver that sets them and the virtual board that reads them.
#pragma once

#include <cstdint>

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

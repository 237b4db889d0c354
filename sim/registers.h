// The controller's register bits and check codes, named as its datasheet
// names them (CONTROLLER.md). The emulator keeps these of its own, apart
// from the driver's names, so that a wrong bit on either side shows:
// tests/sim/agreement_test.cpp holds the two against each other.
#pragma once

#include <cstdint>

namespace epd75::sim {

// Panel setting (PSR, 0x00), its one data byte.
namespace psr {
inline constexpr std::uint8_t kReg = 1u << 5;   // REG: waveforms from registers; 0: from OTP
inline constexpr std::uint8_t kKwR = 1u << 4;   // KW/R: 1 black/white only (KW mode); 0 black/white/red
inline constexpr std::uint8_t kUd = 1u << 3;    // UD: 1 gates scan up; 0 down (rows reversed)
inline constexpr std::uint8_t kShl = 1u << 2;   // SHL: 1 sources shift right; 0 left (columns reversed)
inline constexpr std::uint8_t kShdN = 1u << 1;  // SHD_N: 1 booster on; 0 off, the outputs float
inline constexpr std::uint8_t kRstN = 1u << 0;  // RST_N: 0 soft reset; 1 no effect
inline constexpr std::uint8_t kDefault = 0x0F;
}  // namespace psr

// VCOM and data interval (CDI, 0x50), its first data byte.
namespace cdi {
inline constexpr std::uint8_t kBdz = 1u << 7;  // BDZ: border floating (Hi-Z)
inline constexpr unsigned kBdvShift = 4;       // BDV: border data, bits 5-4
inline constexpr std::uint8_t kBdvMask = 3u << kBdvShift;
inline constexpr std::uint8_t kN2ocp = 1u << 3;  // N2OCP: KW mode, NEW copied into OLD after a refresh
inline constexpr std::uint8_t kDdx1 = 1u << 1;   // DDX[1]: red sense (KWR), waveform pick (KW)
inline constexpr std::uint8_t kDdx0 = 1u << 0;   // DDX[0]: black/white sense
inline constexpr std::uint8_t kDdxMask = kDdx1 | kDdx0;
}  // namespace cdi

// Cascade setting (CCSET, 0xE0).
namespace ccset {
inline constexpr std::uint8_t kTsfix = 1u << 1;  // TSFIX: the temperature from TSSET (0xE5)
}  // namespace ccset

// Dual SPI (DUSPI, 0x15): both 0 on a single data line.
namespace duspi {
inline constexpr std::uint8_t kMmEn = 1u << 5;     // MM_EN
inline constexpr std::uint8_t kDuspiEn = 1u << 4;  // DUSPI_EN
}  // namespace duspi

// Partial window (PTL, 0x90), its ninth data byte.
namespace ptl {
// PT_SCAN: 1 gates scan inside and outside the window (default); 0 only inside.
inline constexpr std::uint8_t kPtScan = 1u << 0;
}  // namespace ptl

// Check codes: deep sleep (DSLP, 0x07) runs only with kDslpCheck; the auto
// sequence (AUTO, 0x17) with one of its two codes.
inline constexpr std::uint8_t kDslpCheck = 0xA5;
inline constexpr std::uint8_t kAutoPonDrfPof = 0xA5;      // power on, refresh, power off
inline constexpr std::uint8_t kAutoPonDrfPofDslp = 0xA7;  // the same, then deep sleep

}  // namespace epd75::sim

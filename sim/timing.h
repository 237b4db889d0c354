// The controller's times as the board models them: how long it keeps its
// busy line low per operation, and the times its checks use (the reset
// pulse, the power left on, the serial clock). docs/virtual-board.md gives
// the source of each figure; the driver keeps figures of its own
// (tests/sim/agreement_test.cpp compares them).
#pragma once

namespace epd75::sim {

inline constexpr double kPowerOnTime = 0.133;          // power on (0x04), until the voltages are ready
inline constexpr double kPowerOffTime = 0.025;         // power off (0x02)
inline constexpr double kFullRefreshTime = 17.1;       // three-colour waveform, whole screen
inline constexpr double kBlackWhiteRefreshTime = 4.0;  // black/white mode, whole screen
inline constexpr double kFastRefreshTime = 6.0;        // three-colour mode under a forced temperature
inline constexpr double kPartialRefreshTime = 1.5;     // partial mode, either colour mode
// The longest one busy period lasts: the auto sequence with a full refresh.
inline constexpr double kLongestBusyTime = kPowerOnTime + kFullRefreshTime + kPowerOffTime;

// The care of the panel (its data sheet): at least this long from one refresh
// to the next, and a refresh at least this often.
inline constexpr double kMinRefreshInterval = 180.0;
inline constexpr double kMaxTimeWithoutRefresh = 24 * 3600.0;

inline constexpr double kMaxIdlePowerOn = 60.0;      // power on longer than this without a refresh wears the panel
inline constexpr double kMinResetPulse = 10e-6;      // a shorter low pulse on reset does not reset the controller
inline constexpr int kMaxWriteClockHz = 10'000'000;  // writes need a serial clock cycle of at least 100 ns

}  // namespace epd75::sim

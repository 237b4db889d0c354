// What stands behind the stand-in lgpio: a table of the calls it forwards,
// installed by a board that answers them (the virtual board installs its
// own at start). Where none is installed, each call fails as lgpio does on
// a machine without the device: an open with its "can not open" code, a
// call on a handle with LG_BAD_HANDLE; sleeps and timestamps are the
// system clock's, as lgpio's own.
#pragma once

#include <lgpio.h>

#include <cstdint>

namespace epd75::lgpio {

struct Backend {
  int (*gpiochip_open)(int gpioDev);
  int (*gpiochip_close)(int handle);
  int (*claim_input)(int handle, int lFlags, int gpio);
  int (*claim_output)(int handle, int lFlags, int gpio, int level);
  int (*gpio_free)(int handle, int gpio);
  int (*gpio_read)(int handle, int gpio);
  int (*gpio_write)(int handle, int gpio, int level);
  int (*tx_pwm)(int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int pwmOffset, int pwmCycles);
  int (*spi_open)(int spiDev, int spiChan, int spiBaud, int spiFlags);
  int (*spi_close)(int handle);
  int (*spi_read)(int handle, char* rxBuf, int count);
  int (*spi_write)(int handle, const char* txBuf, int count);
  int (*serial_open)(const char* serDev, int serBaud, int serFlags);
  int (*serial_write_byte)(int handle, int byteVal);
  int (*serial_read_byte)(int handle);
  int (*serial_write)(int handle, const char* txBuf, int count);
  int (*serial_read)(int handle, char* rxBuf, int count);
  int (*i2c_open)(int i2cDev, int i2cAddr, int i2cFlags);
  void (*sleep)(double seconds);
  std::uint64_t (*timestamp_ns)();
  std::int64_t (*wall_ns)();  // the board's wall clock, ns since 1970 (epdSimWallTimestamp)
  // Alerts on an input line's edges; none installed: LG_BAD_HANDLE.
  int (*claim_alert)(int handle, int lFlags, int eFlags, int gpio, int nfyHandle);
  int (*set_debounce)(int handle, int gpio, int debounce_us);
  int (*set_alerts_func)(int handle, int gpio, lgGpioAlertsFunc_t cbf, void* userdata);
};

// Makes `backend` (which must outlive its use; nullptr: none) answer the
// stand-in's calls from now on. Returns true, so that a board can install
// itself in a constant's initialiser.
bool install(const Backend* backend);
// The backend installed, or nullptr.
const Backend* installed();

}  // namespace epd75::lgpio

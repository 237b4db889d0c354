// The virtual board behind the stand-in lgpio: each call is one call on the
// board of this process, which configures itself from the environment on
// the first. Installed at start in every program linked with the virtual
// board (its link options take this file in: sim/CMakeLists.txt).
#include "lgpio/backend.h"
#include "sim/lifetime.h"

namespace {

using epd75::sim::BoardCall;

constexpr epd75::lgpio::Backend kBoard{
    [](int gpioDev) { return BoardCall()->gpiochip_open(gpioDev); },
    [](int handle) { return BoardCall()->gpiochip_close(handle); },
    [](int handle, int lFlags, int gpio) { return BoardCall()->claim_input(handle, lFlags, gpio); },
    [](int handle, int lFlags, int gpio, int level) { return BoardCall()->claim_output(handle, lFlags, gpio, level); },
    [](int handle, int gpio) { return BoardCall()->gpio_free(handle, gpio); },
    [](int handle, int gpio) { return BoardCall()->gpio_read(handle, gpio); },
    [](int handle, int gpio, int level) { return BoardCall()->gpio_write(handle, gpio, level); },
    [](int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int pwmOffset, int pwmCycles) {
      return BoardCall()->tx_pwm(handle, gpio, pwmFrequency, pwmDutyCycle, pwmOffset, pwmCycles);
    },
    [](int spiDev, int spiChan, int spiBaud, int spiFlags) {
      return BoardCall()->spi_open(spiDev, spiChan, spiBaud, spiFlags);
    },
    [](int handle) { return BoardCall()->spi_close(handle); },
    [](int handle, char* rxBuf, int count) { return BoardCall()->spi_read(handle, rxBuf, count); },
    [](int handle, const char* txBuf, int count) { return BoardCall()->spi_write(handle, txBuf, count); },
    [](const char* serDev, int serBaud, int serFlags) { return BoardCall()->serial_open(serDev, serBaud, serFlags); },
    [](int handle, int byteVal) { return BoardCall()->serial_write_byte(handle, byteVal); },
    [](int handle) { return BoardCall()->serial_read_byte(handle); },
    [](int handle, const char* txBuf, int count) { return BoardCall()->serial_write(handle, txBuf, count); },
    [](int handle, char* rxBuf, int count) { return BoardCall()->serial_read(handle, rxBuf, count); },
    [](int i2cDev, int i2cAddr, int i2cFlags) { return BoardCall()->i2c_open(i2cDev, i2cAddr, i2cFlags); },
    [](double seconds) { epd75::sim::sleep_on_board(seconds); },
    [] { return BoardCall()->timestamp_ns(); },
    [] { return BoardCall()->wall_ns(); },
    [](int handle, int lFlags, int eFlags, int gpio, int nfyHandle) {
      return BoardCall()->claim_alert(handle, lFlags, eFlags, gpio, nfyHandle);
    },
    [](int handle, int gpio, int debounce_us) { return BoardCall()->set_debounce(handle, gpio, debounce_us); },
    [](int handle, int gpio, lgGpioAlertsFunc_t cbf, void* userdata) {
      return BoardCall()->set_alerts_func(handle, gpio, cbf, userdata);
    },
};

}  // namespace

// The name the virtual board's link option asks for (-u), so that the
// linker takes this file from the archive and the board is installed
// before main().
extern "C" const bool epd_sim_lgpio_backend = epd75::lgpio::install(&kBoard);

// lgpio's functions on the virtual board: each is one call on the board of
// this process, which configures itself from the environment on the first call.
#include <lgpio.h>

#include "sim/lifetime.h"

using epd_sim::BoardCall;

extern "C" {

// The BoardCall is a temporary that lives to the end of the return expression, so the board's
// method has finished before it is destroyed. The other one-line calls below rely on the same
// lifetime.
int lgGpiochipOpen(int gpioDev) { return BoardCall()->gpiochip_open(gpioDev); }

int lgGpiochipClose(int handle) { return BoardCall()->gpiochip_close(handle); }

int lgGpioClaimInput(int handle, int lFlags, int gpio) { return BoardCall()->claim_input(handle, lFlags, gpio); }

int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level) {
  return BoardCall()->claim_output(handle, lFlags, gpio, level);
}

int lgGpioFree(int handle, int gpio) { return BoardCall()->gpio_free(handle, gpio); }

int lgGpioRead(int handle, int gpio) { return BoardCall()->gpio_read(handle, gpio); }

int lgGpioWrite(int handle, int gpio, int level) { return BoardCall()->gpio_write(handle, gpio, level); }

int lgTxPwm(int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int pwmOffset, int pwmCycles) {
  return BoardCall()->tx_pwm(handle, gpio, pwmFrequency, pwmDutyCycle, pwmOffset, pwmCycles);
}

// The board's result goes back unchanged, so a program sees the board's own handles and error
// codes.
int lgSpiOpen(int spiDev, int spiChan, int spiBaud, int spiFlags) {
  return BoardCall()->spi_open(spiDev, spiChan, spiBaud, spiFlags);
}

int lgSpiClose(int handle) { return BoardCall()->spi_close(handle); }

// Pointer and count go through unchecked here; the buffer stays the caller's.
int lgSpiRead(int handle, char* rxBuf, int count) { return BoardCall()->spi_read(handle, rxBuf, count); }

int lgSpiWrite(int handle, const char* txBuf, int count) { return BoardCall()->spi_write(handle, txBuf, count); }

int lgSerialOpen(const char* serDev, int serBaud, int serFlags) {
  return BoardCall()->serial_open(serDev, serBaud, serFlags);
}

int lgSerialWriteByte(int handle, int byteVal) { return BoardCall()->serial_write_byte(handle, byteVal); }

// The int has room for a byte from 0 to 255 as well as a negative error code, so callers must test
// the sign before narrowing it to char.
int lgSerialReadByte(int handle) { return BoardCall()->serial_read_byte(handle); }

int lgSerialWrite(int handle, const char* txBuf, int count) { return BoardCall()->serial_write(handle, txBuf, count); }

int lgSerialRead(int handle, char* rxBuf, int count) { return BoardCall()->serial_read(handle, rxBuf, count); }

int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags) { return BoardCall()->i2c_open(i2cDev, i2cAddr, i2cFlags); }

// No BoardCall is made here: it would live until sleep_on_board returned, and so through the whole
// wait.
void lguSleep(double sleepSecs) { epd_sim::sleep_on_board(sleepSecs); }

uint64_t lguTimestamp(void) { return BoardCall()->timestamp_ns(); }

// Signed, while lguTimestamp is unsigned: in a difference of the two, this value would be
// converted to uint64_t and a negative result would wrap.
int64_t epdSimWallTimestamp(void) { return BoardCall()->wall_ns(); }

// lgpio's own text for each error code the stand-in gives; no board call.
const char* lguErrorText(int error) {
  // The texts are string literals, so the pointer stays valid and must not be freed or written to.
  // A new error code from the board needs its own case here, or it shows as the default text.
  switch (error) {
    case LG_OKAY: return "No error";
    case LG_BAD_HANDLE: return "unknown handle";
    case LG_I2C_OPEN_FAILED: return "can not open I2C device";
    case LG_SERIAL_OPEN_FAILED: return "can not open serial device";
    case LG_SPI_OPEN_FAILED: return "can not open SPI device";
    case LG_BAD_I2C_ADDR: return "bad I2C address";
    case LG_BAD_SERIAL_PARAM: return "bad serial parameter";
    case LG_BAD_SPI_COUNT: return "bad SPI count";
    case LG_SERIAL_READ_NO_DATA: return "ser read no data available";
    case LG_BAD_POINTER: return "bad (NULL) pointer";
    case LG_BAD_GPIO_NUMBER: return "bad GPIO number";
    case LG_CANNOT_OPEN_CHIP: return "can not open gpiochip";
    case LG_GPIO_BUSY: return "GPIO busy";
    case LG_GPIO_NOT_ALLOCATED: return "GPIO not allocated";
    // Also reached by positive numbers, such as a handle passed by mistake, since lgpio's error
    // codes are negative and LG_OKAY is 0.
    default: return "unknown error";
  }
}

}  // extern "C"

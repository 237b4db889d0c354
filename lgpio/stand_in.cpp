// lgpio's functions as the stand-in gives them: each forwards to the
// backend installed (lgpio/backend.h), or fails with lgpio's own code where
// there is none.
#include <lgpio.h>
#include <time.h>

#include <atomic>

#include "lgpio/backend.h"

namespace epd75::lgpio {
namespace {

// A borrowed pointer: nothing here copies or frees the table. The atomic is constant-initialised,
// so a board that installs itself from another file's static initialiser cannot have its table
// overwritten by a later start-up of this variable.
std::atomic<const Backend*> current{nullptr};

// The backend's answer to a call, or `otherwise` without a backend.
template <typename Call>
auto answer(Call call, int otherwise) {
  // Loaded once, so that the null test and the call use the same table even if another thread
  // installs one in between. The acquire pairs with the release in install: whatever was written
  // to the table before it was installed is visible here.
  const Backend* backend = current.load(std::memory_order_acquire);
  // Only the null of the whole table is handled here. An entry is called as it stands, so a
  // backend has to fill each one apart from the three for alerts, whose callers below test the
  // entry first.
  return backend != nullptr ? call(*backend) : otherwise;
}

}  // namespace

bool install(const Backend* backend) {
  // Calls already under way are not waited for: one that loaded the earlier pointer finishes on
  // the earlier table, which therefore has to stay alive after it is replaced.
  current.store(backend, std::memory_order_release);
  return true;
}

const Backend* installed() { return current.load(std::memory_order_acquire); }

}  // namespace epd75::lgpio

using epd75::lgpio::answer;
using epd75::lgpio::Backend;

extern "C" {

int lgGpiochipOpen(int gpioDev) {
  // The lambda may capture the arguments by reference because answer runs it before it returns.
  // There is no handle yet to call bad, so the fallback is the code for an open that failed.
  return answer([&](const Backend& b) { return b.gpiochip_open(gpioDev); }, LG_CANNOT_OPEN_CHIP);
}

int lgGpiochipClose(int handle) {
  return answer([&](const Backend& b) { return b.gpiochip_close(handle); }, LG_BAD_HANDLE);
}

int lgGpioClaimInput(int handle, int lFlags, int gpio) {
  return answer([&](const Backend& b) { return b.claim_input(handle, lFlags, gpio); }, LG_BAD_HANDLE);
}

int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level) {
  return answer([&](const Backend& b) { return b.claim_output(handle, lFlags, gpio, level); }, LG_BAD_HANDLE);
}

int lgGpioFree(int handle, int gpio) {
  return answer([&](const Backend& b) { return b.gpio_free(handle, gpio); }, LG_BAD_HANDLE);
}

int lgGpioRead(int handle, int gpio) {
  return answer([&](const Backend& b) { return b.gpio_read(handle, gpio); }, LG_BAD_HANDLE);
}

int lgGpioWrite(int handle, int gpio, int level) {
  return answer([&](const Backend& b) { return b.gpio_write(handle, gpio, level); }, LG_BAD_HANDLE);
}

int lgGpioClaimAlert(int handle, int lFlags, int eFlags, int gpio, int nfyHandle) {
  return answer(
      [&](const Backend& b) {
        // The alert entries may be null in a table that is otherwise filled. The caller then gets
        // the same LG_BAD_HANDLE (-5) as without a backend and cannot tell the two cases apart.
        return b.claim_alert ? b.claim_alert(handle, lFlags, eFlags, gpio, nfyHandle) : LG_BAD_HANDLE;
      },
      LG_BAD_HANDLE);
}

int lgGpioSetDebounce(int handle, int gpio, int debounce_us) {
  return answer(
      [&](const Backend& b) { return b.set_debounce ? b.set_debounce(handle, gpio, debounce_us) : LG_BAD_HANDLE; },
      LG_BAD_HANDLE);
}

int lgGpioSetAlertsFunc(int handle, int gpio, lgGpioAlertsFunc_t cbf, void* userdata) {
  return answer(
      [&](const Backend& b) {
        // The callback and its userdata are handed on untouched and nothing is kept here, so how
        // long they must stay valid is between the caller and the backend.
        return b.set_alerts_func ? b.set_alerts_func(handle, gpio, cbf, userdata) : LG_BAD_HANDLE;
      },
      LG_BAD_HANDLE);
}

int lgTxPwm(int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int pwmOffset, int pwmCycles) {
  return answer(
      [&](const Backend& b) { return b.tx_pwm(handle, gpio, pwmFrequency, pwmDutyCycle, pwmOffset, pwmCycles); },
      LG_BAD_HANDLE);
}

int lgSpiOpen(int spiDev, int spiChan, int spiBaud, int spiFlags) {
  // Each kind of open has its own fallback: -28 here, -27 for serial and -26 for I2C.
  return answer([&](const Backend& b) { return b.spi_open(spiDev, spiChan, spiBaud, spiFlags); }, LG_SPI_OPEN_FAILED);
}

int lgSpiClose(int handle) {
  return answer([&](const Backend& b) { return b.spi_close(handle); }, LG_BAD_HANDLE);
}

int lgSpiRead(int handle, char* rxBuf, int count) {
  return answer([&](const Backend& b) { return b.spi_read(handle, rxBuf, count); }, LG_BAD_HANDLE);
}

int lgSpiWrite(int handle, const char* txBuf, int count) {
  return answer([&](const Backend& b) { return b.spi_write(handle, txBuf, count); }, LG_BAD_HANDLE);
}

int lgSerialOpen(const char* serDev, int serBaud, int serFlags) {
  return answer([&](const Backend& b) { return b.serial_open(serDev, serBaud, serFlags); }, LG_SERIAL_OPEN_FAILED);
}

int lgSerialWriteByte(int handle, int byteVal) {
  return answer([&](const Backend& b) { return b.serial_write_byte(handle, byteVal); }, LG_BAD_HANDLE);
}

int lgSerialReadByte(int handle) {
  return answer([&](const Backend& b) { return b.serial_read_byte(handle); }, LG_BAD_HANDLE);
}

int lgSerialWrite(int handle, const char* txBuf, int count) {
  return answer([&](const Backend& b) { return b.serial_write(handle, txBuf, count); }, LG_BAD_HANDLE);
}

int lgSerialRead(int handle, char* rxBuf, int count) {
  return answer([&](const Backend& b) { return b.serial_read(handle, rxBuf, count); }, LG_BAD_HANDLE);
}

int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags) {
  return answer([&](const Backend& b) { return b.i2c_open(i2cDev, i2cAddr, i2cFlags); }, LG_I2C_OPEN_FAILED);
}

void lguSleep(double sleepSecs) {
  // With a backend the duration goes on unchecked, zero, negative and NaN included; the tests
  // below are for the system clock alone.
  if (const Backend* backend = epd75::lgpio::installed(); backend != nullptr) {
    backend->sleep(sleepSecs);
    return;
  }
  // Written as a negation so that NaN returns too, as zero and negative times do. A NaN let
  // through would reach the cast to time_t, which is undefined for it.
  if (!(sleepSecs > 0.0)) return;
  timespec ts{};
  // The cast cuts off the fraction, which then becomes the nanoseconds: 1.25 gives tv_sec 1 and
  // tv_nsec 250000000.
  ts.tv_sec = static_cast<time_t>(sleepSecs);
  ts.tv_nsec = static_cast<long>((sleepSecs - static_cast<double>(ts.tv_sec)) * 1e9);
  // Flags 0 make the sleep relative. When a signal interrupts it, the time left is written back
  // into ts, so the next round sleeps only the remainder and not the whole time again.
  while (clock_nanosleep(CLOCK_REALTIME, 0, &ts, &ts) != 0) {
  }
}

uint64_t lguTimestamp(void) {
  if (const Backend* backend = epd75::lgpio::installed(); backend != nullptr) return backend->timestamp_ns();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Both parts are widened to 64 bits before the arithmetic, as the product would overflow a
  // 32-bit time_t. 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t epdSimWallTimestamp(void) {
  // With a backend this and lguTimestamp ask different entries and may differ; without one both
  // read CLOCK_REALTIME.
  if (const Backend* backend = epd75::lgpio::installed(); backend != nullptr) return backend->wall_ns();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// lgpio's own text for each error code the stand-in gives; no backend call.
const char* lguErrorText(int error) {
  // The texts are string literals: they last for the whole run and the caller must not free them.
  // A code not listed gets a text as well, never nullptr.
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
    default: return "unknown error";
  }
}

}  // extern "C"

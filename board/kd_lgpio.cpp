#include "board/kd_lgpio.h"

#include <lgpio.h>

#include <cstdio>

int Gpio_handle = 0;
int SPI_handle = 0;
int UART_handle = 0;
int I2C_handle = 0;

namespace {

constexpr int kPi5GpioChip = 4;
constexpr int kPiGpioChip = 0;
constexpr int kModeInput = 0;
constexpr int kModeOutput = 1;
constexpr int kI2cBus = 1;

// True when some line of /proc/cpuinfo names a Raspberry Pi 5. Returns false
// through `started` when the shell pipeline can't be started.
bool board_is_pi5(bool& started) {
  // A fixed command line: nothing from outside reaches the shell.
  FILE* pipe = popen("cat /proc/cpuinfo | grep 'Pi 5'", "r");  // NOLINT(cert-env33-c)
  started = pipe != nullptr;
  if (pipe == nullptr) return false;
  char text[4];
  const bool matched = fgets(text, sizeof text, pipe) != nullptr;
  pclose(pipe);
  return matched;
}

}  // namespace

void delay(std::uint32_t xms) { lguSleep(static_cast<double>(xms) / 1000.0); }

int Lgpio_open_gpiochip(const char** message) {
  const auto said = [message](const char* text, int result) {
    if (message != nullptr) *message = text;
    return result;
  };
  bool started = false;
  const bool pi5 = board_is_pi5(started);
  if (!started) return said("The Raspberry PI model is not determine!", -1);
  if (pi5) {
    Gpio_handle = lgGpiochipOpen(kPi5GpioChip);
    if (Gpio_handle < 0) return said("gpiochip4 open failed", -1);
    return said("open pi 5 gpiochip", 0);
  }
  Gpio_handle = lgGpiochipOpen(kPiGpioChip);
  if (Gpio_handle < 0) return said("gpiochip0 open failed", -1);
  return said("open pi gpiochip", 0);
}

int Lgpio_export(void) {
  const char* message = "";
  const int result = Lgpio_open_gpiochip(&message);
  puts(message);
  return result;
}

int Lgpio_claim_pin(int pin, int mode) {
  if (mode == kModeOutput) return lgGpioClaimOutput(Gpio_handle, 0, pin, 0);
  if (mode == kModeInput) return lgGpioClaimInput(Gpio_handle, LG_SET_PULL_UP, pin);
  return 0;
}

int Lgpio_free_pin(int pin) { return lgGpioFree(Gpio_handle, pin); }

int Lgpio_close_gpiochip(void) {
  const int result = lgGpiochipClose(Gpio_handle);
  Gpio_handle = -1;
  return result;
}

int Lgpio_set_pinmode(int pin, int mode) {
  Lgpio_claim_pin(pin, mode);
  return 0;
}

std::uint8_t Lgpio_read_pin(int pin) { return static_cast<std::uint8_t>(lgGpioRead(Gpio_handle, pin)); }

void Lgpio_write_pin(int pin, int level) { lgGpioWrite(Gpio_handle, pin, level); }

int LG_SPI_Open(int spiDev, int spiChan, int spiBaud) {
  SPI_handle = lgSpiOpen(spiDev, spiChan, spiBaud, 0);
  return SPI_handle;
}

int LG_SPI_Close(void) {
  const int result = lgSpiClose(SPI_handle);
  SPI_handle = -1;
  return result;
}

int LG_SPI_Init(int spiDev, int spiChan, int spiBaud) {
  if (LG_SPI_Open(spiDev, spiChan, spiBaud) >= 0) return 0;
  std::printf("spidev%d.%d open failed: %s (lgpio error %d)\n", spiDev, spiChan, Lgpio_error_text(SPI_handle),
              SPI_handle);
  return -1;
}

const char* Lgpio_error_text(int error) { return lguErrorText(error); }

void LG_SPI_writebyte(std::uint8_t value) {
  const char buffer[1] = {static_cast<char>(value)};
  lgSpiWrite(SPI_handle, buffer, 1);
}

std::uint64_t Lgpio_time_ns(void) { return lguTimestamp(); }

void LG_UART_Init(const char* serDev, int serBaud) { UART_handle = lgSerialOpen(serDev, serBaud, 0); }

void LG_UART_writebyte(std::uint8_t value) { lgSerialWriteByte(UART_handle, value); }

int LG_UART_readbyte(void) { return lgSerialReadByte(UART_handle); }

void LG_UART_writebytes(const std::uint8_t* data, int count) {
  lgSerialWrite(UART_handle, reinterpret_cast<const char*>(data), count);
}

void LG_UART_readbytes(std::uint8_t* data, int count) {
  lgSerialRead(UART_handle, reinterpret_cast<char*>(data), count);
}

void LG_I2C_Init(std::uint8_t i2cAddr) { I2C_handle = lgI2cOpen(kI2cBus, i2cAddr, 0); }

// A failed read leaves the buffer as it was set up: the result is then 0.
std::uint8_t LG_SPI_readbyte(void) {
  char buffer[1] = {0};
  lgSpiRead(SPI_handle, buffer, 1);
  return static_cast<std::uint8_t>(buffer[0]);
}

void LG_SPI_write_bytes(const std::uint8_t* data, int count) {
  lgSpiWrite(SPI_handle, reinterpret_cast<const char*>(data), count);
}

void LG_PWM(int pin, float pwmFrequency, float pwmDutyCycle) {
  lgTxPwm(Gpio_handle, pin, pwmFrequency, pwmDutyCycle, 0, 0);
}

#include "board/kd_lgpio.h"

#include <lgpio.h>

#include <cstdio>

namespace epd_board {
namespace {

constexpr int kPi5GpioChip = 4;
constexpr int kPiGpioChip = 0;
constexpr int kI2cBus = 1;
constexpr int kClosed = -1;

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

const char* as_chars(const std::uint8_t* data) { return reinterpret_cast<const char*>(data); }
char* as_chars(std::uint8_t* data) { return reinterpret_cast<char*>(data); }

}  // namespace

constinit Board shared_board;

int Board::open_gpiochip(const char** message) {
  const auto said = [message](const char* text, int result) {
    if (message != nullptr) *message = text;
    return result;
  };
  bool started = false;
  const bool pi5 = board_is_pi5(started);
  if (!started) return said("The Raspberry PI model is not determine!", -1);
  if (pi5) {
    handles.gpio = lgGpiochipOpen(kPi5GpioChip);
    if (handles.gpio < 0) return said("gpiochip4 open failed", -1);
    return said("open pi 5 gpiochip", 0);
  }
  handles.gpio = lgGpiochipOpen(kPiGpioChip);
  if (handles.gpio < 0) return said("gpiochip0 open failed", -1);
  return said("open pi gpiochip", 0);
}

int Board::claim(int pin, int mode) const {
  if (mode == kModeOutput) return lgGpioClaimOutput(handles.gpio, 0, pin, 0);
  if (mode == kModeInput) return lgGpioClaimInput(handles.gpio, LG_SET_PULL_UP, pin);
  return 0;
}

int Board::free(int pin) const { return lgGpioFree(handles.gpio, pin); }

int Board::close_gpiochip() {
  const int result = lgGpiochipClose(handles.gpio);
  handles.gpio = kClosed;
  return result;
}

std::uint8_t Board::read(int pin) const { return static_cast<std::uint8_t>(lgGpioRead(handles.gpio, pin)); }

int Board::write(int pin, int level) const { return lgGpioWrite(handles.gpio, pin, level); }

int Board::pwm(int pin, float frequency, float dutyCycle) const {
  return lgTxPwm(handles.gpio, pin, frequency, dutyCycle, 0, 0);
}

int Board::spi_open(int device, int channel, int baud) {
  handles.spi = lgSpiOpen(device, channel, baud, 0);
  return handles.spi;
}

int Board::spi_close() {
  const int result = lgSpiClose(handles.spi);
  handles.spi = kClosed;
  return result;
}

int Board::spi_write(const std::uint8_t* data, int count) const {
  return lgSpiWrite(handles.spi, as_chars(data), count);
}

// A failed read leaves the buffer as it was set up: the result is then 0.
std::uint8_t Board::spi_read_byte() const {
  char buffer[1] = {0};
  lgSpiRead(handles.spi, buffer, 1);
  return static_cast<std::uint8_t>(buffer[0]);
}

int Board::uart_open(const char* path, int baud) {
  handles.uart = lgSerialOpen(path, baud, 0);
  return handles.uart;
}

int Board::uart_write_byte(std::uint8_t value) const { return lgSerialWriteByte(handles.uart, value); }

int Board::uart_read_byte() const { return lgSerialReadByte(handles.uart); }

int Board::uart_write(const std::uint8_t* data, int count) const {
  return lgSerialWrite(handles.uart, as_chars(data), count);
}

int Board::uart_read(std::uint8_t* data, int count) const { return lgSerialRead(handles.uart, as_chars(data), count); }

int Board::i2c_open(std::uint8_t address) {
  handles.i2c = lgI2cOpen(kI2cBus, address, 0);
  return handles.i2c;
}

const char* error_text(int error) { return lguErrorText(error); }

}  // namespace epd_board

using epd_board::shared_board;

int& Gpio_handle = shared_board.handles.gpio;
int& SPI_handle = shared_board.handles.spi;
int& UART_handle = shared_board.handles.uart;
int& I2C_handle = shared_board.handles.i2c;

void delay(std::uint32_t xms) { lguSleep(static_cast<double>(xms) / 1000.0); }

int Lgpio_export(void) {
  const char* message = "";
  const int result = shared_board.open_gpiochip(&message);
  puts(message);
  return result;
}

int Lgpio_set_pinmode(int pin, int mode) {
  shared_board.claim(pin, mode);
  return 0;
}

std::uint8_t Lgpio_read_pin(int pin) { return shared_board.read(pin); }

void Lgpio_write_pin(int pin, int level) { shared_board.write(pin, level); }

int LG_SPI_Init(int spiDev, int spiChan, int spiBaud) {
  if (shared_board.spi_open(spiDev, spiChan, spiBaud) >= 0) return 0;
  std::printf("spidev%d.%d open failed: %s (lgpio error %d)\n", spiDev, spiChan, Lgpio_error_text(SPI_handle),
              SPI_handle);
  return -1;
}

const char* Lgpio_error_text(int error) { return epd_board::error_text(error); }

void LG_SPI_writebyte(std::uint8_t value) { shared_board.spi_write(&value, 1); }

std::uint64_t Lgpio_time_ns(void) { return lguTimestamp(); }

void LG_UART_Init(const char* serDev, int serBaud) { shared_board.uart_open(serDev, serBaud); }

void LG_UART_writebyte(std::uint8_t value) { shared_board.uart_write_byte(value); }

int LG_UART_readbyte(void) { return shared_board.uart_read_byte(); }

void LG_UART_writebytes(const std::uint8_t* data, int count) { shared_board.uart_write(data, count); }

void LG_UART_readbytes(std::uint8_t* data, int count) { shared_board.uart_read(data, count); }

void LG_I2C_Init(std::uint8_t i2cAddr) { shared_board.i2c_open(i2cAddr); }

std::uint8_t LG_SPI_readbyte(void) { return shared_board.spi_read_byte(); }

void LG_SPI_write_bytes(const std::uint8_t* data, int count) { shared_board.spi_write(data, count); }

void LG_PWM(int pin, float pwmFrequency, float pwmDutyCycle) { shared_board.pwm(pin, pwmFrequency, pwmDutyCycle); }

// Board access layer: the only place the system touches the Raspberry Pi.
// Thin functions over lgpio for the GPIO chip, lines, SPI, serial, I2C, PWM,
// and the board's clock. Lines are numbered as the opened GPIO chip numbers them.
//
// A Board holds the lgpio handles of one user of the board (a panel, say),
// so that several can work side by side; the functions with the layer's
// fixed names (Lgpio_*, LG_*) work on one shared Board, whose handles are
// Gpio_handle, SPI_handle, UART_handle and I2C_handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace epd75::board {

// Pin modes of claim() and Lgpio_set_pinmode.
inline constexpr int kModeInput = 0;   // pulled up
inline constexpr int kModeOutput = 1;  // starting low

// lgpio handles, or lgpio's negative error code after a failed open. They
// start at 0; a handle closed below reads -1.
struct Handles {
  int gpio = 0;
  int spi = 0;
  int uart = 0;
  int i2c = 0;
};

// Told of a watched line's edges (Board::watch), on a thread of lgpio's own.
class EdgeListener {
 public:
  virtual void edge(int pin, int level) = 0;  // the level the line went to, 0 or 1

 protected:
  ~EdgeListener() = default;
};

class Board {
 public:
  Handles handles;
  // The C library's errno after the last open or claim that failed (0 where
  // lgpio failed before reaching the kernel): what to tell the user hangs on it.
  int error_number = 0;

  // Board detection and the GPIO chip open: on a board whose /proc/cpuinfo
  // names a Raspberry Pi 5, the chip its kernel labels "pinctrl-rp1" (chip
  // 4 on older kernels, 0 on newer ones; 4 when no label can be read),
  // chip 0 elsewhere. Returns 0 when a chip is open, -1 otherwise;
  // `message` (when given) receives the line that says which ("open pi
  // gpiochip", "gpiochip0 open failed", ...); `chip` the chip tried.
  int open_gpiochip(const char** message = nullptr);
  int chip = -1;
  // Claims a line: kModeOutput starting low, kModeInput with the pull-up;
  // any other mode claims nothing. lgpio's result (0, or a negative error code).
  int claim(int pin, int mode);
  int free(int pin) const;
  // Claims an input line with the pull-up for lgpio's alerts on both edges,
  // each told once the line has kept its level for `debounce_us`; no
  // polling: lgpio's thread reads the kernel's line events. `listener` must
  // stay until the line is freed. lgpio's result.
  int watch(int pin, int debounce_us, EdgeListener& listener);
  int close_gpiochip();

  // The low 8 bits of what lgpio's read gives: the level, or an error code.
  std::uint8_t read(int pin) const;
  int write(int pin, int level) const;
  int pwm(int pin, float frequency, float dutyCycle) const;

  // The SPI device, mode 0. Each returns lgpio's result.
  int spi_open(int device, int channel, int baud);
  // The most bytes one SPI write may carry: the SPI driver's buffer
  // (/sys/module/spidev/parameters/bufsiz), or 4,096 where it cannot be read.
  std::size_t spi_max_write() const;
  int spi_close();
  int spi_write(const std::uint8_t* data, int count) const;
  // One byte received; 0 when the read fails.
  std::uint8_t spi_read_byte() const;

  // Serial port and I2C device; results as lgpio gives them.
  int uart_open(const char* path, int baud);
  int uart_write_byte(std::uint8_t value) const;
  int uart_read_byte() const;
  int uart_write(const std::uint8_t* data, int count) const;
  int uart_read(std::uint8_t* data, int count) const;
  int i2c_open(std::uint8_t address);

  // The board's clock, for intervals and bounds: nanoseconds that only ever
  // go forward, whatever is done to the wall clock (an NTP step, a manual
  // setting); only differences mean anything. On a Pi CLOCK_BOOTTIME (which
  // also counts the time the system was suspended: the panel rests then
  // too); on the virtual board its own clock.
  std::uint64_t now_ns() const;
  // The wall clock, nanoseconds since 1970: for times kept across reboots,
  // never for an interval (it steps). On the virtual board its wall clock:
  // the machine's at the board's start, moved on with the board's clock.
  std::int64_t wall_ns() const;
  // Sleeps on the board's clock.
  void sleep_ms(std::uint32_t ms) const;
};

// The Board of the layer's fixed-name functions below.
extern Board shared_board;

// lgpio's text for one of its error codes.
const char* error_text(int error);

// What to do about a device node ("/dev/gpiochip0", "/dev/spidev0.0") that
// did not open, by the errno it gave: enable SPI, join the gpio or spi
// group, ...; empty where the errno says nothing more.
std::string device_hint(const std::string& node, int error_number);

}  // namespace epd75::board

// The shared board's handles.
extern int& Gpio_handle;
extern int& SPI_handle;
extern int& UART_handle;
extern int& I2C_handle;

// GPIO, SPI and timing. delay() and Lgpio_time_ns() are the shared board's clock.
void delay(std::uint32_t xms);
// Board detection and chip open, printing the line that says which.
int Lgpio_export(void);
int Lgpio_set_pinmode(int pin, int mode);
std::uint8_t Lgpio_read_pin(int pin);
void Lgpio_write_pin(int pin, int level);
// Opens the SPI link into SPI_handle. A failed open prints one line naming
// the device and lgpio's error, and returns -1 (0 otherwise).
int LG_SPI_Init(int spiDev, int spiChan, int spiBaud);
void LG_SPI_writebyte(std::uint8_t value);
// lgpio's text for one of its error codes.
const char* Lgpio_error_text(int error);

// Board clock in nanoseconds (Board::now_ns); only differences are meaningful.
std::uint64_t Lgpio_time_ns(void);

// Serial, I2C, PWM and SPI extras.
void LG_UART_Init(const char* serDev, int serBaud);
void LG_UART_writebyte(std::uint8_t value);
int LG_UART_readbyte(void);
void LG_UART_writebytes(const std::uint8_t* data, int count);
void LG_UART_readbytes(std::uint8_t* data, int count);
void LG_I2C_Init(std::uint8_t i2cAddr);
std::uint8_t LG_SPI_readbyte(void);
void LG_SPI_write_bytes(const std::uint8_t* data, int count);
void LG_PWM(int pin, float pwmFrequency, float pwmDutyCycle);

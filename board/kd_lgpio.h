// Board access layer: the only place the system touches the Raspberry Pi.
// Thin functions over lgpio for the GPIO chip, lines, SPI, serial, I2C, PWM
// and millisecond delays. Lines are numbered as the opened GPIO chip numbers them.
#pragma once

#include <cstdint>

// lgpio handles, or lgpio's negative error code after a failed open. They
// start at 0; a handle closed below reads -1.
extern int Gpio_handle;
extern int SPI_handle;
extern int UART_handle;
extern int I2C_handle;

// GPIO, SPI and timing.
void delay(std::uint32_t xms);
int Lgpio_export(void);
int Lgpio_set_pinmode(int pin, int mode);
std::uint8_t Lgpio_read_pin(int pin);
void Lgpio_write_pin(int pin, int level);
// Opens the SPI link into SPI_handle. A failed open prints one line naming
// the device and lgpio's error, and returns -1 (0 otherwise).
int LG_SPI_Init(int spiDev, int spiChan, int spiBaud);
void LG_SPI_writebyte(std::uint8_t value);

// The same opens without a word, for callers that report failures
// themselves. Lgpio_open_gpiochip: Lgpio_export's detection and open and its
// result; `message` (when given) receives the line Lgpio_export prints.
// Lgpio_claim_pin: Lgpio_set_pinmode's claim with lgpio's result (0, or a
// negative error code). LG_SPI_Open: stores and returns lgSpiOpen's result.
int Lgpio_open_gpiochip(const char** message);
int Lgpio_claim_pin(int pin, int mode);
int LG_SPI_Open(int spiDev, int spiChan, int spiBaud);
// What the opens took, given back without a word: Lgpio_free_pin frees a
// line of the GPIO chip, Lgpio_close_gpiochip and LG_SPI_Close close their
// handle. Each returns lgpio's result (0, or a negative error code).
int Lgpio_free_pin(int pin);
int Lgpio_close_gpiochip(void);
int LG_SPI_Close(void);
// lgpio's text for one of its error codes.
const char* Lgpio_error_text(int error);

// Board clock in nanoseconds (lgpio's timestamp); only differences are meaningful.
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

// The lgpio stand-in called directly: handles, lines, SPI, serial, I2C, PWM,
// and lgpio's error codes for bad input.
#include <gtest/gtest.h>
#include <lgpio.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace {

// Calls the simulated lgpio functions directly and checks their results, the line levels and the
// trace. SetUp makes a new board for each test, so handles count from zero and the clock starts at
// 0, which lets tests expect literal handle numbers and time stamps. Opening a chip or a device
// gives a handle; line calls go through a chip handle, which then holds the lines it claims.
// Effects are cross-checked with epd75::sim functions such as line_level and panel_busy, which
// look at the board without a handle.
class LgpioCalls : public testing::Test {
 protected:
  void SetUp() override { epd75::sim::reset(); }
  // back() needs a non-empty trace, which holds even on a new board because of the header line.
  static std::string last_trace_line() { return epd75::sim::trace().back(); }
};

TEST_F(LgpioCalls, ChipsZeroAndFourOpenEveryOtherNumberFails) {
  struct Case {
    int chip;
    bool opens;
  };
  for (const Case c : {Case{0, true}, Case{4, true}, Case{1, false}, Case{2, false}, Case{5, false}, Case{-1, false}}) {
    const int h = lgGpiochipOpen(c.chip);
    if (c.opens)
      EXPECT_GE(h, 0) << "chip " << c.chip;
    else
      EXPECT_EQ(h, LG_CANNOT_OPEN_CHIP) << "chip " << c.chip;
  }
}

TEST_F(LgpioCalls, HandlesAreSmallNumbersCountingFromZeroAcrossDevices) {
  // Chips, SPI, I2C and serial ports draw from one sequence, so a number alone doesn't tell what
  // it refers to; a call given a handle of another kind answers LG_BAD_HANDLE.
  EXPECT_EQ(lgGpiochipOpen(0), 0);
  EXPECT_EQ(lgSpiOpen(0, 0, 8000000, 0), 1);
  EXPECT_EQ(lgGpiochipOpen(4), 2);
  EXPECT_EQ(lgI2cOpen(1, 0x3C, 0), 3);
  EXPECT_EQ(lgSerialOpen("/dev/ttyS0", 9600, 0), 4);
}

TEST_F(LgpioCalls, LineCallErrors) {
  const int chip = lgGpiochipOpen(0);
  const int spi = lgSpiOpen(0, 0, 8000000, 0);
  struct Case {
    const char* what;
    int handle;
    int line;
    int error;
  };
  // Failed opens return negative codes, so a program that doesn't check them passes negative
  // handles on. All five calls below have to give the same error for the same bad input.
  for (const Case c :
       {Case{"line past the chip", chip, 54, LG_BAD_GPIO_NUMBER}, Case{"negative line", chip, -1, LG_BAD_GPIO_NUMBER},
        Case{"unknown handle", 99, 5, LG_BAD_HANDLE}, Case{"negative handle", -78, 5, LG_BAD_HANDLE},
        Case{"an SPI handle", spi, 5, LG_BAD_HANDLE}}) {
    EXPECT_EQ(lgGpioClaimOutput(c.handle, 0, c.line, 0), c.error) << c.what;
    EXPECT_EQ(lgGpioClaimInput(c.handle, LG_SET_PULL_UP, c.line), c.error) << c.what;
    EXPECT_EQ(lgGpioRead(c.handle, c.line), c.error) << c.what;
    EXPECT_EQ(lgGpioWrite(c.handle, c.line, 1), c.error) << c.what;
    EXPECT_EQ(lgTxPwm(c.handle, c.line, 1000.0f, 50.0f, 0, 0), c.error) << c.what;
  }
}

TEST_F(LgpioCalls, ALineHeldByOneHandleIsBusyForAnother) {
  const int first = lgGpiochipOpen(0);
  const int second = lgGpiochipOpen(0);
  ASSERT_EQ(lgGpioClaimOutput(first, 0, 5, 1), LG_OKAY);
  EXPECT_EQ(lgGpioClaimOutput(second, 0, 5, 0), LG_GPIO_BUSY);
  EXPECT_EQ(lgGpioClaimInput(second, 0, 5), LG_GPIO_BUSY);
  EXPECT_EQ(lgGpioWrite(second, 5, 0), LG_GPIO_BUSY);
  // Even reading is refused to the other handle, so the result is an error code, not a level.
  EXPECT_EQ(lgGpioRead(second, 5), LG_GPIO_BUSY);
  // The line is still high: the refused claim and write, both asking for 0, changed nothing.
  EXPECT_EQ(epd75::sim::line_level(0, 5), 1);
  // The holder may claim it again; chip 4's line 5 is another line.
  EXPECT_EQ(lgGpioClaimInput(first, 0, 5), LG_OKAY);
  EXPECT_EQ(lgGpioClaimOutput(lgGpiochipOpen(4), 0, 5, 0), LG_OKAY);
}

TEST_F(LgpioCalls, ReadClaimsAnUnclaimedLineAsInputAndWriteAsOutput) {
  const int chip = lgGpiochipOpen(0);
  const int other = lgGpiochipOpen(0);
  EXPECT_EQ(epd75::sim::line_level(0, 6), -1);
  EXPECT_EQ(lgGpioRead(chip, 6), 0);
  EXPECT_EQ(epd75::sim::line_level(0, 6), 0);
  EXPECT_EQ(lgGpioRead(other, 6), LG_GPIO_BUSY);

  EXPECT_EQ(lgGpioWrite(chip, 7, 1), LG_OKAY);
  EXPECT_EQ(epd75::sim::line_level(0, 7), 1);
  EXPECT_EQ(lgGpioRead(chip, 7), 1);  // an output reads back its level
  EXPECT_EQ(lgGpioClaimInput(other, 0, 7), LG_GPIO_BUSY);
  // An input with the pull-up reads high.
  EXPECT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP, 8), LG_OKAY);
  EXPECT_EQ(lgGpioRead(chip, 8), 1);
}

TEST_F(LgpioCalls, BusyLineFollowsThePanelOnEitherChip) {
  for (const int chip_number : {0, 4}) {
    // SetUp covers just the first pass. Without this reset the second would start with the panel
    // already powered by the first.
    epd75::sim::reset();
    const int chip = lgGpiochipOpen(chip_number);
    const int spi = lgSpiOpen(0, 0, 8000000, 0);
    ASSERT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP, 24), LG_OKAY);
    EXPECT_EQ(lgGpioRead(chip, 24), 1) << "an idle panel";
    lgGpioWrite(chip, 25, 0);
    const char power_on = 0x04;
    ASSERT_EQ(lgSpiWrite(spi, &power_on, 1), 1);
    EXPECT_EQ(lgGpioRead(chip, 24), 0) << "powering on, chip " << chip_number;
    EXPECT_TRUE(epd75::sim::panel_busy());
    // Long enough for the power-on to finish, and on the virtual clock it costs no real waiting.
    lguSleep(1.0);
    EXPECT_EQ(lgGpioRead(chip, 24), 1) << "powered, chip " << chip_number;
    EXPECT_TRUE(epd75::sim::panel_powered());
  }
}

TEST_F(LgpioCalls, SpiOpensChannelsZeroAndOneOfDeviceZeroOnly) {
  EXPECT_GE(lgSpiOpen(0, 0, 8000000, 0), 0);
  EXPECT_GE(lgSpiOpen(0, 1, 1000000, 0), 0);
  EXPECT_EQ(lgSpiOpen(0, 2, 8000000, 0), LG_SPI_OPEN_FAILED);
  EXPECT_EQ(lgSpiOpen(1, 0, 8000000, 0), LG_SPI_OPEN_FAILED);
}

TEST_F(LgpioCalls, ChannelOneReachesTheSecondPanelNotTheFirst) {
  const int chip = lgGpiochipOpen(0);
  const int second_channel = lgSpiOpen(0, 1, 8000000, 0);
  lgGpioWrite(chip, 25, 0);
  const char power_on = 0x04;
  EXPECT_EQ(lgSpiWrite(second_channel, &power_on, 1), 1);
  EXPECT_FALSE(epd75::sim::panel_busy());
  EXPECT_FALSE(epd75::sim::panel_powered());
  // The argument names device and channel; without it the question is about the panel on
  // spidev0.0.
  EXPECT_TRUE(epd75::sim::panel_busy({0, 1})) << "its data/command line 22 is low: a command";
}

TEST_F(LgpioCalls, SpiWriteGivesTheCountAndReadGivesZeros) {
  const int spi = lgSpiOpen(0, 0, 8000000, 0);
  const char out[3] = {0x10, 0x20, 0x30};
  EXPECT_EQ(lgSpiWrite(spi, out, 3), 3);
  // Filled with a value other than zero, so the test can see that three bytes were overwritten and
  // the fourth, past the count, was left alone.
  char in[4] = {0x55, 0x55, 0x55, 0x55};
  EXPECT_EQ(lgSpiRead(spi, in, 3), 3);
  EXPECT_EQ(std::vector<char>(in, in + 4), (std::vector<char>{0, 0, 0, 0x55}));
}

TEST_F(LgpioCalls, BadBuffersAndCountsGiveErrorCodes) {
  const int spi = lgSpiOpen(0, 0, 8000000, 0);
  const int serial = lgSerialOpen("/dev/ttyAMA0", 115200, 0);
  char buffer[4] = {};
  struct Case {
    const char* what;
    int result;
    int error;
  };
  // The calls run while this table is being built, in row order, and the loop afterwards just
  // compares results. Rows with a bad handle use a failed open's code (-28), a handle of the wrong
  // kind or a number not given out (99). 256 is the first value that doesn't fit in a byte.
  const Case cases[] = {
      {"SPI write, null", lgSpiWrite(spi, nullptr, 1), LG_BAD_POINTER},
      {"SPI write, negative count", lgSpiWrite(spi, buffer, -1), LG_BAD_SPI_COUNT},
      {"SPI write, bad handle", lgSpiWrite(-28, buffer, 1), LG_BAD_HANDLE},
      {"SPI read, null", lgSpiRead(spi, nullptr, 1), LG_BAD_POINTER},
      {"SPI read, negative count", lgSpiRead(spi, buffer, -4), LG_BAD_SPI_COUNT},
      {"SPI read, bad handle", lgSpiRead(serial, buffer, 1), LG_BAD_HANDLE},
      {"serial open, null path", lgSerialOpen(nullptr, 9600, 0), LG_BAD_POINTER},
      {"serial write, null", lgSerialWrite(serial, nullptr, 2), LG_BAD_POINTER},
      {"serial write, negative count", lgSerialWrite(serial, buffer, -2), LG_BAD_SERIAL_PARAM},
      {"serial write, bad handle", lgSerialWrite(spi, buffer, 2), LG_BAD_HANDLE},
      {"serial read, null", lgSerialRead(serial, nullptr, 2), LG_BAD_POINTER},
      {"serial read, negative count", lgSerialRead(serial, buffer, -2), LG_BAD_SERIAL_PARAM},
      {"serial byte out of range", lgSerialWriteByte(serial, 256), LG_BAD_SERIAL_PARAM},
      {"serial byte read, bad handle", lgSerialReadByte(99), LG_BAD_HANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.error) << c.what;
  // None of the refused writes left bytes waiting in the port.
  EXPECT_TRUE(epd75::sim::serial_pending("/dev/ttyAMA0").empty());
}

TEST_F(LgpioCalls, SerialOpensTtyAndSerialPathsOnly) {
  struct Case {
    const char* path;
    bool opens;
  };
  // The path has to lie under /dev and name a tty or serial device: /tmp/ttyS0 and a bare ttyS0
  // fail on the directory, /dev/null on the name.
  for (const Case c : {Case{"/dev/ttyS0", true}, Case{"/dev/ttyAMA0", true}, Case{"/dev/serial0", true},
                       Case{"/dev/serial/by-id/usb-x", true}, Case{"/dev/null", false}, Case{"/tmp/ttyS0", false},
                       Case{"ttyS0", false}, Case{"", false}}) {
    const int h = lgSerialOpen(c.path, 9600, 0);
    if (c.opens)
      EXPECT_GE(h, 0) << c.path;
    else
      EXPECT_EQ(h, LG_SERIAL_OPEN_FAILED) << c.path;
  }
}

TEST_F(LgpioCalls, SerialPortReadsBackWhatWasWritten) {
  const int h = lgSerialOpen("/dev/ttyS0", 9600, 0);
  EXPECT_EQ(lgSerialWriteByte(h, 0x41), 0);
  // Success is 0 here, not the number of bytes as with lgSpiWrite.
  EXPECT_EQ(lgSerialWrite(h, "BC", 2), 0);
  EXPECT_EQ(epd75::sim::serial_pending("/dev/ttyS0"), (std::vector<std::uint8_t>{0x41, 0x42, 0x43}));
  EXPECT_EQ(lgSerialReadByte(h), 0x41);
  // Zeroed because the read returns a count; the zeros after the two bytes end the string that is
  // built from the buffer below.
  char buffer[8] = {};
  // Asking for more than is waiting gives what there is: 8 wanted, 2 left after the single-byte
  // read took 0x41.
  EXPECT_EQ(lgSerialRead(h, buffer, 8), 2);
  EXPECT_EQ(std::string(buffer), "BC");
  EXPECT_EQ(lgSerialReadByte(h), LG_SERIAL_READ_NO_DATA);
  // An empty port is an error code for the single-byte read but a plain count of 0 for this one.
  EXPECT_EQ(lgSerialRead(h, buffer, 8), 0);
  // Another port has its own loop.
  const int other = lgSerialOpen("/dev/ttyS1", 9600, 0);
  lgSerialWriteByte(other, 0xFF);
  EXPECT_EQ(lgSerialReadByte(h), LG_SERIAL_READ_NO_DATA);
  // The byte comes back as 255, not as -1, so it can't be mistaken for a negative error code.
  EXPECT_EQ(lgSerialReadByte(other), 0xFF);
}

TEST_F(LgpioCalls, I2cOpensBusesZeroAndOneWithSevenBitAddresses) {
  EXPECT_GE(lgI2cOpen(0, 0x00, 0), 0);
  // 0x7F is the highest seven-bit address; 0x80 below is the first one refused.
  EXPECT_GE(lgI2cOpen(1, 0x7F, 0), 0);
  EXPECT_EQ(lgI2cOpen(2, 0x3C, 0), LG_I2C_OPEN_FAILED);
  EXPECT_EQ(lgI2cOpen(1, 0x80, 0), LG_BAD_I2C_ADDR);
  EXPECT_EQ(lgI2cOpen(1, -1, 0), LG_BAD_I2C_ADDR);
}

TEST_F(LgpioCalls, OtherCallsAreRecordedWithTheirArgumentsAndResult) {
  const int chip = lgGpiochipOpen(0);
  EXPECT_EQ(lgTxPwm(chip, 18, 1000.0f, 25.5f, 3, 7), 0);
  // The arguments follow in call order, from the handle 0 to the cycle count 7, and the last field
  // is the result.
  EXPECT_EQ(last_trace_line(), "0.000000 PWM 0 18 1000 25.5 3 7 0");
  lgI2cOpen(1, 60, 0);
  EXPECT_EQ(last_trace_line(), "0.000000 I2COPEN 1 60 0 1");
  lgSerialOpen("/dev/tty S0", 9600, 0);
  // The blank in the path is written as \x20, because blanks separate the fields of a trace line.
  // The closing 2 is the new handle, which the write below uses.
  EXPECT_EQ(last_trace_line(), "0.000000 SEROPEN /dev/tty\\x20S0 9600 0 2");
  lgSerialWrite(2, "hi", 2);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08lX", crc32(0L, reinterpret_cast<const Bytef*>("hi"), 2));
  EXPECT_EQ(last_trace_line(), std::string("0.000000 SERWRITE 2 2 ") + crc + " 68 69 0");
}

TEST_F(LgpioCalls, TimestampIsTheBoardClockInNanoseconds) {
  EXPECT_EQ(lguTimestamp(), 0u);
  lguSleep(1.5);
  EXPECT_EQ(lguTimestamp(), 1'500'000'000u);
  lgGpioRead(lgGpiochipOpen(0), 24);
  // 1.5 s plus one line read of 100 µs: 1,500,000,000 + 100,000 ns.
  EXPECT_EQ(lguTimestamp(), 1'500'100'000u);
}

}  // namespace

// The stand-in lgpio on its own, without the virtual board: lgpio's codes
// where no board is installed, the installed board's answers where one is,
// and the board layer over it.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/kd_lgpio.h"
#include "lgpio/backend.h"

namespace {

TEST(StandIn, WithoutABoardEachCallFailsAsLgpioDoes) {
  ASSERT_EQ(epd75::lgpio::installed(), nullptr);
  char bytes[4] = {};
  EXPECT_EQ(lgGpiochipOpen(0), LG_CANNOT_OPEN_CHIP);
  EXPECT_EQ(lgSpiOpen(0, 0, 8000000, 0), LG_SPI_OPEN_FAILED);
  EXPECT_EQ(lgSerialOpen("/dev/serial0", 9600, 0), LG_SERIAL_OPEN_FAILED);
  EXPECT_EQ(lgI2cOpen(1, 0x40, 0), LG_I2C_OPEN_FAILED);
  for (const int result : {lgGpiochipClose(0), lgGpioClaimInput(0, 0, 24), lgGpioClaimOutput(0, 0, 17, 0),
                           lgGpioFree(0, 17), lgGpioRead(0, 24), lgGpioWrite(0, 17, 1), lgTxPwm(0, 18, 1000, 50, 0, 0),
                           lgSpiClose(0), lgSpiRead(0, bytes, 1), lgSpiWrite(0, bytes, 1), lgSerialWriteByte(0, 1),
                           lgSerialReadByte(0), lgSerialWrite(0, bytes, 1), lgSerialRead(0, bytes, 1)})
    EXPECT_EQ(result, LG_BAD_HANDLE);
}

TEST(StandIn, WithoutABoardSleepsAndTimestampsAreTheSystemClocks) {
  const std::uint64_t before = lguTimestamp();
  lguSleep(0.02);
  EXPECT_GE(lguTimestamp() - before, 20'000'000u);
}

TEST(StandIn, WithoutABoardTheBoardLayerSaysTheChipDidNotOpen) {
  epd75::board::Board board;
  const char* message = "";
  EXPECT_EQ(board.open_gpiochip(&message), -1);
  EXPECT_EQ(board.handles.gpio, LG_CANNOT_OPEN_CHIP);
  EXPECT_NE(std::string(message).find("open failed"), std::string::npos) << message;
}

// A board of the test's own: it records the calls it is given.
std::vector<std::string> heard;

TEST(StandIn, AnInstalledBoardAnswersEveryCallUntilItIsTakenAway) {
  epd75::lgpio::Backend recorder{};
  recorder.gpiochip_open = [](int dev) {
    heard.push_back("open " + std::to_string(dev));
    return 3;
  };
  recorder.gpio_write = [](int handle, int gpio, int level) {
    heard.push_back("write " + std::to_string(handle) + " " + std::to_string(gpio) + " " + std::to_string(level));
    return 0;
  };
  recorder.sleep = [](double seconds) { heard.push_back("sleep " + std::to_string(static_cast<int>(seconds))); };
  recorder.timestamp_ns = [] { return std::uint64_t{42}; };
  ASSERT_TRUE(epd75::lgpio::install(&recorder));
  EXPECT_EQ(lgGpiochipOpen(4), 3);
  EXPECT_EQ(lgGpioWrite(3, 25, 1), 0);
  lguSleep(3600);  // the board's sleep: no hour passes here
  EXPECT_EQ(lguTimestamp(), 42u);
  epd75::lgpio::install(nullptr);
  EXPECT_EQ(lgGpiochipOpen(4), LG_CANNOT_OPEN_CHIP);
  EXPECT_EQ(heard, (std::vector<std::string>{"open 4", "write 3 25 1", "sleep 3600"}));
}

}  // namespace

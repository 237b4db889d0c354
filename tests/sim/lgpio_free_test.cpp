// lgpio's frees and closes on the virtual board: a line given back can be
// claimed by another handle, a closed chip gives back every line it held,
// a closed handle answers as unknown; each call is in the trace.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <string>
#include <vector>

#include "sim/sim.h"

namespace {

std::vector<std::string> trace_tail(std::size_t n) {
  const std::vector<std::string> lines = epd75::sim::trace();
  std::vector<std::string> tail;
  for (std::size_t i = lines.size() - n; i < lines.size(); ++i) tail.push_back(lines[i].substr(lines[i].find(' ') + 1));
  return tail;
}

TEST(LgpioFree, AFreedLineOrAClosedChipLetsAnotherHandleClaimIt) {
  epd75::sim::reset();
  const int first = lgGpiochipOpen(0);
  ASSERT_EQ(lgGpioClaimOutput(first, 0, 17, 0), LG_OKAY);
  ASSERT_EQ(lgGpioClaimInput(first, LG_SET_PULL_UP, 24), LG_OKAY);
  const int second = lgGpiochipOpen(0);
  EXPECT_EQ(lgGpioClaimOutput(second, 0, 17, 0), LG_GPIO_BUSY);
  EXPECT_EQ(lgGpioFree(second, 17), LG_GPIO_NOT_ALLOCATED);  // not the second's to free

  EXPECT_EQ(lgGpioFree(first, 17), LG_OKAY);
  EXPECT_EQ(lgGpioFree(first, 17), LG_GPIO_NOT_ALLOCATED);
  EXPECT_EQ(lgGpioClaimOutput(second, 0, 17, 0), LG_OKAY);
  EXPECT_EQ(lgGpioClaimInput(second, 0, 24), LG_GPIO_BUSY);

  EXPECT_EQ(lgGpiochipClose(first), LG_OKAY);  // 24 goes with it
  EXPECT_EQ(lgGpioClaimInput(second, 0, 24), LG_OKAY);
  EXPECT_EQ(lgGpioRead(first, 24), LG_BAD_HANDLE);
  EXPECT_EQ(lgGpiochipClose(first), LG_BAD_HANDLE);
  EXPECT_EQ(lgGpioFree(second, 54), LG_BAD_GPIO_NUMBER);
  EXPECT_EQ(trace_tail(3), (std::vector<std::string>{"READ 24 -5 1", "CLOSE gpiochip 0 -5", "FREE 54 -73"}));
}

TEST(LgpioFree, AClosedSpiHandleTakesNoMoreBytes) {
  epd75::sim::reset();
  const int chip = lgGpiochipOpen(0);
  const int spi = lgSpiOpen(0, 0, 8000000, 0);
  ASSERT_EQ(spi, 1);
  EXPECT_EQ(lgSpiClose(chip), LG_BAD_HANDLE);  // a chip handle is no SPI one
  EXPECT_EQ(lgSpiClose(spi), LG_OKAY);
  const char byte = 0x12;
  EXPECT_EQ(lgSpiWrite(spi, &byte, 1), LG_BAD_HANDLE);
  EXPECT_EQ(lgSpiClose(spi), LG_BAD_HANDLE);
  const int again = lgSpiOpen(0, 0, 8000000, 0);
  EXPECT_EQ(again, spi + 1);
  EXPECT_EQ(lgSpiWrite(again, &byte, 1), 1);
  // Only the open link's byte reaches the panel, which checks it.
  const std::vector<std::string> expected = {"SPICLOSE 0 -5",
                                             "SPICLOSE 1 0",
                                             "SPI 1 21BB9EC5 12 -5",
                                             "SPICLOSE 1 -5",
                                             "SPIOPEN 0 0 8000000 0 2",
                                             "SPI 1 21BB9EC5 12",
                                             "VIOLATION refresh (0x12) with power off; nothing was refreshed"};
  EXPECT_EQ(trace_tail(expected.size()), expected);
}

}  // namespace

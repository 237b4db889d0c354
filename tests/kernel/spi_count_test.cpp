// The lgpio stand-in's SPI counts as the real lgpio checks them, before the
// handle and the buffer: 1 to 65,536 bytes, anything else LG_BAD_SPI_COUNT
// with nothing on the link.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <climits>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace {

TEST(SpiCount, OnlyOneTo65536BytesGoOut) {
  epd75::sim::reset();
  const int spi = lgSpiOpen(0, 0, 8000000, 0);
  std::vector<char> buffer(65537, 0);
  struct Case {
    const char* what;
    int handle;
    int count;
    int result;
  };
  const Case cases[] = {
      {"one byte", spi, 1, 1},
      {"65,536 bytes", spi, 65536, 65536},
      {"no byte", spi, 0, LG_BAD_SPI_COUNT},
      {"65,537 bytes", spi, 65537, LG_BAD_SPI_COUNT},
      {"negative", spi, -1, LG_BAD_SPI_COUNT},
      {"most negative", spi, INT_MIN, LG_BAD_SPI_COUNT},
      {"no byte, unknown handle: the count first", 99, 0, LG_BAD_SPI_COUNT},
      {"one byte, unknown handle", 99, 1, LG_BAD_HANDLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lgSpiWrite(c.handle, buffer.data(), c.count), c.result) << "write, " << c.what;
    if (c.result == LG_BAD_SPI_COUNT) {
      EXPECT_EQ(epd75::sim::trace().back(), "0.000000 SPI " + std::to_string(c.count) + " - -43") << c.what;
    }
    EXPECT_EQ(lgSpiRead(c.handle, buffer.data(), c.count), c.result) << "read, " << c.what;
  }
  EXPECT_EQ(lgSpiWrite(spi, nullptr, 0), LG_BAD_SPI_COUNT) << "a null buffer of no bytes: the count first";
  EXPECT_EQ(lgSpiRead(spi, nullptr, 70000), LG_BAD_SPI_COUNT);
}

}  // namespace

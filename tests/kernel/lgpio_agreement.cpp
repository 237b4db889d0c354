// The lgpio calls the board layer makes, built twice: against the virtual
// board's lgpio stand-in, and against the real lgpio over the kernel
// emulator. First a frame as the driver sends it (the panel's lines, the
// bulk link's 4,096-byte writes, the busy waits), then the calls' answers to
// bad counts, handles and lines. Each call's result goes on a line of its
// own, "what: result", for the agreement test to compare.
#include <lgpio.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kReset = 17;
constexpr int kDataCommand = 25;
constexpr int kBusy = 24;
constexpr int kPlaneBytes = 48000;
constexpr int kChunk = 4096;

int say(const char* what, int result) {
  std::printf("%s: %d\n", what, result);
  return result;
}

struct Panel {
  int chip;
  int spi;

  void command(unsigned char code, std::vector<unsigned char> data = {}) const {
    lgGpioWrite(chip, kDataCommand, 0);
    lgSpiWrite(spi, reinterpret_cast<const char*>(&code), 1);
    if (data.empty()) return;
    lgGpioWrite(chip, kDataCommand, 1);
    lgSpiWrite(spi, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
  }
  int wait_idle() const {
    int level = lgGpioRead(chip, kBusy);
    for (int polls = 0; polls < 100000 && level == 0; ++polls) {
      lguSleep(0.001);
      level = lgGpioRead(chip, kBusy);
    }
    return level;
  }
  // A plane of `rows` rows of `value`, then the rest of `rest`, in bulk writes.
  void plane(unsigned char code, int rows, unsigned char value, unsigned char rest) const {
    command(code);
    lgGpioWrite(chip, kDataCommand, 1);
    std::vector<char> bytes(kPlaneBytes, static_cast<char>(rest));
    std::fill(bytes.begin(), bytes.begin() + rows * 100, static_cast<char>(value));
    for (int done = 0; done < kPlaneBytes; done += kChunk)
      say("plane write", lgSpiWrite(spi, bytes.data() + done, std::min(kChunk, kPlaneBytes - done)));
  }
};

}  // namespace

int main() {
  const Panel panel{say("chip open 0", lgGpiochipOpen(0)), -1};
  say("claim reset", lgGpioClaimOutput(panel.chip, 0, kReset, 1));
  say("claim data/command", lgGpioClaimOutput(panel.chip, 0, kDataCommand, 0));
  say("claim busy", lgGpioClaimInput(panel.chip, LG_SET_PULL_UP, kBusy));
  const Panel link{panel.chip, say("spi open 0.0", lgSpiOpen(0, 0, 8000000, 0))};
  say("busy, idle", lgGpioRead(link.chip, kBusy));

  // A frame: reset, power, configuration, two planes, the refresh, deep sleep.
  say("reset low", lgGpioWrite(link.chip, kReset, 0));
  lguSleep(0.010);
  say("reset high", lgGpioWrite(link.chip, kReset, 1));
  lguSleep(0.010);
  link.command(0x01, {0x07, 0x07, 0x3F, 0x3F});
  link.command(0x06, {0x17, 0x17, 0x28, 0x17});
  link.command(0x04);
  lguSleep(0.100);
  say("powered on", link.wait_idle());
  link.command(0x00, {0x0F});
  link.command(0x61, {0x03, 0x20, 0x01, 0xE0});
  link.command(0x15, {0x00});
  link.command(0x50, {0x11, 0x07});
  link.command(0x60, {0x22});
  link.plane(0x10, 160, 0x00, 0xFF);
  link.plane(0x13, 320, 0x00, 0xFF);
  link.command(0x12);
  lguSleep(0.001);
  say("refreshed", link.wait_idle());
  link.command(0x50, {0xF7});
  link.command(0x02);
  say("powered off", link.wait_idle());
  link.command(0x07, {0xA5});

  // The answers to bad input, on open handles.
  char bytes[65537] = {};
  say("spi write 0 bytes", lgSpiWrite(link.spi, bytes, 0));
  say("spi write -1 bytes", lgSpiWrite(link.spi, bytes, -1));
  say("spi write 65537 bytes", lgSpiWrite(link.spi, bytes, 65537));
  say("spi write 4097 bytes", lgSpiWrite(link.spi, bytes, 4097));
  say("spi write, null buffer", lgSpiWrite(link.spi, nullptr, 1));
  say("spi write, unknown handle", lgSpiWrite(99, bytes, 1));
  say("spi write 0 bytes, unknown handle", lgSpiWrite(99, bytes, 0));
  say("spi read 1 byte", lgSpiRead(link.spi, bytes, 1));
  say("spi read 0 bytes", lgSpiRead(link.spi, bytes, 0));
  say("read of an unclaimed line", lgGpioRead(link.chip, 22));
  say("write of an unclaimed line", lgGpioWrite(link.chip, 23, 1));
  say("free of an unclaimed line", lgGpioFree(link.chip, 5));
  say("free of a line read", lgGpioFree(link.chip, 22));
  say("claim busy, unknown handle", lgGpioClaimInput(99, 0, kBusy));
  say("chip open 1", lgGpiochipOpen(1) >= 0 ? 0 : -1);
  say("chip open 4", lgGpiochipOpen(4) >= 0 ? 0 : -1);

  // What the board layer gives back, and the handles after.
  say("spi close", lgSpiClose(link.spi));
  for (const int line : {kReset, kDataCommand, kBusy}) say("free", lgGpioFree(link.chip, line));
  say("chip close", lgGpiochipClose(link.chip));
  say("spi write, closed handle", lgSpiWrite(link.spi, bytes, 1));
  say("read, closed chip", lgGpioRead(link.chip, kBusy));
  say("chip close again", lgGpiochipClose(link.chip));
  // The text of every error code the stand-in's header names, of success,
  // and of codes lgpio does not have.
  for (const int code : {LG_OKAY, LG_BAD_HANDLE, LG_I2C_OPEN_FAILED, LG_SERIAL_OPEN_FAILED, LG_SPI_OPEN_FAILED,
                         LG_BAD_I2C_ADDR, LG_BAD_SERIAL_PARAM, LG_BAD_SPI_COUNT, LG_SERIAL_READ_NO_DATA, LG_BAD_POINTER,
                         LG_BAD_GPIO_NUMBER, LG_CANNOT_OPEN_CHIP, LG_GPIO_BUSY, LG_GPIO_NOT_ALLOCATED, 1, -1000})
    std::printf("error text %d: %s\n", code, lguErrorText(code));
  return 0;
}

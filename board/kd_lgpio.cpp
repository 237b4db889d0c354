/*
 * Drives a Raspberry Pi's GPIO, SPI, serial and I2C lines through lgpio, and supplies clocks and
 * sleeps. An open call stores lgpio's handle in the board's handles and the later calls pass it
 * on, so a bus or the chip must be opened before it is used. Opening the chip or SPI, claiming a
 * line and watching one save errno in error_number when lgpio fails, and device_hint turns such a
 * number into advice. The plain functions at the end forward to the one shared_board, whose
 * handles are also reachable as global references.
 */
#include "board/kd_lgpio.h"

#include <fcntl.h>
#include <lgpio.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

namespace epd75::board {
namespace {

// Used on a Pi 5 only when no chip carries the header's label.
constexpr int kPi5GpioChip = 4;
constexpr int kPiGpioChip = 0;
constexpr int kI2cBus = 1;
constexpr int kClosed = -1;

// True when some line of /proc/cpuinfo names a Raspberry Pi 5. Returns false
// through `started` when the shell pipeline can't be started.
bool board_is_pi5(bool& started) {
  // A fixed command line: nothing from outside reaches the shell.
  FILE* pipe = popen("cat /proc/cpuinfo | grep 'Pi 5'", "r");  // NOLINT(cert-env33-c)
  // Tells only whether the pipeline could be launched; a cat or grep that then fails reads as "not
  // a Pi 5".
  started = pipe != nullptr;
  if (pipe == nullptr) return false;
  char text[4];
  // grep prints nothing but matching lines, so any output at all is the answer and four bytes are
  // enough.
  const bool matched = fgets(text, sizeof text, pipe) != nullptr;
  pclose(pipe);
  return matched;
}

// The chip of the header's lines on a Raspberry Pi 5: the one its kernel
// labels "pinctrl-rp1", read from each chip's information.
constexpr const char* kPi5HeaderLabel = "pinctrl-rp1";
constexpr int kChipsLookedAt = 16;
// Asks chips 0 to 15 in turn and returns the number of the first whose label matches, or nullopt
// when none does.
std::optional<int> chip_labelled(const char* label) {
  for (int n = 0; n < kChipsLookedAt; ++n) {
    const std::string path = "/dev/gpiochip" + std::to_string(n);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A number that is absent or can't be opened doesn't end the search, so gaps in the numbering
    // do no harm.
    if (fd < 0) continue;
    gpiochip_info info{};
    const bool read = ::ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0;
    ::close(fd);
    // The compare is bounded by the label field's size, so it can't run past the array.
    if (read && std::strncmp(info.label, label, sizeof info.label) == 0) return n;
  }
  return std::nullopt;
}

// The failure lines of the chip open, by chip.
const char* open_failed(int chip) {
  static constexpr const char* kLines[] = {"gpiochip0 open failed", "gpiochip1 open failed", "gpiochip2 open failed",
                                           "gpiochip3 open failed", "gpiochip4 open failed"};
  // The chip number is the index: 4 gives the last line, while 5 or more, or a negative number,
  // gets the general text.
  if (chip >= 0 && chip < static_cast<int>(std::size(kLines))) return kLines[chip];
  return "gpiochip open failed";
}

constexpr std::size_t kDefaultSpiBuffer = 4096;

const char* as_chars(const std::uint8_t* data) { return reinterpret_cast<const char*>(data); }
char* as_chars(std::uint8_t* data) { return reinterpret_cast<char*>(data); }

}  // namespace

// Initialised at compile time, so static objects in other files can use it whatever order their
// constructors run in.
constinit Board shared_board;

// Returns 0 or -1, not the handle, which goes to handles.gpio. Each outcome sets a message, a
// string literal the caller must not free; a null message pointer is allowed.
int Board::open_gpiochip(const char** message) {
  const auto said = [message](const char* text, int result) {
    if (message != nullptr) *message = text;
    return result;
  };
  bool started = false;
  const bool pi5 = board_is_pi5(started);
  // Without this check a pipeline that didn't start would pass for an older Pi and open chip 0.
  // Nothing in the board has been changed yet.
  if (!started) return said("The Raspberry PI model is not determine!", -1);
  chip = pi5 ? chip_labelled(kPi5HeaderLabel).value_or(kPi5GpioChip) : kPiGpioChip;
  // Cleared so that a failure which sets no errno is recorded as 0, not as some earlier call's
  // error.
  errno = 0;
  handles.gpio = lgGpiochipOpen(chip);
  if (handles.gpio < 0) {
    error_number = errno;
    return said(open_failed(chip), -1);
  }
  return said(pi5 ? "open pi 5 gpiochip" : "open pi gpiochip", 0);
}

// Outputs start at level 0 and inputs get a pull-up, so an unconnected input reads 1. Any other
// mode claims nothing and returns 0.
int Board::claim(int pin, int mode) {
  errno = 0;
  int result = 0;
  if (mode == kModeOutput) result = lgGpioClaimOutput(handles.gpio, 0, pin, 0);
  if (mode == kModeInput) result = lgGpioClaimInput(handles.gpio, LG_SET_PULL_UP, pin);
  if (result < 0) error_number = errno;
  return result;
}

int Board::free(int pin) const { return lgGpioFree(handles.gpio, pin); }

namespace {

// The real lgpio library calls this on a thread of its own, so a listener must guard whatever it
// shares with other threads.
void tell_edges(int count, lgGpioAlert_p alerts, void* user) {
  auto* listener = static_cast<EdgeListener*>(user);
  for (int i = 0; i < count; ++i) {
    const lgGpioReport_t& r = alerts[i].report;
    // Flags mark a report to ignore; level 2 is a watchdog's, never asked for.
    if (r.flags == 0 && r.level < 2) listener->edge(r.gpio, r.level);
  }
}

}  // namespace

// Each step runs only if the one before succeeded, and the first negative code is returned. lgpio
// keeps the listener's address, so the listener must outlive the watch.
int Board::watch(int pin, int debounce_us, EdgeListener& listener) {
  errno = 0;
  int result = lgGpioClaimAlert(handles.gpio, LG_SET_PULL_UP, LG_BOTH_EDGES, pin, -1);
  if (result >= 0) result = lgGpioSetDebounce(handles.gpio, pin, debounce_us);
  if (result >= 0) result = lgGpioSetAlertsFunc(handles.gpio, pin, tell_edges, &listener);
  if (result < 0) error_number = errno;
  return result;
}

int Board::close_gpiochip() {
  const int result = lgGpiochipClose(handles.gpio);
  // Forgotten even if the close failed, so a later call can't use a number lgpio may have given
  // out again.
  handles.gpio = kClosed;
  return result;
}

std::uint8_t Board::read(int pin) const { return static_cast<std::uint8_t>(lgGpioRead(handles.gpio, pin)); }

int Board::write(int pin, int level) const { return lgGpioWrite(handles.gpio, pin, level); }

int Board::pwm(int pin, float frequency, float dutyCycle) const {
  // The two zeros are the pulse offset and the cycle count; a count of 0 keeps the pulses going
  // until they are changed.
  return lgTxPwm(handles.gpio, pin, frequency, dutyCycle, 0, 0);
}

int Board::spi_open(int device, int channel, int baud) {
  errno = 0;
  handles.spi = lgSpiOpen(device, channel, baud, 0);
  // handles.spi keeps lgpio's negative code, which LG_SPI_Init prints.
  if (handles.spi < 0) error_number = errno;
  return handles.spi;
}

// Reads spidev's buffer size, the most one transfer may carry, afresh on each call; an unreadable
// or zero value gives 4096.
std::size_t Board::spi_max_write() const {
  std::ifstream in("/sys/module/spidev/parameters/bufsiz");
  std::size_t size = 0;
  if (in >> size && size > 0) return size;
  return kDefaultSpiBuffer;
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

#ifdef EPD_BOARD_VIRTUAL
// The virtual board keeps both clocks: they move with its sleeps.
std::uint64_t Board::now_ns() const { return lguTimestamp(); }

std::int64_t Board::wall_ns() const { return epdSimWallTimestamp(); }
#else
namespace {
std::int64_t clock_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  // Widened before multiplying, so a 32-bit time_t can't overflow: 2 s and 5 ns give
  // 2,000,000,005.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
}  // namespace

// Not lguTimestamp: that is the wall clock, which NTP steps.
std::uint64_t Board::now_ns() const { return static_cast<std::uint64_t>(clock_ns(CLOCK_BOOTTIME)); }

std::int64_t Board::wall_ns() const { return clock_ns(CLOCK_REALTIME); }
#endif

// lguSleep takes seconds: 250 ms becomes 0.25, which an integer division would cut to 0.
void Board::sleep_ms(std::uint32_t ms) const { lguSleep(static_cast<double>(ms) / 1000.0); }

const char* error_text(int error) { return lguErrorText(error); }

// Expects an errno value, not an lgpio code. For "/dev/spidev0.0" and EACCES it names the spi
// group; an error it has no advice for gives an empty string, which callers must test for.
std::string device_hint(const std::string& node, int error_number) {
  const bool spi = node.starts_with("/dev/spidev");
  const char* group = spi ? "spi" : "gpio";
  switch (error_number) {
    case ENOENT:
      if (spi)
        return "SPI is not enabled: sudo raspi-config nonint do_spi 0 (or dtparam=spi=on in config.txt), then reboot";
      return "there is no " + node + ": is this a Raspberry Pi? (ls /dev/gpiochip* lists the chips)";
    case EACCES:
    case EPERM:
      return std::string("no permission for ") + node + ": join the " + group + " group (sudo usermod -aG " + group +
             " $USER, then log in again), or run as root";
    case EBUSY: return node + " is held by another program: stop it, then try again";
    default: return "";
  }
}

}  // namespace epd75::board

using epd75::board::shared_board;

// These are references, not copies: an open or close through the board shows here at once, and
// assigning here changes the board's handle.
int& Gpio_handle = shared_board.handles.gpio;
int& SPI_handle = shared_board.handles.spi;
int& UART_handle = shared_board.handles.uart;
int& I2C_handle = shared_board.handles.i2c;

void delay(std::uint32_t xms) { shared_board.sleep_ms(xms); }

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

// Returns 0 on success, not the handle. Device 0 and channel 1 make the node "/dev/spidev0.1" in
// the hint.
int LG_SPI_Init(int spiDev, int spiChan, int spiBaud) {
  if (shared_board.spi_open(spiDev, spiChan, spiBaud) >= 0) return 0;
  const std::string node = "/dev/spidev" + std::to_string(spiDev) + "." + std::to_string(spiChan);
  const std::string hint = epd75::board::device_hint(node, shared_board.error_number);
  // Two kinds of error meet here: SPI_handle holds lgpio's code, while the hint came from errno.
  // The "; " is printed only when there is a hint.
  std::printf("spidev%d.%d open failed: %s (lgpio error %d)%s%s\n", spiDev, spiChan, Lgpio_error_text(SPI_handle),
              SPI_handle, hint.empty() ? "" : "; ", hint.c_str());
  return -1;
}

const char* Lgpio_error_text(int error) { return epd75::board::error_text(error); }

void LG_SPI_writebyte(std::uint8_t value) { shared_board.spi_write(&value, 1); }

std::uint64_t Lgpio_time_ns(void) { return shared_board.now_ns(); }

// Returns nothing, so a failed open shows only as a negative UART_handle.
void LG_UART_Init(const char* serDev, int serBaud) { shared_board.uart_open(serDev, serBaud); }

void LG_UART_writebyte(std::uint8_t value) { shared_board.uart_write_byte(value); }

int LG_UART_readbyte(void) { return shared_board.uart_read_byte(); }

void LG_UART_writebytes(const std::uint8_t* data, int count) { shared_board.uart_write(data, count); }

void LG_UART_readbytes(std::uint8_t* data, int count) { shared_board.uart_read(data, count); }

void LG_I2C_Init(std::uint8_t i2cAddr) { shared_board.i2c_open(i2cAddr); }

std::uint8_t LG_SPI_readbyte(void) { return shared_board.spi_read_byte(); }

void LG_SPI_write_bytes(const std::uint8_t* data, int count) { shared_board.spi_write(data, count); }

void LG_PWM(int pin, float pwmFrequency, float pwmDutyCycle) { shared_board.pwm(pin, pwmFrequency, pwmDutyCycle); }

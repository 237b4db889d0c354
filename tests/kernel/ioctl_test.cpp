// The kernel emulator's device interface, called as a program calls the
// kernel (open, ioctl, read, poll, close on the emulated paths), on its
// default Pi: a Pi 4 with SPI enabled. No lgpio is involved.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/kernel/emulator_env.h"

namespace {

using kernel_test::error_of;
using kernel_test::Fd;

// Offsets on gpiochip0 of the three lines wired to the virtual panel. The tests drive reset and
// data/command as outputs and read busy as an input.
constexpr std::uint32_t kReset = 17;
constexpr std::uint32_t kBusy = 24;
constexpr std::uint32_t kDataCommand = 25;

// googletest calls SetUp before the first test, so EPD_SIM_OUT is in place before a test's device
// open brings the board into being.
class Environment : public testing::Environment {
 public:
  void SetUp() override { kernel_test::use_private_output_folder(); }
};
// Registered while the namespace's variables are initialised, because the tests run after that.
// googletest takes ownership of the pointer, so nothing here may delete it.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

// Returns the bare fd, or -1 with errno set. Callers wrap a good fd in Fd, and the tests for
// absent chips read errno straight after the call.
int open_chip(int number) { return open(("/dev/gpiochip" + std::to_string(number)).c_str(), O_RDWR | O_CLOEXEC); }

gpio_v2_line_request request_of(std::vector<std::uint32_t> offsets, std::uint64_t flags) {
  gpio_v2_line_request request{};
  for (std::size_t i = 0; i < offsets.size(); ++i) request.offsets[i] = offsets[i];
  request.num_lines = static_cast<std::uint32_t>(offsets.size());
  request.config.flags = flags;
  std::strcpy(request.consumer, "test");
  return request;
}

// The fd of a granted request, or -errno.
int request_lines(int chip, gpio_v2_line_request request) {
  // The request is a copy, so the fd written into it reaches the caller through the return value
  // alone. A negative result may go straight into Fd, whose destructor skips it.
  if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) != 0) return -errno;
  return request.fd;
}

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failure the
// caller goes on with whatever the struct then holds.
gpio_v2_line_info line_info(int chip, std::uint32_t offset) {
  gpio_v2_line_info info{};
  info.offset = offset;
  EXPECT_EQ(ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info), 0) << "line " << offset;
  return info;
}

// Line values through the request's fd: the bits, or -errno.
long long get_values(int lines, std::uint64_t mask) {
  // Bit i belongs to the i-th line of the request, not to GPIO i. Errors come back negative, which
  // stays distinct from the bits as long as a request has fewer than 64 lines.
  gpio_v2_line_values values{0, mask};
  if (ioctl(lines, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) return -errno;
  return static_cast<long long>(values.bits);
}

// Errors come back as a positive errno here, where get_values returns them negated; the
// expectations below depend on that difference.
int set_values(int lines, std::uint64_t bits, std::uint64_t mask) {
  gpio_v2_line_values values{bits, mask};
  return error_of(ioctl(lines, GPIO_V2_LINE_SET_VALUES_IOCTL, &values));
}

// Reads the clock through the C library's function, which the emulator answers with the board's
// time. wall_ns below takes the other way, to the machine's clock.
std::int64_t now_ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// ---- GPIO chips ----

TEST(GpioChip, ChipsAreNumberedAndLabelledAsOnAPi4) {
  struct Case {
    int number;
    const char* label;
    std::uint32_t lines;
  };
  for (const Case c : {Case{0, "pinctrl-bcm2711", 58}, Case{1, "raspberrypi-exp-gpio", 8}}) {
    const Fd chip(open_chip(c.number));
    ASSERT_GE(chip.get(), 0) << c.number;
    gpiochip_info info{};
    ASSERT_EQ(ioctl(chip.get(), GPIO_GET_CHIPINFO_IOCTL, &info), 0);
    EXPECT_EQ(std::string(info.name), "gpiochip" + std::to_string(c.number));
    EXPECT_STREQ(info.label, c.label);
    EXPECT_EQ(info.lines, c.lines);
  }
  // Number 2 is the first after the chips that exist, and 4 is a chip a Pi 4 does not have.
  for (const int absent : {2, 4}) {
    EXPECT_EQ(open_chip(absent), -1);
    EXPECT_EQ(errno, ENOENT) << absent;
  }
}

TEST(GpioChip, LineInfoShowsNamesHoldersAndTheRequestsFlags) {
  const Fd chip(open_chip(0));
  // Taken before anything requests the line: a free line reports its direction but no USED flag
  // and no consumer.
  const gpio_v2_line_info free_line = line_info(chip.get(), kReset);
  EXPECT_STREQ(free_line.name, "GPIO17");
  EXPECT_STREQ(free_line.consumer, "");
  EXPECT_EQ(free_line.flags, GPIO_V2_LINE_FLAG_INPUT);
  // SPI's chip select, held by the SPI controller while SPI is on.
  const gpio_v2_line_info cs = line_info(chip.get(), 8);
  EXPECT_STREQ(cs.consumer, "spi0 CS0");
  EXPECT_EQ(cs.flags, GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW);
  EXPECT_STREQ(line_info(chip.get(), 0).name, "ID_SDA");

  // The Fd has to outlive the line_info call below, since closing it would release the line and
  // clear the consumer and flags being checked.
  const Fd busy(
      request_lines(chip.get(), request_of({kBusy}, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP)));
  ASSERT_GE(busy.get(), 0);
  const gpio_v2_line_info held = line_info(chip.get(), kBusy);
  EXPECT_STREQ(held.consumer, "test");
  EXPECT_EQ(held.flags, GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP);

  gpio_v2_line_info bad{};
  // The chip has 58 lines, numbered 0 to 57, so 58 is the first offset out of range.
  bad.offset = 58;
  EXPECT_EQ(error_of(ioctl(chip.get(), GPIO_V2_GET_LINEINFO_IOCTL, &bad)), EINVAL);
  // Back to a valid offset, so that the padding byte is the one thing left to refuse.
  bad.offset = 1;
  bad.padding[3] = 1;
  EXPECT_EQ(error_of(ioctl(chip.get(), GPIO_V2_GET_LINEINFO_IOCTL, &bad)), EINVAL);
}

// Each case takes a request that would be granted and spoils one thing in it, so the error can be
// put down to that change.
TEST(GpioChip, RequestsAreCheckedAsTheKernelChecksThem) {
  const Fd chip(open_chip(0));
  struct Case {
    const char* what;
    std::function<void(gpio_v2_line_request&)> change;
    int error;
  };
  const std::uint64_t in = GPIO_V2_LINE_FLAG_INPUT;
  const std::uint64_t out = GPIO_V2_LINE_FLAG_OUTPUT;
  // The last two cases differ from the rest in that their second line is at fault, not the
  // request's form: the first line is free, and the conflict comes with the next one.
  const Case cases[] = {
      {"no lines", [](auto& r) { r.num_lines = 0; }, EINVAL},
      {"65 lines", [](auto& r) { r.num_lines = 65; }, EINVAL},
      {"padding", [](auto& r) { r.padding[0] = 1; }, EINVAL},
      {"config padding", [](auto& r) { r.config.padding[4] = 1; }, EINVAL},
      {"11 attributes", [](auto& r) { r.config.num_attrs = 11; }, EINVAL},
      {"unknown flag", [in](auto& r) { r.config.flags = in | (1ull << 20); }, EINVAL},
      {"input and output", [in, out](auto& r) { r.config.flags = in | out; }, EINVAL},
      {"edge on an output", [out](auto& r) { r.config.flags = out | GPIO_V2_LINE_FLAG_EDGE_RISING; }, EINVAL},
      {"open drain on an input", [in](auto& r) { r.config.flags = in | GPIO_V2_LINE_FLAG_OPEN_DRAIN; }, EINVAL},
      {"bias without direction", [](auto& r) { r.config.flags = GPIO_V2_LINE_FLAG_BIAS_PULL_UP; }, EINVAL},
      {"two biases",
       [in](auto& r) { r.config.flags = in | GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN; },
       EINVAL},
      {"hardware timestamps", [in](auto& r) { r.config.flags = in | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE; }, EOPNOTSUPP},
      {"line 58 of 58", [](auto& r) { r.offsets[0] = 58; }, EINVAL},
      {"a line twice", [](auto& r) { r.offsets[1] = r.offsets[0]; }, EBUSY},
      {"SPI's chip select", [](auto& r) { r.offsets[1] = 8; }, EBUSY},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that no change carries over into the next.
    gpio_v2_line_request request = request_of({kReset, kDataCommand}, in);
    c.change(request);
    EXPECT_EQ(request_lines(chip.get(), request), -c.error) << c.what;
  }
  // Nothing was left held by the refused requests.
  EXPECT_GE(Fd(request_lines(chip.get(), request_of({kReset, kDataCommand}, in))).get(), 0);
}

// ---- line requests ----

TEST(GpioLines, ALineIsHeldUntilTheLastFdOfItsRequestCloses) {
  const Fd chip(open_chip(0));
  // Not const, unlike most Fds here, because the test closes it by hand with reset() before the
  // scope ends.
  Fd first(request_lines(chip.get(), request_of({kReset}, GPIO_V2_LINE_FLAG_OUTPUT)));
  ASSERT_GE(first.get(), 0);
  EXPECT_EQ(request_lines(chip.get(), request_of({kReset}, GPIO_V2_LINE_FLAG_OUTPUT)), -EBUSY);
  Fd copy(dup(first.get()));
  // F_DUPFD_CLOEXEC gives the lowest free fd from 100 up, so this also covers a copy whose number
  // is far from the original's. All three fds now stand for one request.
  Fd high(fcntl(first.get(), F_DUPFD_CLOEXEC, 100));
  ASSERT_GE(high.get(), 100);
  // Closes the original first, so the request cannot depend on the fd it was granted with.
  first.reset();
  copy.reset();
  EXPECT_EQ(set_values(high.get(), 1, 1), 0) << "the request lives on in its last fd";
  EXPECT_EQ(request_lines(chip.get(), request_of({kReset}, GPIO_V2_LINE_FLAG_OUTPUT)), -EBUSY);
  high.reset();
  // With the last fd closed the line is free, and the same request that got EBUSY two steps
  // earlier is granted.
  EXPECT_GE(Fd(request_lines(chip.get(), request_of({kReset}, GPIO_V2_LINE_FLAG_OUTPUT))).get(), 0);
}

TEST(GpioLines, ValuesFollowTheMaskActiveLowAndDirection) {
  const Fd chip(open_chip(0));
  gpio_v2_line_request request = request_of({20, 21, 22}, GPIO_V2_LINE_FLAG_OUTPUT);
  request.config.num_attrs = 2;
  request.config.attrs[0] = {{GPIO_V2_LINE_ATTR_ID_FLAGS, 0, {GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW}},
                             0b010};
  request.config.attrs[1] = {{GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES, 0, {0b001}}, 0b011};
  const Fd lines(request_lines(chip.get(), request));
  ASSERT_GE(lines.get(), 0);
  EXPECT_EQ(get_values(lines.get(), 0b111), 0b001);
  EXPECT_EQ(get_values(lines.get(), 0), -EINVAL);
  EXPECT_EQ(set_values(lines.get(), 0b110, 0b110), 0);
  EXPECT_EQ(get_values(lines.get(), 0b111), 0b111);
  // A mask that selects no line is an error for setting as it is for getting, not a call that does
  // nothing.
  EXPECT_EQ(set_values(lines.get(), 0, 0), EINVAL);
  EXPECT_EQ(set_values(lines.get(), 0, 1ull << 3), EINVAL) << "a bit beyond the request's lines";

  const Fd inputs(request_lines(chip.get(), request_of({26, 27}, GPIO_V2_LINE_FLAG_INPUT)));
  // The mask is valid here; what is refused is setting a value on a line that is an input.
  EXPECT_EQ(set_values(inputs.get(), 1, 1), EPERM);
  gpio_v2_line_config config{};
  config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
  ASSERT_EQ(ioctl(inputs.get(), GPIO_V2_LINE_SET_CONFIG_IOCTL, &config), 0);
  EXPECT_EQ(get_values(inputs.get(), 0b11), 0b11) << "pulled up";
  config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  config.num_attrs = 1;
  config.attrs[0] = {{GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES, 0, {0b10}}, 0b11};
  ASSERT_EQ(ioctl(inputs.get(), GPIO_V2_LINE_SET_CONFIG_IOCTL, &config), 0);
  EXPECT_EQ(get_values(inputs.get(), 0b11), 0b10);
  // The pull-up set before is gone: a new configuration replaces the old one whole and does not
  // add to it.
  EXPECT_EQ(line_info(chip.get(), 27).flags, GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT);
  // Edge detection belongs to inputs, so a configuration is checked by the same rule as a new
  // request ("edge on an output" above).
  config.flags = GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_EDGE_FALLING;
  EXPECT_EQ(error_of(ioctl(inputs.get(), GPIO_V2_LINE_SET_CONFIG_IOCTL, &config)), EINVAL);
}

TEST(GpioLines, FdsReadPollAndRefuseAsTheKernelsDo) {
  const Fd chip(open_chip(0));
  const Fd lines(request_lines(chip.get(), request_of({5}, GPIO_V2_LINE_FLAG_INPUT)));
  // The timeout of 0 makes poll report the present state without waiting.
  pollfd fds[2] = {{lines.get(), POLLIN | POLLOUT, 0}, {chip.get(), POLLIN | POLLOUT, 0}};
  EXPECT_EQ(poll(fds, 2, 0), 0) << "no edge, no line change: nothing to read, nothing to write";
  char event[sizeof(gpio_v2_line_event)] = {};
  // Eight bytes cannot hold one gpio_v2_line_event, and the size is checked before any wait for an
  // event, so this returns although the fd still blocks.
  EXPECT_EQ(error_of(static_cast<int>(read(lines.get(), event, 8))), EINVAL);
  // Has to come before the full-sized read below: with no event queued, a blocking read would wait
  // for an edge.
  int nonblocking = 1;
  ASSERT_EQ(ioctl(lines.get(), FIONBIO, &nonblocking), 0);
  EXPECT_EQ(error_of(static_cast<int>(read(lines.get(), event, sizeof event))), EAGAIN);
  // The two fds refuse a write for different reasons: a line request's fd is open for reading
  // only, while the chip was opened for reading and writing but has no write operation.
  EXPECT_EQ(error_of(static_cast<int>(write(lines.get(), event, 1))), EBADF);
  EXPECT_EQ(error_of(static_cast<int>(write(chip.get(), event, 1))), EINVAL);
  gpio_v2_line_values values{};
  EXPECT_EQ(error_of(ioctl(chip.get(), GPIO_V2_LINE_GET_VALUES_IOCTL, &values)), EINVAL) << "a line call on the chip";
  EXPECT_EQ(error_of(ioctl(lines.get(), GPIO_GET_CHIPINFO_IOCTL, &values)), EINVAL) << "a chip call on the lines";
  // The close-on-exec flag is there although request_lines did not ask for it.
  EXPECT_NE(fcntl(lines.get(), F_GETFD) & FD_CLOEXEC, 0);
}

// ---- the v1 interface and line-info watches ----

TEST(GpioV1, HandlesAndEventRequestsAreV2RequestsUnderTheOldNames) {
  const Fd chip(open_chip(0));
  gpioline_info info{};
  info.line_offset = 8;
  ASSERT_EQ(ioctl(chip.get(), GPIO_GET_LINEINFO_IOCTL, &info), 0);
  EXPECT_STREQ(info.name, "GPIO8");
  EXPECT_STREQ(info.consumer, "spi0 CS0");
  // The old interface has its own flag bits: KERNEL stands for a line in use, and there is no flag
  // for an input, just the absence of IS_OUT.
  EXPECT_EQ(info.flags, GPIOLINE_FLAG_KERNEL | GPIOLINE_FLAG_IS_OUT | GPIOLINE_FLAG_ACTIVE_LOW);

  gpiohandle_request handle{};
  handle.lineoffsets[0] = kReset;
  handle.lineoffsets[1] = kDataCommand;
  handle.lines = 2;
  handle.flags = GPIOHANDLE_REQUEST_OUTPUT;
  // default_values has one byte per line in the order of lineoffsets, so reset starts at 1 and
  // data/command, left zeroed, at 0.
  handle.default_values[0] = 1;
  std::strcpy(handle.consumer_label, "old");
  ASSERT_EQ(ioctl(chip.get(), GPIO_GET_LINEHANDLE_IOCTL, &handle), 0);
  const Fd lines(handle.fd);
  // Asked through the v2 call on purpose: a line requested by the old interface must look the same
  // to a program that uses the new one.
  EXPECT_EQ(line_info(chip.get(), kReset).flags, GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT);
  EXPECT_STREQ(line_info(chip.get(), kReset).consumer, "old");
  gpiohandle_data data{};
  ASSERT_EQ(ioctl(lines.get(), GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data), 0);
  EXPECT_EQ(data.values[0] * 10 + data.values[1], 10) << "the default values";
  // The old interface has no mask, so a set call writes all the handle's lines and both values
  // must be filled in.
  data.values[0] = 0;
  data.values[1] = 1;
  ASSERT_EQ(ioctl(lines.get(), GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data), 0);
  ASSERT_EQ(ioctl(lines.get(), GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data), 0);
  EXPECT_EQ(data.values[0] * 10 + data.values[1], 1);
  gpiohandle_config input{};
  input.flags = GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_BIAS_PULL_UP;
  EXPECT_EQ(ioctl(lines.get(), GPIOHANDLE_SET_CONFIG_IOCTL, &input), 0);
  EXPECT_EQ(line_info(chip.get(), kReset).flags,
            GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP);

  // An event request holds a single line and yields an fd of its own, which the refusals further
  // down need to stay open.
  gpioevent_request event{};
  event.lineoffset = kBusy;
  event.handleflags = GPIOHANDLE_REQUEST_INPUT;
  event.eventflags = GPIOEVENT_REQUEST_BOTH_EDGES;
  ASSERT_EQ(ioctl(chip.get(), GPIO_GET_LINEEVENT_IOCTL, &event), 0);
  const Fd edges(event.fd);
  // An event fd lets the line's value be read but not set, as the EINVAL two lines on shows.
  EXPECT_EQ(ioctl(edges.get(), GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data), 0);
  EXPECT_EQ(data.values[0], 1) << "the idle panel's busy line";
  EXPECT_EQ(error_of(ioctl(edges.get(), GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data)), EINVAL);
  pollfd waiting{edges.get(), POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 0), 0) << "no edge ever comes";

  struct Refused {
    const char* what;
    std::uint32_t handle_flags;
    std::uint32_t event_flags;
    int error;
  };
  const Refused refused[] = {
      {"both directions", GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT, 0, EINVAL},
      {"an unknown flag", GPIOHANDLE_REQUEST_INPUT | (1u << 8), 0, EINVAL},
      {"open drain on an input", GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN, 0, EINVAL},
      {"events of an output", GPIOHANDLE_REQUEST_OUTPUT, GPIOEVENT_REQUEST_RISING_EDGE, EINVAL},
      {"an unknown edge", GPIOHANDLE_REQUEST_INPUT, 4, EINVAL},
      {"a line held", GPIOHANDLE_REQUEST_INPUT, GPIOEVENT_REQUEST_RISING_EDGE, EBUSY},
  };
  for (const Refused& r : refused) {
    gpioevent_request e{};
    e.lineoffset = r.error == EBUSY ? kBusy : 5;
    e.handleflags = r.handle_flags;
    e.eventflags = r.event_flags;
    EXPECT_EQ(error_of(ioctl(chip.get(), GPIO_GET_LINEEVENT_IOCTL, &e)), r.error) << r.what;
  }
}

TEST(GpioWatch, AWatchedLineTellsItsRequestsConfigurationsAndRelease) {
  const Fd chip(open_chip(0));
  gpio_v2_line_info watched{};
  watched.offset = kReset;
  // The watch call also fills in the line's present state, like a plain info call, so the name can
  // be checked from the same struct.
  ASSERT_EQ(ioctl(chip.get(), GPIO_V2_GET_LINEINFO_WATCH_IOCTL, &watched), 0);
  EXPECT_STREQ(watched.name, "GPIO17");
  EXPECT_EQ(error_of(ioctl(chip.get(), GPIO_V2_GET_LINEINFO_WATCH_IOCTL, &watched)), EBUSY) << "watched twice";
  // The first watch tied this chip fd to the v2 interface, since the two report changes in records
  // of different layout. A v1 watch is therefore refused even on another line.
  gpioline_info old{};
  old.line_offset = kBusy;
  EXPECT_EQ(error_of(ioctl(chip.get(), GPIO_GET_LINEINFO_WATCH_IOCTL, &old)), EPERM) << "the other interface's";
  // Taking away a watch that was never set is an error, not a call without effect.
  std::uint32_t unwatched = kBusy;
  EXPECT_EQ(error_of(ioctl(chip.get(), GPIO_GET_LINEINFO_UNWATCH_IOCTL, &unwatched)), EBUSY);

  {
    // The braces matter: the Fd closes at their end, which makes the third change, the release.
    // The request and the new configuration make the first two.
    const Fd lines(request_lines(chip.get(), request_of({kReset}, GPIO_V2_LINE_FLAG_OUTPUT)));
    gpio_v2_line_config input{};
    input.flags = GPIO_V2_LINE_FLAG_INPUT;
    ASSERT_EQ(ioctl(lines.get(), GPIO_V2_LINE_SET_CONFIG_IOCTL, &input), 0);
  }
  const Fd other(request_lines(chip.get(), request_of({kBusy}, GPIO_V2_LINE_FLAG_INPUT)));  // not watched
  std::vector<std::pair<std::uint32_t, std::string>> changes;
  pollfd ready{chip.get(), POLLIN, 0};
  // The chip's fd still blocks, so poll must say a record is there before each read; the loop ends
  // when the queue is empty.
  while (poll(&ready, 1, 0) == 1) {
    gpio_v2_line_info_changed change{};
    ASSERT_EQ(read(chip.get(), &change, sizeof change), static_cast<ssize_t>(sizeof change));
    EXPECT_EQ(change.info.offset, kReset);
    changes.emplace_back(change.event_type, change.info.consumer);
  }
  // In order of occurrence. The release has no consumer because the line is already free when its
  // state is recorded. A fourth entry would mean the unwatched busy line was reported too.
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {{GPIO_V2_LINE_CHANGED_REQUESTED, "test"},
                                                                       {GPIO_V2_LINE_CHANGED_CONFIG, "test"},
                                                                       {GPIO_V2_LINE_CHANGED_RELEASED, ""}};
  EXPECT_EQ(changes, expected);
  std::uint32_t offset = kReset;
  EXPECT_EQ(ioctl(chip.get(), GPIO_GET_LINEINFO_UNWATCH_IOCTL, &offset), 0);
  // The flags are read first and O_NONBLOCK added to them, because F_SETFL replaces the whole set.
  // Without it the read below would wait on the empty queue.
  const int flags = fcntl(chip.get(), F_GETFL);
  ASSERT_EQ(fcntl(chip.get(), F_SETFL, flags | O_NONBLOCK), 0);
  gpio_v2_line_info_changed none{};
  EXPECT_EQ(error_of(static_cast<int>(read(chip.get(), &none, sizeof none))), EAGAIN);
}

// ---- the device files' status ----

TEST(DeviceFiles, StatAccessRealpathAndTheListingKnowTheEmulatedDevices) {
  struct stat st {};
  ASSERT_EQ(stat("/dev/gpiochip1", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // The device's number is a major for the kind of device and a minor for the one meant: 254 and
  // the chip's number here, 153 for spidev below.
  EXPECT_EQ(st.st_rdev, makedev(254, 1));
  ASSERT_EQ(lstat("/dev/spidev0.1", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(153, 1));
  // The path looks like an emulated one, but the device does not exist, so stat must say so, just
  // as open does.
  EXPECT_EQ(error_of(stat("/dev/gpiochip2", &st)), ENOENT);
  EXPECT_EQ(error_of(stat("/dev/spidev0.2", &st)), ENOENT);
  struct statx sx {};
  ASSERT_EQ(statx(AT_FDCWD, "/dev/gpiochip0", 0, STATX_BASIC_STATS, &sx), 0);
  EXPECT_TRUE(S_ISCHR(sx.stx_mode));
  // statx gives major and minor as separate fields. 254 * 1000 + 0 = 254000 checks both in one
  // comparison.
  EXPECT_EQ(sx.stx_rdev_major * 1000 + sx.stx_rdev_minor, 254'000u);
  const Fd chip(open_chip(0));
  // The same numbers must come from the open fd as from the path; lgpio or another library may
  // compare them with the sysfs file read below.
  ASSERT_EQ(fstat(chip.get(), &st), 0);
  EXPECT_EQ(st.st_rdev, makedev(254, 0));
  EXPECT_EQ(access("/dev/gpiochip0", R_OK | W_OK), 0);
  EXPECT_EQ(access("/sys/bus/gpio/devices/gpiochip0/dev", R_OK), 0);
  char resolved[PATH_MAX];
  EXPECT_STREQ(realpath("/dev/gpiochip0", resolved), "/dev/gpiochip0");
  EXPECT_EQ(kernel_test::read_text("/sys/bus/gpio/devices/gpiochip1/dev"), "254:1\n");
  dirent** names = nullptr;
  // scandir allocates the array and each entry, so both are freed below. alphasort puts the names
  // in order, and the comparison needs no sort of its own.
  const int count = scandir("/dev", &names, nullptr, alphasort);
  ASSERT_GE(count, 4);
  std::vector<std::string> ours;
  for (int i = 0; i < count; ++i) {
    const std::string name = names[i]->d_name;
    if (name.starts_with("gpiochip") || name.starts_with("spidev")) ours.push_back(name);
    std::free(names[i]);
  }
  std::free(names);
  EXPECT_EQ(ours, (std::vector<std::string>{"gpiochip0", "gpiochip1", "spidev0.0", "spidev0.1"}));

  DIR* listing = opendir("/dev");
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> read;
  // Both passes add to one list, so each device is expected twice; a device missing after the
  // rewind would show up once.
  for (int pass = 0; pass < 2; ++pass) {  // again after a rewind
    for (const dirent* e = readdir(listing); e != nullptr; e = readdir(listing)) {
      const std::string name = e->d_name;
      // The "?" makes a device listed with a type other than a character device differ from the
      // expected name.
      if (name.starts_with("gpiochip") || name.starts_with("spidev"))
        read.push_back(name + (e->d_type == DT_CHR ? "" : "?"));
    }
    rewinddir(listing);
  }
  closedir(listing);
  // readdir promises no order; sorting brings the two passes' equal names side by side.
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::string>{"gpiochip0", "gpiochip0", "gpiochip1", "gpiochip1", "spidev0.0",
                                            "spidev0.0", "spidev0.1", "spidev0.1"}));
}

// ---- the wiring to the virtual board ----

TEST(Wiring, ACommandOnTheLinkMakesTheBusyLineGoLowForTheBoardsTime) {
  const Fd chip(open_chip(0));
  // Bit 0 is reset and bit 1 is data/command. This Fd has to stay open while the command is sent,
  // as the panel takes its levels from these lines.
  const Fd outputs(request_lines(chip.get(), request_of({kReset, kDataCommand}, GPIO_V2_LINE_FLAG_OUTPUT)));
  const Fd busy(
      request_lines(chip.get(), request_of({kBusy}, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP)));
  const Fd spi(open("/dev/spidev0.0", O_RDWR));
  ASSERT_GE(spi.get(), 0);
  ASSERT_EQ(set_values(outputs.get(), 0b01, 0b11), 0);  // reset high, data/command low: a command
  EXPECT_EQ(get_values(busy.get(), 1), 1) << "idle";
  // Taken after the first read of the busy line, so that read's time is not in the sum at the end,
  // just the two reads that follow.
  const std::int64_t start = now_ns(CLOCK_REALTIME);
  const std::uint8_t power_on = 0x04;
  // The zeroed speed leaves the transfer at the device's own speed of 125 MHz, where a bit lasts 8
  // ns and the byte 64 ns. With the 5 µs per message that makes 5,064 ns.
  spi_ioc_transfer transfer{};
  transfer.tx_buf = reinterpret_cast<std::uintptr_t>(&power_on);
  transfer.len = 1;
  // A message returns the number of bytes moved, here 1, not 0 as most ioctls do.
  EXPECT_EQ(ioctl(spi.get(), SPI_IOC_MESSAGE(1), &transfer), 1);
  EXPECT_EQ(get_values(busy.get(), 1), 0) << "busy while the panel powers on";
  const timespec pause{0, 200'000'000};
  EXPECT_EQ(nanosleep(&pause, nullptr), 0);
  EXPECT_EQ(get_values(busy.get(), 1), 1) << "idle again";
  // 200 ms of sleep, two reads of 100 µs each, and a message of one byte
  // (5 µs and 8 bits at spidev's 125 MHz), on the board's clock.
  EXPECT_EQ(now_ns(CLOCK_REALTIME) - start, 200'200'000 + 5'000 + 64);
}

// The machine's monotonic clock, past the emulator.
std::int64_t wall_ns() {
  timespec t{};
  syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// For ns of 0 or more: 1,500,000,000 becomes 1 s and 500,000,000 ns. A negative value would give a
// negative tv_nsec, which the sleep calls refuse.
timespec in_ns(std::int64_t ns) {
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

TEST(Clock, EverySleepAndTimeoutOfTheProgramIsOnTheBoardsClock) {
  const Fd chip(open_chip(0));  // the board exists from the first device open
  const std::int64_t wall_start = wall_ns();
  const clockid_t clocks[] = {CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_BOOTTIME, CLOCK_MONOTONIC_RAW};
  std::vector<std::int64_t> starts;
  // The starts are read one after another, yet the differences below are compared exactly, so
  // reading a clock must take no time on the board.
  for (const clockid_t c : clocks) starts.push_back(now_ns(c));
  timeval day_start{};
  gettimeofday(&day_start, nullptr);

  const timespec five{5, 0};
  EXPECT_EQ(nanosleep(&five, nullptr), 0);
  EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, 0, &five, nullptr), 0);
  EXPECT_EQ(usleep(500'000), 0);
  EXPECT_EQ(sleep(1), 0u);
  const timespec until = in_ns(now_ns(CLOCK_MONOTONIC) + 2'000'000'000);  // Python's time.sleep
  EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr), 0);
  // One second before the present; it must add nothing to the total below.
  const timespec past = in_ns(now_ns(CLOCK_REALTIME) - 1'000'000'000);
  EXPECT_EQ(clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &past, nullptr), 0) << "a deadline passed: no sleep";
  // Not const, because select on Linux may write the time left back into its timeout.
  timeval quarter{0, 250'000};
  EXPECT_EQ(select(0, nullptr, nullptr, nullptr, &quarter), 0);
  EXPECT_EQ(poll(nullptr, 0, 250), 0);
  const timespec half{0, 500'000'000};
  // poll ignores an entry with a negative fd, so nothing but the timeout can end this wait.
  pollfd never{-1, POLLIN, 0};
  EXPECT_EQ(ppoll(&never, 1, &half, nullptr), 0);

  // The sum of the waits above in seconds: 5 + 5 + 0.5 + 1 + 2 + 0 + 0.25 + 0.25 + 0.5 = 14.5.
  // Adding or changing a sleep means changing this number.
  constexpr std::int64_t kSlept = 14'500'000'000;
  for (std::size_t i = 0; i < std::size(clocks); ++i)
    EXPECT_EQ(now_ns(clocks[i]) - starts[i], kSlept) << "clock " << clocks[i];
  timeval day_end{};
  gettimeofday(&day_end, nullptr);
  EXPECT_EQ((day_end.tv_sec - day_start.tv_sec) * 1'000'000 + (day_end.tv_usec - day_start.tv_usec), kSlept / 1000);
  // time() gives whole seconds, so one second of difference is allowed.
  EXPECT_LE(std::abs(static_cast<std::int64_t>(time(nullptr)) - now_ns(CLOCK_REALTIME) / 1'000'000'000), 1);
  EXPECT_LT(wall_ns() - wall_start, 5'000'000'000) << "the machine's clock did not sleep 14.5 s";
  // tv_nsec may be at most 999,999,999; this is one more.
  const timespec bad{0, 1'000'000'000};
  EXPECT_EQ(error_of(nanosleep(&bad, nullptr)), EINVAL);
}

TEST(Clock, ThreadsThatDriveTheBoardWakeInTheOrderOfTheirEnds) {
  const Fd chip(open_chip(0));
  // Shared with both threads by reference. It is written before they are created and just read
  // afterwards, so it needs no lock.
  std::int64_t start = 0;
  std::mutex mutex;
  std::vector<std::pair<char, std::int64_t>> wakes;  // which thread woke, ms after the start
  // Both drive the board before either sleeps: a thread that starts late
  // on a loaded machine is not yet one of those taking turns.
  std::latch both_drive(2);
  // Sleeps `times` spans of `ms` each and notes every wake. The board's clock may move no further
  // than the earliest end among the threads driving it, or the 35 ms sleeper would be passed over.
  const auto sleeper = [&](char name, int times, long ms) {
    gpiochip_info info{};
    ioctl(chip.get(), GPIO_GET_CHIPINFO_IOCTL, &info);  // a device call: this thread drives the board
    both_drive.arrive_and_wait();
    const timespec span{0, ms * 1'000'000};
    for (int i = 0; i < times; ++i) {
      nanosleep(&span, nullptr);
      // Guards the vector both threads add to. The division below drops whatever is less than a
      // millisecond.
      const std::lock_guard lock(mutex);
      wakes.emplace_back(name, (now_ns(CLOCK_MONOTONIC) - start) / 1'000'000);
    }
  };
  start = now_ns(CLOCK_MONOTONIC);
  // One sleep of 35 ms against five of 10 ms. 35 falls between b's third and fourth wake, and no
  // two ends coincide, so just one order is right.
  std::thread slow(sleeper, 'a', 1, 35);
  std::thread quick(sleeper, 'b', 5, 10);
  // Both threads must have ended before `wakes` is read without the lock.
  slow.join();
  quick.join();
  const std::vector<std::pair<char, std::int64_t>> expected = {{'b', 10}, {'b', 20}, {'b', 30},
                                                               {'a', 35}, {'b', 40}, {'b', 50}};
  EXPECT_EQ(wakes, expected);
}

TEST(Clock, AWaitOnARealFdTakesItsTimeOnTheBoardsClockToo) {
  const Fd chip(open_chip(0));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const Fd read_end(pipe_fds[0]);
  // Kept open and never written to: closing it would make poll return at once with a hang-up on
  // the read end.
  const Fd write_end(pipe_fds[1]);
  const std::int64_t board_start = now_ns(CLOCK_MONOTONIC);
  const std::int64_t wall_start = wall_ns();
  pollfd watched{read_end.get(), POLLIN, 0};
  EXPECT_EQ(poll(&watched, 1, 30), 0);
  // The machine's time is measured around the poll, so it must be at least the 30 ms asked for,
  // and the board's clock may not have moved by more than that.
  const std::int64_t waited = wall_ns() - wall_start;
  const std::int64_t board = now_ns(CLOCK_MONOTONIC) - board_start;
  EXPECT_GE(waited, 30'000'000);
  EXPECT_GE(board, 30'000'000) << "the board's clock moved with the wait";
  EXPECT_LE(board, waited);
}

// ---- spidev ----

TEST(Spidev, ModeBitsAndSpeedAreSetAndReadBackAsOnAPi) {
  const Fd spi(open("/dev/spidev0.1", O_RDWR));
  ASSERT_GE(spi.get(), 0);
  std::uint8_t byte = 0;
  std::uint32_t word = 0;
  EXPECT_EQ(ioctl(spi.get(), SPI_IOC_RD_MAX_SPEED_HZ, &word), 0);
  EXPECT_EQ(word, 125'000'000u) << "the device tree's clock";
  EXPECT_EQ(ioctl(spi.get(), SPI_IOC_RD_MODE32, &word), 0);
  EXPECT_EQ(word, SPI_CS_HIGH) << "as the Pi sets it up: chip selects driven as GPIOs";
  // python3-spidev's `mode = 0`: the bits read, the clock's two cleared, written, read back the same.
  byte = static_cast<std::uint8_t>(word & ~SPI_MODE_3);
  // Clearing the two clock bits leaves SPI_CS_HIGH, so what is written equals what was read and
  // must be accepted.
  ASSERT_EQ(ioctl(spi.get(), SPI_IOC_WR_MODE, &byte), 0);
  EXPECT_EQ(ioctl(spi.get(), SPI_IOC_RD_MODE, &byte), 0);
  EXPECT_EQ(byte, SPI_CS_HIGH);
  // Written without SPI_CS_HIGH but read back with it: 3 goes in and 7 comes out, as the driver
  // adds the bit itself.
  byte = SPI_MODE_3;
  ASSERT_EQ(ioctl(spi.get(), SPI_IOC_WR_MODE, &byte), 0);
  EXPECT_EQ(ioctl(spi.get(), SPI_IOC_RD_MODE, &byte), 0);
  EXPECT_EQ(byte, SPI_MODE_3 | SPI_CS_HIGH) << "chip selects driven as GPIOs";
  struct Case {
    const char* what;
    unsigned long request;
    std::uint32_t value;
    int error;
  };
  // The cases run on one open fd and accepted values stay, so their order matters to the two reads
  // after the loop.
  const Case cases[] = {
      {"mode 0", SPI_IOC_WR_MODE, SPI_MODE_0, 0},
      {"LSB first as a mode bit", SPI_IOC_WR_MODE, SPI_LSB_FIRST, EINVAL},
      {"loopback", SPI_IOC_WR_MODE32, SPI_LOOP, EINVAL},
      {"a mode bit beyond the user's", SPI_IOC_WR_MODE32, 1u << 20, EINVAL},
      {"LSB first", SPI_IOC_WR_LSB_FIRST, 1, EINVAL},
      {"MSB first", SPI_IOC_WR_LSB_FIRST, 0, 0},
      {"8 bits", SPI_IOC_WR_BITS_PER_WORD, 8, 0},
      {"0 bits: 8", SPI_IOC_WR_BITS_PER_WORD, 0, 0},
      {"9 bits", SPI_IOC_WR_BITS_PER_WORD, 9, EINVAL},
      {"8 MHz", SPI_IOC_WR_MAX_SPEED_HZ, 8'000'000, 0},
      {"0 Hz", SPI_IOC_WR_MAX_SPEED_HZ, 0, EINVAL},
  };
  for (const Case& c : cases) {
    std::uint8_t small = static_cast<std::uint8_t>(c.value);
    std::uint32_t large = c.value;
    // The request's number carries the size of its argument: one byte for mode, bit order and word
    // size, four for MODE32 and the speed. The pointer must be to a variable of that width.
    const bool u8 = _IOC_SIZE(c.request) == 1;
    EXPECT_EQ(error_of(ioctl(spi.get(), c.request, u8 ? static_cast<void*>(&small) : &large)), c.error) << c.what;
  }
  // Still the 8 MHz that was accepted: the refused 0 Hz after it must have changed nothing.
  EXPECT_EQ(ioctl(spi.get(), SPI_IOC_RD_MAX_SPEED_HZ, &word), 0);
  EXPECT_EQ(word, 8'000'000u);
  EXPECT_EQ(ioctl(spi.get(), SPI_IOC_RD_BITS_PER_WORD, &byte), 0);
  // Comes from writing 0, which stands for 8 bits, and the refused 9 left it alone.
  EXPECT_EQ(byte, 8);
  // An SPI fd answers a foreign request with ENOTTY, where the GPIO fds answer EINVAL.
  EXPECT_EQ(error_of(ioctl(spi.get(), GPIO_GET_CHIPINFO_IOCTL, &word)), ENOTTY) << "not an SPI request";
}

TEST(Spidev, TransfersAreCheckedAgainstTheBufferSizeEachWayApart) {
  const Fd spi(open("/dev/spidev0.1", O_RDWR));
  std::vector<char> tx(8192, 0x5A);
  std::vector<char> rx(8192, 0x11);
  // A null address stands for a direction without a buffer; such a transfer is still clocked and
  // counted.
  const auto transfer = [&](std::uint32_t len, bool send, bool receive) {
    spi_ioc_transfer t{};
    t.tx_buf = send ? reinterpret_cast<std::uintptr_t>(tx.data()) : 0;
    t.rx_buf = receive ? reinterpret_cast<std::uintptr_t>(rx.data()) : 0;
    t.len = len;
    return t;
  };
  struct Case {
    const char* what;
    std::vector<spi_ioc_transfer> transfers;
    int result;  // the count, or -errno
  };
  // Bytes out and bytes in are each held to 4096 per message, so 4096 out then 4096 in passes and
  // returns 8192. Lengths are rounded up to 8 for the check: 4093 counts as 4096 and 3 as 8,
  // together 4104, which is too much although the plain sum is 4096.
  const Case cases[] = {
      {"4096 out", {transfer(4096, true, false)}, 4096},
      {"4097 out", {transfer(4097, true, false)}, -EMSGSIZE},
      {"4096 out and in", {transfer(4096, true, true)}, 4096},
      {"two of 2048 out", {transfer(2048, true, false), transfer(2048, true, false)}, 4096},
      {"2048 then 2049 out", {transfer(2048, true, false), transfer(2049, true, false)}, -EMSGSIZE},
      {"4096 out then 4096 in", {transfer(4096, true, false), transfer(4096, false, true)}, 8192},
      {"4093 and 3, counted in 8-byte steps", {transfer(4093, true, false), transfer(3, true, false)}, -EMSGSIZE},
      {"no buffer at all", {transfer(10, false, false)}, 10},
      {"nothing", {transfer(0, true, true)}, 0},
  };
  for (const Case& c : cases) {
    // A copy, because the cases are const and ioctl takes a pointer it could write through.
    std::vector<spi_ioc_transfer> message = c.transfers;
    // Composed by hand since the number of transfers is known just at run time. The size field
    // carries it: two transfers of 32 bytes give 64.
    const unsigned long request = _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, message.size() * sizeof(spi_ioc_transfer));
    const int result = ioctl(spi.get(), request, message.data());
    EXPECT_EQ(result < 0 ? -errno : result, c.result) << c.what;
  }
  // The buffer was filled with 0x11, so a 0 shows that the receiving transfers did write to it.
  EXPECT_EQ(rx[0], 0) << "the panel sends nothing back";
  // The word size of a single transfer is checked too, not just the device's setting.
  spi_ioc_transfer nine_bits = transfer(2, true, false);
  nine_bits.bits_per_word = 9;
  EXPECT_EQ(error_of(ioctl(spi.get(), SPI_IOC_MESSAGE(1), &nine_bits)), EINVAL);
  // SPI_IOC_MESSAGE(0), written out: the macro's char[0] is no standard C++.
  EXPECT_EQ(ioctl(spi.get(), _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, 0), nullptr), 0) << "an empty message";
  // 20 bytes is not a whole number of 32-byte transfers. The next call has a right size but the
  // wrong direction, which makes it an unknown request instead of a bad argument.
  EXPECT_EQ(error_of(ioctl(spi.get(), _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, 20), tx.data())), EINVAL);
  EXPECT_EQ(error_of(ioctl(spi.get(), _IOC(_IOC_READ, SPI_IOC_MAGIC, 0, 32), tx.data())), ENOTTY);
  // Plain writes go through the same 4096-byte buffer and meet the same limit as messages.
  EXPECT_EQ(write(spi.get(), tx.data(), 4096), 4096);
  EXPECT_EQ(error_of(static_cast<int>(write(spi.get(), tx.data(), 4097))), EMSGSIZE);
  EXPECT_EQ(read(spi.get(), rx.data(), 16), 16);
  pollfd ready{spi.get(), POLLIN | POLLOUT, 0};
  // An SPI device has nothing to wait for, so it is ready both ways at once; the 1 counts the fds
  // that are ready, not the events.
  EXPECT_EQ(poll(&ready, 1, 0), 1);
  EXPECT_EQ(ready.revents, POLLIN | POLLOUT);
}

TEST(Spidev, AbsentDevicesAreNotFound) {
  // The first would be a third chip select on bus 0, the second a bus that is not there.
  for (const char* path : {"/dev/spidev0.2", "/dev/spidev1.0"}) {
    EXPECT_EQ(open(path, O_RDWR), -1) << path;
    EXPECT_EQ(errno, ENOENT) << path;
  }
}

// ---- what the board tells about itself ----

std::string file_text(const char* path) {
  // Reads through stdio, where read_text uses open and read, so both ways into the emulated files
  // are tested. A failed open gives the error's text in brackets, which then shows up in the
  // failed comparison.
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return "(" + std::string(std::strerror(errno)) + ")";
  std::string text;
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

TEST(BoardFiles, APi4WithSpidevsDefaultBuffer) {
  const std::string cpuinfo = file_text("/proc/cpuinfo");
  // The newlines at both ends pin the whole line, so neither a longer model name nor a prefix
  // before "Model" would match.
  EXPECT_NE(cpuinfo.find("\nModel\t\t: Raspberry Pi 4 Model B Rev 1.5\n"), std::string::npos) << cpuinfo;
  EXPECT_EQ(cpuinfo.find("Pi 5"), std::string::npos);
  // Device tree strings end in a zero byte that is part of the file. The length 31 is the 30
  // characters and that byte; without it the string would end before the zero.
  EXPECT_EQ(file_text("/proc/device-tree/model"), std::string("Raspberry Pi 4 Model B Rev 1.5\0", 31));
  // The same 4096 that limits the messages in the Spidev tests; a program may read it here to size
  // its transfers.
  EXPECT_EQ(file_text("/sys/module/spidev/parameters/bufsiz"), "4096\n");
  // The file exists but cannot be opened for writing, so the error is EACCES and not ENOENT.
  EXPECT_EQ(open("/proc/cpuinfo", O_WRONLY), -1);
  EXPECT_EQ(errno, EACCES);
}

}  // namespace

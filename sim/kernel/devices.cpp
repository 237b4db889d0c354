#include "sim/kernel/devices.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spi.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kernel/clock.h"
#include "sim/kernel/scenario.h"
#include "sim/kernel/shared_lines.h"
#include "sim/lifetime.h"
#include "sim/settings.h"
#include "sim/wiring.h"

namespace epd75::kernel {
namespace {

using epd75::sim::BoardCall;

// ---- constants of the kernel's interfaces ----

constexpr std::uint64_t kBiasFlags =
    GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED;
constexpr std::uint64_t kDirectionFlags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
constexpr std::uint64_t kDriveFlags = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
constexpr std::uint64_t kEdgeFlags = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
constexpr std::uint64_t kValidFlags = GPIO_V2_LINE_FLAG_ACTIVE_LOW | kDirectionFlags | kDriveFlags | kBiasFlags |
                                      kEdgeFlags | GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME |
                                      GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;

// lgpio's line flags, as the virtual board takes them: the kernel's flags
// translated back, bit by bit.
struct FlagPair {
  std::uint64_t kernel;
  int lgpio;
};
constexpr std::array<FlagPair, 6> kLgpioFlags = {{
    {GPIO_V2_LINE_FLAG_ACTIVE_LOW, 4},
    {GPIO_V2_LINE_FLAG_OPEN_DRAIN, 8},
    {GPIO_V2_LINE_FLAG_OPEN_SOURCE, 16},
    {GPIO_V2_LINE_FLAG_BIAS_PULL_UP, 32},
    {GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, 64},
    {GPIO_V2_LINE_FLAG_BIAS_DISABLED, 128},
}};

// spidev on a Pi: the device tree's clock for spidev0.x, the controller's
// modes (CPOL, CPHA, CS_HIGH, NO_CS, 3WIRE), 8-bit words only, chip selects
// driven as GPIOs (so a mode written gains SPI_CS_HIGH, as on the Pi), and
// transfers counted against the buffer in kmalloc's alignment.
constexpr std::uint32_t kSpiDefaultSpeedHz = 125'000'000;
constexpr std::uint32_t kSpiControllerModes = SPI_CPOL | SPI_CPHA | SPI_CS_HIGH | SPI_NO_CS | SPI_3WIRE;
constexpr std::uint32_t kSpiWideModes =
    SPI_TX_DUAL | SPI_TX_QUAD | SPI_TX_OCTAL | SPI_RX_DUAL | SPI_RX_QUAD | SPI_RX_OCTAL;
constexpr std::uint32_t kSpiTransferAlign = 8;
// lgpio's code for a line another handle holds, as the virtual board answers a claim.
constexpr int kLgGpioBusy = -79;
// The virtual board's largest SPI count (lgpio's): longer transfers go in pieces.
constexpr std::size_t kBoardSpiChunk = 65536;

// What the kernel's calls take on a Pi 4 (Cortex-A72 at 1.5 GHz), on the
// board's clock, so that a program that times its own calls finds a Pi's
// pace rather than none. Estimates from the parts of each call:
// - an ioctl of the GPIO character device (line info, a request, values,
//   configuration) or of spidev's settings: a system call's way in and out,
//   about 0.5 µs on the Cortex-A72, and about as much of gpiolib's or the
//   SPI core's work (locks, copies, a register write): about 1 µs, so a
//   toggle loop runs at about a million writes a second;
// - an SPI message: spidev's copy of it, the SPI core's synchronous
//   transfer in the caller's context and the BCM2835 driver's set-up of a
//   polled transfer, about 5 µs, then each transfer's bits at its clock
//   and the delays it asks for.
// A read of a line wired to the board takes the board's own time for it
// instead (epd75::sim::kPollCostNs), which paces busy waits as on the virtual board.
constexpr std::int64_t kIoctlNs = 1'000;
constexpr std::int64_t kSpiMessageNs = 5'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// The calling thread's call took `ns` more of the board's time.
void takes(std::int64_t ns) { BoardCall()->elapse(ns); }

// `bytes` at `speed_hz`, eight bits each, with `delay_us` after them and
// `word_delay_us` after each byte.
std::int64_t transfer_ns(std::uint64_t bytes, std::uint32_t speed_hz, std::uint32_t delay_us = 0,
                         std::uint32_t word_delay_us = 0) {
  const std::uint64_t bits_ns = speed_hz == 0 ? 0 : bytes * 8 * kNsPerSecond / speed_hz;
  return static_cast<std::int64_t>(bits_ns + (std::uint64_t{delay_us} + bytes * word_delay_us) * 1000);
}

// The spidev chip-select lines the SPI controller holds as GPIOs while SPI is on.
struct HeldLine {
  int offset;
  const char* consumer;
};
constexpr std::array<HeldLine, 2> kSpiChipSelects = {{{8, "spi0 CS0"}, {7, "spi0 CS1"}}};

// ---- state ----

class LineRequest;

struct Line {
  bool output = false;
  int level = 0;                        // physical level last driven
  const LineRequest* holder = nullptr;  // a request of this program, or none
  std::uint64_t flags = 0;              // as its holder requested it
  std::string consumer;                 // its holder's name; held by another when there is no holder
};

class ChipFile;

struct Chip {
  const ChipSpec* spec = nullptr;
  std::vector<Line> lines;
  std::vector<ChipFile*> files;  // its open chip files, which may watch its lines
  bool held(std::size_t offset) const { return lines[offset].holder != nullptr || !lines[offset].consumer.empty(); }
  // A line was requested, released or reconfigured: the files watching it hear of it.
  void changed(std::uint32_t offset, std::uint32_t event) const;
};

struct SpiDevice {
  std::uint32_t speed_hz = kSpiDefaultSpeedHz;
  std::uint32_t mode = SPI_CS_HIGH;  // as the Pi's device tree sets it up: chip selects driven as GPIOs
  std::uint8_t bits = 8;
  int users = 0;
};

class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual int ioctl(unsigned request, void* arg) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t count) = 0;
  virtual ssize_t write(const void* buffer, std::size_t count) = 0;
  virtual short poll(short requested) const = 0;
  // What fstat tells of it: a character device, or std::nullopt for an anonymous fd.
  virtual std::optional<Node> node() const { return std::nullopt; }
};

// Never destroyed: threads of the program may still call in while it exits.
std::mutex& g_mutex = *new std::mutex;
std::map<int, std::shared_ptr<OpenFile>>& g_files = *new std::map<int, std::shared_ptr<OpenFile>>;
std::map<int, Chip>& g_chips = *new std::map<int, Chip>;
std::map<std::pair<int, int>, SpiDevice>& g_spi = *new std::map<std::pair<int, int>, SpiDevice>;
std::array<std::atomic<bool>, kMaxTrackedFd> g_tracked{};
std::atomic<bool> g_board_started{false};

// fork(): a child never starts with a lock that a thread it does not have
// was holding. Its devices are its own copy of the parent's.
void lock_for_fork() {
  g_mutex.lock();
  clock_before_fork();
}

void unlock_after_fork() {
  clock_after_fork_in_parent();
  g_mutex.unlock();
}

void fresh_after_fork() {
  clock_after_fork_in_child();
  new (&g_mutex) std::mutex;
}

const Scenario& scenario() {
  static const Scenario chosen = [] {
    ParsedScenario parsed = scenario_from_environment();
    std::string problem = parsed.value ? shared_lines_problem() : parsed.error;
    if (!problem.empty()) {
      std::fprintf(stderr, "epd-sim: %s\n", problem.c_str());
      std::exit(2);
    }
    return *parsed.value;
  }();
  return chosen;
}

// The board of this process, made at the first device open: from then on
// the board's clock is the program's (clock.h).
void start_board() {
  if (g_board_started.load()) return;
  { BoardCall call; }
  start_clocks();
  // Registered after the board's own fork handlers: the emulator's locks are
  // taken before the board's, in the order its calls take them.
  pthread_atfork(lock_for_fork, unlock_after_fork, fresh_after_fork);
  g_board_started.store(true);
}

Chip& chip_state(const ChipSpec& spec) {
  auto [it, made] = g_chips.try_emplace(spec.number);
  Chip& chip = it->second;
  if (made) {
    chip.spec = &spec;
    chip.lines.resize(static_cast<std::size_t>(spec.lines));
    if (spec.header) {
      if (scenario().spidev)
        for (const HeldLine& cs : kSpiChipSelects) {
          Line& l = chip.lines[static_cast<std::size_t>(cs.offset)];
          l = {true, 1, nullptr, GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW, cs.consumer};
        }
      if (const auto held = scenario().held_line)
        chip.lines[static_cast<std::size_t>(*held)] = {false, 0, nullptr, GPIO_V2_LINE_FLAG_INPUT, kOtherConsumer};
    }
  }
  return chip;
}

// A new fd for an open device: an eventfd, so that close, dup and poll act
// on a real fd. -errno on failure.
int new_fd(bool cloexec, bool nonblock) {
  const int fd = eventfd(0, (cloexec ? EFD_CLOEXEC : 0) | (nonblock ? EFD_NONBLOCK : 0));
  if (fd < 0) return -errno;
  if (fd >= kMaxTrackedFd) {
    close(fd);
    return -EMFILE;
  }
  return fd;
}

void track(int fd, std::shared_ptr<OpenFile> file) {
  g_files[fd] = std::move(file);
  g_tracked[static_cast<std::size_t>(fd)].store(true);
}

std::shared_ptr<OpenFile> untrack(int fd) {
  g_tracked[static_cast<std::size_t>(fd)].store(false);
  const auto it = g_files.find(fd);
  if (it == g_files.end()) return nullptr;
  std::shared_ptr<OpenFile> file = std::move(it->second);
  g_files.erase(it);
  return file;
}

bool nonzero(std::span<const std::uint32_t> words) {
  return std::any_of(words.begin(), words.end(), [](std::uint32_t w) { return w != 0; });
}

int lgpio_flags(std::uint64_t flags) {
  int out = 0;
  for (const FlagPair& p : kLgpioFlags)
    if ((flags & p.kernel) != 0) out |= p.lgpio;
  return out;
}

// ---- a line configuration, as gpiolib's character device reads it ----

bool in_mask(std::uint64_t mask, std::size_t index) { return ((mask >> index) & 1u) != 0; }

std::uint64_t config_flags(const gpio_v2_line_config& config, std::size_t index) {
  for (std::uint32_t i = 0; i < config.num_attrs; ++i)
    if (config.attrs[i].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && in_mask(config.attrs[i].mask, index))
      return config.attrs[i].attr.flags;
  return config.flags;
}

int config_output_value(const gpio_v2_line_config& config, std::size_t index) {
  for (std::uint32_t i = 0; i < config.num_attrs; ++i)
    if (config.attrs[i].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && in_mask(config.attrs[i].mask, index))
      return in_mask(config.attrs[i].attr.values, index) ? 1 : 0;
  return 0;
}

bool config_debounced(const gpio_v2_line_config& config, std::size_t index) {
  for (std::uint32_t i = 0; i < config.num_attrs; ++i)
    if (config.attrs[i].attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE && in_mask(config.attrs[i].mask, index)) return true;
  return false;
}

int validate_flags(std::uint64_t flags) {
  if ((flags & ~kValidFlags) != 0) return -EINVAL;
  if ((flags & GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE) != 0) return -EOPNOTSUPP;  // no timestamp engine on a Pi
  if ((flags & kDirectionFlags) == kDirectionFlags) return -EINVAL;
  if ((flags & kEdgeFlags) != 0 && (flags & GPIO_V2_LINE_FLAG_INPUT) == 0) return -EINVAL;
  if ((flags & kDriveFlags) == kDriveFlags) return -EINVAL;
  if ((flags & kDriveFlags) != 0 && (flags & GPIO_V2_LINE_FLAG_OUTPUT) == 0) return -EINVAL;
  if ((flags & kBiasFlags) != 0 && (flags & kDirectionFlags) == 0) return -EINVAL;
  const std::uint64_t bias = flags & kBiasFlags;
  if ((bias & (bias - 1)) != 0) return -EINVAL;  // at most one bias
  return 0;
}

int validate_config(const gpio_v2_line_config& config, std::uint32_t lines) {
  if (config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) return -EINVAL;
  if (nonzero(config.padding)) return -EINVAL;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::uint64_t flags = config_flags(config, i);
    if (const int error = validate_flags(flags)) return error;
    if (config_debounced(config, i) && (flags & GPIO_V2_LINE_FLAG_INPUT) == 0) return -EINVAL;
  }
  return 0;
}

// ---- the v1 interface's flags, as gpiolib turns them into the v2 interface's ----

struct V1Flag {
  std::uint32_t v1;
  std::uint64_t v2;
};
constexpr std::array<V1Flag, 8> kV1Flags = {{
    {GPIOHANDLE_REQUEST_INPUT, GPIO_V2_LINE_FLAG_INPUT},
    {GPIOHANDLE_REQUEST_OUTPUT, GPIO_V2_LINE_FLAG_OUTPUT},
    {GPIOHANDLE_REQUEST_ACTIVE_LOW, GPIO_V2_LINE_FLAG_ACTIVE_LOW},
    {GPIOHANDLE_REQUEST_OPEN_DRAIN, GPIO_V2_LINE_FLAG_OPEN_DRAIN},
    {GPIOHANDLE_REQUEST_OPEN_SOURCE, GPIO_V2_LINE_FLAG_OPEN_SOURCE},
    {GPIOHANDLE_REQUEST_BIAS_PULL_UP, GPIO_V2_LINE_FLAG_BIAS_PULL_UP},
    {GPIOHANDLE_REQUEST_BIAS_PULL_DOWN, GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN},
    {GPIOHANDLE_REQUEST_BIAS_DISABLE, GPIO_V2_LINE_FLAG_BIAS_DISABLED},
}};
constexpr std::uint32_t kV1ValidFlags = 0xFF;

std::uint64_t v2_flags(std::uint32_t v1) {
  std::uint64_t out = 0;
  for (const V1Flag& f : kV1Flags)
    if ((v1 & f.v1) != 0) out |= f.v2;
  return out;
}

// A line handle's flags and output values as a v2 configuration, checked
// as the kernel checks v1 requests. 0 or -errno.
int v1_config(std::uint32_t flags, const std::uint8_t* values, std::size_t lines, gpio_v2_line_config& config) {
  if ((flags & ~kV1ValidFlags) != 0) return -EINVAL;
  config = {};
  config.flags = v2_flags(flags);
  if (const int error = validate_flags(config.flags)) return error;
  if ((flags & GPIOHANDLE_REQUEST_OUTPUT) != 0) {
    config.num_attrs = 1;
    config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    config.attrs[0].mask = lines >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << lines) - 1;
    for (std::size_t i = 0; i < lines; ++i)
      if (values[i] != 0) config.attrs[0].attr.values |= std::uint64_t{1} << i;
  }
  return 0;
}

// A v2 line's flags as the v1 interface's line info gives them.
std::uint32_t v1_info_flags(std::uint64_t flags) {
  std::uint32_t out = 0;
  for (const V1Flag& f : kV1Flags)
    if ((flags & f.v2) != 0 && (f.v1 & (GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT)) == 0) out |= f.v1;
  if ((flags & GPIO_V2_LINE_FLAG_USED) != 0) out |= GPIOLINE_FLAG_KERNEL;
  if ((flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) out |= GPIOLINE_FLAG_IS_OUT;
  return out;
}

// ---- /dev/gpiochipN ----

class ChipFile final : public OpenFile, public std::enable_shared_from_this<ChipFile> {
 public:
  ChipFile(Chip& chip, int board_handle) : chip_(chip), board_handle_(board_handle) { chip_.files.push_back(this); }
  // The chip's handle on the board goes once no fd of the chip or of its
  // line requests is open, as the kernel keeps the chip for its requests.
  ~ChipFile() override {
    std::erase(chip_.files, this);
    if (board_handle_ >= 0) BoardCall()->gpiochip_close(board_handle_);
  }
  ChipFile(const ChipFile&) = delete;
  ChipFile& operator=(const ChipFile&) = delete;

  Chip& chip() { return chip_; }
  int number() const { return chip_.spec->number; }
  // What another process's line info shows of a line this process holds.
  std::uint64_t shown_flags(std::uint32_t offset) const {
    gpio_v2_line_info info{};
    info.offset = offset;
    own_line_info(info);
    return info.flags;
  }
  // The virtual board's handle when `offset` is a line wired to the panel's model, else -1.
  int board_handle(std::uint32_t offset) const {
    return board_handle_ >= 0 && offset < static_cast<std::uint32_t>(kHeaderLines) ? board_handle_ : -1;
  }

  int ioctl(unsigned request, void* arg) override;
  // The changes of watched lines, oldest first; with none, waits for one
  // (EAGAIN when non-blocking). Called without the emulator's lock.
  ssize_t read(int fd, void* buffer, std::size_t count) override;
  ssize_t write(const void*, std::size_t) override { return -EINVAL; }
  short poll(short requested) const override {
    const short readable = POLLIN | POLLRDNORM;
    return changes_.empty() ? short{0} : static_cast<short>(requested & readable);
  }
  void changed(std::uint32_t offset, std::uint32_t event);
  std::optional<Node> node() const override {
    return Node{Node::Kind::device, kGpioMajor, static_cast<unsigned>(chip_.spec->number), true};
  }

 private:
  enum class Abi { none, v1, v2 };
  int chip_ioctl(unsigned request, void* arg);
  int chip_info(gpiochip_info& info) const;
  // A line's info as a program reads it: this process's view of the line,
  // or, for a line it does not hold, another process's request of it.
  int line_info(gpio_v2_line_info& info) const;
  int own_line_info(gpio_v2_line_info& info) const;
  int line_info_v1(gpioline_info& info) const;
  int request_lines(gpio_v2_line_request& request);
  int request_handle(gpiohandle_request& request);
  int request_event(gpioevent_request& request);
  // A request's lines and configuration, as GPIO_V2_GET_LINE_IOCTL takes them.
  int grant(std::vector<std::uint32_t> offsets, const gpio_v2_line_config& config, const char* consumer, int interface,
            int& fd);
  int watch(std::uint32_t offset, Abi abi);
  int unwatch(std::uint32_t offset);

  Chip& chip_;
  int board_handle_;
  Abi watch_abi_ = Abi::none;
  std::vector<std::uint32_t> watched_;
  std::deque<gpio_v2_line_info_changed> changes_;
};

void Chip::changed(std::uint32_t offset, std::uint32_t event) const {
  for (ChipFile* f : files) f->changed(offset, event);
}

// The fds a chip gives for lines: the v2 interface's line requests, and the
// v1 interface's line handles and line event requests.
enum Interface { kV2Request, kV1Handle, kV1Event };

class LineRequest final : public OpenFile {
 public:
  LineRequest(std::shared_ptr<ChipFile> chip, std::vector<std::uint32_t> offsets, int interface)
      : chip_(std::move(chip)), offsets_(std::move(offsets)), interface_(interface) {}
  ~LineRequest() override {
    if (granted_) {
      SharedLines shared(SharedLines::Access::change);
      for (const std::uint32_t offset : offsets_)
        if (line_at(offset).holder == this) shared.release(chip_->number(), offset);
    }
    for (const std::uint32_t offset : offsets_) {
      Line& l = line_at(offset);
      if (l.holder != this) continue;
      l.holder = nullptr;
      l.flags = 0;
      l.consumer.clear();
      if (granted_) chip_->chip().changed(offset, GPIO_V2_LINE_CHANGED_RELEASED);
      if (const int h = chip_->board_handle(offset); h >= 0) BoardCall()->gpio_free(h, static_cast<int>(offset));
    }
  }
  LineRequest(const LineRequest&) = delete;
  LineRequest& operator=(const LineRequest&) = delete;

  // Takes the lines and sets each as `config` says. -errno when the board
  // refused a claim (the destructor then gives back what was taken).
  int take(const gpio_v2_line_config& config) {
    for (const std::uint32_t offset : offsets_) line_at(offset).holder = this;
    for (std::size_t i = 0; i < offsets_.size(); ++i)
      if (const int error = configure(i, config_flags(config, i), config_output_value(config, i))) return error;
    return 0;
  }
  // The request is granted: its consumer on each line, watchers told.
  // Other processes see it in `shared`.
  void granted(const char* consumer, SharedLines& shared) {
    granted_ = true;
    for (const std::uint32_t offset : offsets_) {
      line_at(offset).consumer = consumer[0] != '\0' ? consumer : "?";
      shared.hold(chip_->number(), offset, chip_->shown_flags(offset), line_at(offset).consumer);
    }
    for (const std::uint32_t offset : offsets_) chip_->chip().changed(offset, GPIO_V2_LINE_CHANGED_REQUESTED);
  }

  int ioctl(unsigned request, void* arg) override {
    read_board_ = false;
    const int result = line_ioctl(request, arg);
    if (!read_board_) takes(kIoctlNs);
    return result;
  }
  // No edge is ever detected: reads find no event.
  ssize_t read(int fd, void* buffer, std::size_t count) override {
    if (interface_ == kV1Handle) return -EINVAL;  // a line handle has no events
    if (count < (interface_ == kV1Event ? sizeof(gpioevent_data) : sizeof(gpio_v2_line_event))) return -EINVAL;
    return ::read(fd, buffer, count) < 0 ? -errno : -EIO;
  }
  ssize_t write(const void*, std::size_t) override { return -EBADF; }  // line fds are read-only
  short poll(short) const override { return 0; }

 private:
  Line& line_at(std::uint32_t offset) { return chip_->chip().lines[offset]; }

  int line_ioctl(unsigned request, void* arg) {
    if (arg == nullptr) return -EFAULT;
    if (interface_ != kV2Request) return ioctl_v1(request, arg);
    switch (request) {
      case GPIO_V2_LINE_GET_VALUES_IOCTL: return get_values(*static_cast<gpio_v2_line_values*>(arg));
      case GPIO_V2_LINE_SET_VALUES_IOCTL: return set_values(*static_cast<const gpio_v2_line_values*>(arg));
      case GPIO_V2_LINE_SET_CONFIG_IOCTL: return set_config(*static_cast<const gpio_v2_line_config*>(arg));
      default: return -EINVAL;
    }
  }

  // A line handle's values and configuration, and an event request's value.
  int ioctl_v1(unsigned request, void* arg) {
    const std::uint64_t all = mask_of_lines();
    if (request == GPIOHANDLE_GET_LINE_VALUES_IOCTL) {
      gpio_v2_line_values values{0, all};
      if (const int error = get_values(values)) return error;
      auto& data = *static_cast<gpiohandle_data*>(arg);
      data = {};
      for (std::size_t i = 0; i < offsets_.size(); ++i) data.values[i] = in_mask(values.bits, i) ? 1 : 0;
      return 0;
    }
    if (interface_ != kV1Handle) return -EINVAL;
    if (request == GPIOHANDLE_SET_LINE_VALUES_IOCTL) {
      const auto& data = *static_cast<const gpiohandle_data*>(arg);
      gpio_v2_line_values values{0, all};
      for (std::size_t i = 0; i < offsets_.size(); ++i)
        if (data.values[i] != 0) values.bits |= std::uint64_t{1} << i;
      return set_values(values);
    }
    if (request == GPIOHANDLE_SET_CONFIG_IOCTL) {
      const auto& config = *static_cast<const gpiohandle_config*>(arg);
      if (nonzero(config.padding)) return -EINVAL;
      gpio_v2_line_config v2{};
      if (const int error = v1_config(config.flags, config.default_values, offsets_.size(), v2)) return error;
      return set_config(v2);
    }
    return -EINVAL;
  }

  int configure(std::size_t index, std::uint64_t flags, int value) {
    const std::uint32_t offset = offsets_[index];
    Line& l = line_at(offset);
    l.flags = flags;
    if ((flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) {
      l.output = true;
      l.level = (value != 0) != ((flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0) ? 1 : 0;
    } else if ((flags & GPIO_V2_LINE_FLAG_INPUT) != 0) {
      l.output = false;
    }  // neither: the line keeps its direction ("as is")
    const int h = chip_->board_handle(offset);
    if (h < 0) return 0;
    const int line = static_cast<int>(offset);
    const int result = l.output ? BoardCall()->claim_output(h, lgpio_flags(flags), line, l.level)
                                : BoardCall()->claim_input(h, lgpio_flags(flags), line);
    if (result >= 0) return 0;
    return result == kLgGpioBusy ? -EBUSY : -EINVAL;
  }

  int physical_level(std::uint32_t offset) {
    Line& l = line_at(offset);
    if (const int h = chip_->board_handle(offset); h >= 0) {
      read_board_ = true;
      const int level = BoardCall()->gpio_read(h, static_cast<int>(offset));
      return level < 0 ? 0 : level;
    }
    if (l.output) return l.level;
    return (l.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0 ? 1 : 0;
  }

  int get_values(gpio_v2_line_values& values) {
    const std::uint64_t mask = values.mask & mask_of_lines();
    if (mask == 0) return -EINVAL;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
      if (!in_mask(mask, i)) continue;
      const bool active_low = (line_at(offsets_[i]).flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0;
      if ((physical_level(offsets_[i]) != 0) != active_low) bits |= std::uint64_t{1} << i;
    }
    values.bits = bits;
    return 0;
  }

  int set_values(const gpio_v2_line_values& values) {
    const std::uint64_t mask = values.mask & mask_of_lines();
    for (std::size_t i = 0; i < offsets_.size(); ++i)
      if (in_mask(mask, i) && !line_at(offsets_[i]).output) return -EPERM;
    if (mask == 0) return -EINVAL;
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
      if (!in_mask(mask, i)) continue;
      Line& l = line_at(offsets_[i]);
      l.level = in_mask(values.bits, i) != ((l.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0) ? 1 : 0;
      if (const int h = chip_->board_handle(offsets_[i]); h >= 0)
        BoardCall()->gpio_write(h, static_cast<int>(offsets_[i]), l.level);
    }
    return 0;
  }

  int set_config(const gpio_v2_line_config& config) {
    if (const int error = validate_config(config, static_cast<std::uint32_t>(offsets_.size()))) return error;
    for (std::size_t i = 0; i < offsets_.size(); ++i)
      if (const int error = configure(i, config_flags(config, i), config_output_value(config, i))) return error;
    {
      SharedLines shared(SharedLines::Access::change);
      for (const std::uint32_t offset : offsets_)
        shared.hold(chip_->number(), offset, chip_->shown_flags(offset), line_at(offset).consumer);
    }
    for (const std::uint32_t offset : offsets_) chip_->chip().changed(offset, GPIO_V2_LINE_CHANGED_CONFIG);
    return 0;
  }

  std::uint64_t mask_of_lines() const {
    return offsets_.size() >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << offsets_.size()) - 1;
  }

  std::shared_ptr<ChipFile> chip_;
  std::vector<std::uint32_t> offsets_;
  int interface_;
  bool granted_ = false;
  bool read_board_ = false;  // the call in progress read a line wired to the board
};

int ChipFile::ioctl(unsigned request, void* arg) {
  const int result = chip_ioctl(request, arg);
  takes(kIoctlNs);
  return result;
}

int ChipFile::chip_ioctl(unsigned request, void* arg) {
  if (arg == nullptr) return -EFAULT;
  switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL: return chip_info(*static_cast<gpiochip_info*>(arg));
    case GPIO_V2_GET_LINEINFO_IOCTL: return line_info(*static_cast<gpio_v2_line_info*>(arg));
    case GPIO_V2_GET_LINE_IOCTL: return request_lines(*static_cast<gpio_v2_line_request*>(arg));
    case GPIO_GET_LINEINFO_IOCTL: return line_info_v1(*static_cast<gpioline_info*>(arg));
    case GPIO_GET_LINEHANDLE_IOCTL: return request_handle(*static_cast<gpiohandle_request*>(arg));
    case GPIO_GET_LINEEVENT_IOCTL: return request_event(*static_cast<gpioevent_request*>(arg));
    case GPIO_V2_GET_LINEINFO_WATCH_IOCTL: {
      auto& info = *static_cast<gpio_v2_line_info*>(arg);
      if (nonzero(info.padding)) return -EINVAL;
      if (const int error = watch(info.offset, Abi::v2)) return error;
      return line_info(info);
    }
    case GPIO_GET_LINEINFO_WATCH_IOCTL: {
      auto& info = *static_cast<gpioline_info*>(arg);
      if (const int error = watch(info.line_offset, Abi::v1)) return error;
      return line_info_v1(info);
    }
    case GPIO_GET_LINEINFO_UNWATCH_IOCTL: return unwatch(*static_cast<const std::uint32_t*>(arg));
    default: return -EINVAL;
  }
}

int ChipFile::watch(std::uint32_t offset, Abi abi) {
  if (offset >= chip_.lines.size()) return -EINVAL;
  if (watch_abi_ != Abi::none && watch_abi_ != abi) return -EPERM;  // one interface's watches per chip fd
  if (std::find(watched_.begin(), watched_.end(), offset) != watched_.end()) return -EBUSY;
  watch_abi_ = abi;
  watched_.push_back(offset);
  return 0;
}

int ChipFile::unwatch(std::uint32_t offset) {
  if (offset >= chip_.lines.size()) return -EINVAL;
  const auto it = std::find(watched_.begin(), watched_.end(), offset);
  if (it == watched_.end()) return -EBUSY;
  watched_.erase(it);
  return 0;
}

void ChipFile::changed(std::uint32_t offset, std::uint32_t event) {
  if (std::find(watched_.begin(), watched_.end(), offset) == watched_.end()) return;
  gpio_v2_line_info_changed change{};
  change.info.offset = offset;
  own_line_info(change.info);
  change.timestamp_ns = static_cast<std::uint64_t>(board_time_ns(CLOCK_MONOTONIC).value_or(0));
  change.event_type = event;
  changes_.push_back(change);
  // A reader waits on the eventfd behind the chip's fds: one of them wakes it.
  const std::uint64_t one = 1;
  for (const auto& [fd, file] : g_files)
    if (file.get() == this) {
      (void)::write(fd, &one, sizeof one);
      break;
    }
}

ssize_t ChipFile::read(int fd, void* buffer, std::size_t count) {
  for (;;) {
    {
      const std::lock_guard lock(g_mutex);
      const bool v1 = watch_abi_ == Abi::v1;
      const std::size_t size = v1 ? sizeof(gpioline_info_changed) : sizeof(gpio_v2_line_info_changed);
      if (count < size) return -EINVAL;
      if (!changes_.empty()) {
        const gpio_v2_line_info_changed change = changes_.front();
        changes_.pop_front();
        if (!v1) {
          std::memcpy(buffer, &change, size);
          return static_cast<ssize_t>(size);
        }
        gpioline_info_changed old{};
        old.info.line_offset = change.info.offset;
        old.info.flags = v1_info_flags(change.info.flags);
        std::memcpy(old.info.name, change.info.name, sizeof old.info.name);
        std::memcpy(old.info.consumer, change.info.consumer, sizeof old.info.consumer);
        old.timestamp = change.timestamp_ns;
        old.event_type = change.event_type;
        std::memcpy(buffer, &old, size);
        return static_cast<ssize_t>(size);
      }
    }
    std::uint64_t counter = 0;
    if (::read(fd, &counter, sizeof counter) < 0) return -errno;  // EAGAIN when non-blocking
  }
}

int ChipFile::line_info_v1(gpioline_info& info) const {
  gpio_v2_line_info v2{};
  v2.offset = info.line_offset;
  if (const int error = line_info(v2)) return error;
  info = {};
  info.line_offset = v2.offset;
  info.flags = v1_info_flags(v2.flags);
  std::memcpy(info.name, v2.name, sizeof info.name);
  std::memcpy(info.consumer, v2.consumer, sizeof info.consumer);
  return 0;
}

int ChipFile::request_handle(gpiohandle_request& request) {
  if (request.lines == 0 || request.lines > GPIOHANDLES_MAX) return -EINVAL;
  gpio_v2_line_config config{};
  if (const int error = v1_config(request.flags, request.default_values, request.lines, config)) return error;
  char consumer[GPIO_MAX_NAME_SIZE + 1] = {};
  std::memcpy(consumer, request.consumer_label, GPIO_MAX_NAME_SIZE);
  return grant({request.lineoffsets, request.lineoffsets + request.lines}, config, consumer, kV1Handle, request.fd);
}

int ChipFile::request_event(gpioevent_request& request) {
  constexpr std::uint32_t kEdges = GPIOEVENT_REQUEST_RISING_EDGE | GPIOEVENT_REQUEST_FALLING_EDGE;
  if ((request.eventflags & ~kEdges) != 0) return -EINVAL;
  // Events of output lines are refused: only inputs are watched for edges.
  if ((request.handleflags &
       (GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE)) != 0)
    return -EINVAL;
  gpio_v2_line_config config{};
  constexpr std::uint8_t kNoValues[1] = {};
  if (const int error = v1_config(request.handleflags | GPIOHANDLE_REQUEST_INPUT, kNoValues, 1, config)) return error;
  if ((request.eventflags & GPIOEVENT_REQUEST_RISING_EDGE) != 0) config.flags |= GPIO_V2_LINE_FLAG_EDGE_RISING;
  if ((request.eventflags & GPIOEVENT_REQUEST_FALLING_EDGE) != 0) config.flags |= GPIO_V2_LINE_FLAG_EDGE_FALLING;
  char consumer[GPIO_MAX_NAME_SIZE + 1] = {};
  std::memcpy(consumer, request.consumer_label, GPIO_MAX_NAME_SIZE);
  return grant({request.lineoffset}, config, consumer, kV1Event, request.fd);
}

int ChipFile::chip_info(gpiochip_info& info) const {
  info = {};
  std::snprintf(info.name, sizeof info.name, "gpiochip%d", chip_.spec->number);
  std::snprintf(info.label, sizeof info.label, "%s", chip_.spec->label);
  info.lines = static_cast<std::uint32_t>(chip_.spec->lines);
  return 0;
}

int ChipFile::line_info(gpio_v2_line_info& info) const {
  if (const int error = own_line_info(info)) return error;
  if (chip_.held(info.offset)) return 0;
  const SharedLines shared(SharedLines::Access::read);
  if (const auto other = shared.other_holder(number(), info.offset)) {
    info.flags = other->flags;
    std::snprintf(info.consumer, sizeof info.consumer, "%s", other->consumer.c_str());
  }
  return 0;
}

int ChipFile::own_line_info(gpio_v2_line_info& info) const {
  if (nonzero(info.padding)) return -EINVAL;
  const std::uint32_t offset = info.offset;
  if (offset >= chip_.lines.size()) return -EINVAL;
  const Line& l = chip_.lines[offset];
  info = {};
  info.offset = offset;
  std::snprintf(info.name, sizeof info.name, "%s", line_name(*chip_.spec, static_cast<int>(offset)).c_str());
  std::snprintf(info.consumer, sizeof info.consumer, "%s", l.consumer.c_str());
  std::uint64_t flags = l.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
  if (chip_.held(offset)) {
    flags |= GPIO_V2_LINE_FLAG_USED;
    flags |= l.flags & ~kDirectionFlags;
  }
  info.flags = flags;
  return 0;
}

int ChipFile::request_lines(gpio_v2_line_request& request) {
  const std::uint32_t count = request.num_lines;
  if (count == 0 || count > GPIO_V2_LINES_MAX) return -EINVAL;
  if (nonzero(request.padding)) return -EINVAL;
  if (const int error = validate_config(request.config, count)) return error;
  char consumer[GPIO_MAX_NAME_SIZE + 1] = {};
  std::memcpy(consumer, request.consumer, GPIO_MAX_NAME_SIZE);
  return grant({request.offsets, request.offsets + count}, request.config, consumer, kV2Request, request.fd);
}

int ChipFile::grant(std::vector<std::uint32_t> offsets, const gpio_v2_line_config& config, const char* consumer,
                    int interface, int& fd_out) {
  for (const std::uint32_t offset : offsets)
    if (offset >= chip_.lines.size()) return -EINVAL;
  // Held here, by another process of this Pi, or named twice.
  SharedLines shared(SharedLines::Access::change);
  for (std::size_t i = 0; i < offsets.size(); ++i)
    if (chip_.held(offsets[i]) || shared.other_holder(number(), offsets[i]) ||
        std::find(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(i), offsets[i]) !=
            offsets.begin() + static_cast<std::ptrdiff_t>(i))
      return -EBUSY;
  const int fd = new_fd(true, false);
  if (fd < 0) return fd;
  auto lines = std::make_shared<LineRequest>(shared_from_this(), std::move(offsets), interface);
  if (const int error = lines->take(config)) {
    lines.reset();
    close(fd);
    return error;
  }
  lines->granted(consumer, shared);
  track(fd, std::move(lines));
  fd_out = fd;
  return 0;
}

// ---- /dev/spidevB.C ----

// A panel on this SPI device: spidev0.0's unless EPD_SIM_PANELS wires the
// panels, else each device it names.
std::vector<epd75::sim::SpiDevice> wired_devices() {
  const auto parsed = epd75::sim::settings_from_environment();
  if (!parsed.value || parsed.value->default_panels) return {{0, 0}};
  std::vector<epd75::sim::SpiDevice> devices;
  for (const epd75::sim::Wiring& w : parsed.value->panels) devices.push_back(epd75::sim::device_of(w));
  return devices;
}

bool panel_wired(int bus, int cs) {
  static const std::vector<epd75::sim::SpiDevice>* const wired = new std::vector(wired_devices());  // kept to the end
  return std::find(wired->begin(), wired->end(), epd75::sim::SpiDevice{bus, cs}) != wired->end();
}

class SpiFile final : public OpenFile {
 public:
  // The board's side of the link opens when the clock is set (lgpio sets it
  // right after the open) or at the first transfer, whichever comes first:
  // the board then sees the clock the bytes go at, not the device tree's.
  // A device no panel is wired to is an unconnected bus: its bytes go
  // nowhere, it reads zeros, and the board never sees it.
  SpiFile(SpiDevice& device, int bus, int cs, int access)
      : device_(device), bus_(bus), cs_(cs), wired_(panel_wired(bus, cs)), access_(access) {
    ++device_.users;
  }
  ~SpiFile() override {
    if (wired_) BoardCall()->spi_close(board());
    // spidev's last close gives the device its clock from the device tree again.
    if (--device_.users == 0) device_.speed_hz = kSpiDefaultSpeedHz;
  }
  SpiFile(const SpiFile&) = delete;
  SpiFile& operator=(const SpiFile&) = delete;

  int ioctl(unsigned request, void* arg) override;
  ssize_t read(int, void* buffer, std::size_t count) override {
    if (access_ == O_WRONLY) return -EBADF;
    if (count > scenario().spi_bufsiz) return -EMSGSIZE;
    receive(static_cast<char*>(buffer), count);
    takes(kSpiMessageNs + transfer_ns(count, device_.speed_hz));
    return static_cast<ssize_t>(count);
  }
  ssize_t write(const void* buffer, std::size_t count) override {
    if (access_ == O_RDONLY) return -EBADF;
    if (count > scenario().spi_bufsiz) return -EMSGSIZE;
    send(static_cast<const char*>(buffer), count);
    takes(kSpiMessageNs + transfer_ns(count, device_.speed_hz));
    return static_cast<ssize_t>(count);
  }
  std::optional<Node> node() const override {
    return Node{Node::Kind::device, kSpidevMajor, static_cast<unsigned>(cs_), true};
  }
  // spidev has no poll of its own: the kernel's default, always ready.
  short poll(short requested) const override {
    return static_cast<short>(requested & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM));
  }

 private:
  int message(unsigned request, void* arg);
  int setting(unsigned request, void* arg);
  int set_mode(std::uint32_t mode);

  int board() {
    if (!wired_) return -1;
    if (!board_opened_) {
      board_ = BoardCall()->spi_open(bus_, cs_, static_cast<int>(device_.speed_hz),
                                     static_cast<int>(device_.mode & SPI_MODE_X_MASK));
      board_opened_ = true;
    }
    return board_;
  }
  // The bytes onto the board's link, in pieces the board takes.
  void send(const char* bytes, std::size_t count) {
    if (!wired_) return;
    for (std::size_t done = 0; done < count; done += kBoardSpiChunk)
      BoardCall()->spi_write(board(), bytes + done, static_cast<int>(std::min(kBoardSpiChunk, count - done)));
  }
  void receive(char* bytes, std::size_t count) {
    if (!wired_) {
      std::memset(bytes, 0, count);
      return;
    }
    for (std::size_t done = 0; done < count; done += kBoardSpiChunk)
      BoardCall()->spi_read(board(), bytes + done, static_cast<int>(std::min(kBoardSpiChunk, count - done)));
  }

  SpiDevice& device_;
  int bus_, cs_;
  bool wired_;
  int board_ = -1;
  bool board_opened_ = false;
  int access_;
};

int SpiFile::set_mode(std::uint32_t mode) {
  if ((mode & ~SPI_MODE_USER_MASK) != 0) return -EINVAL;
  mode |= SPI_CS_HIGH;     // chip selects driven as GPIOs
  mode &= ~kSpiWideModes;  // the SPI core drops dual/quad/octal modes the controller lacks
  if ((mode & ~(kSpiControllerModes | SPI_CS_WORD)) != 0) return -EINVAL;
  device_.mode = mode;
  return 0;
}

int SpiFile::ioctl(unsigned request, void* arg) {
  const bool transfers = _IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == _IOC_NR(SPI_IOC_MESSAGE(0));
  const int result = transfers ? message(request, arg) : setting(request, arg);
  // A message takes its transfers' time (message()); a refused or empty one a call's.
  if (!transfers || result < 0 || _IOC_SIZE(request) == 0) takes(kIoctlNs);
  return result;
}

int SpiFile::setting(unsigned request, void* arg) {
  if (_IOC_TYPE(request) != SPI_IOC_MAGIC) return -ENOTTY;
  if (arg == nullptr) return -EFAULT;
  switch (request) {
    case SPI_IOC_RD_MODE: *static_cast<std::uint8_t*>(arg) = static_cast<std::uint8_t>(device_.mode); return 0;
    case SPI_IOC_RD_MODE32: *static_cast<std::uint32_t*>(arg) = device_.mode; return 0;
    case SPI_IOC_RD_LSB_FIRST: *static_cast<std::uint8_t*>(arg) = (device_.mode & SPI_LSB_FIRST) != 0 ? 1 : 0; return 0;
    case SPI_IOC_RD_BITS_PER_WORD: *static_cast<std::uint8_t*>(arg) = device_.bits; return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ: *static_cast<std::uint32_t*>(arg) = device_.speed_hz; return 0;
    case SPI_IOC_WR_MODE: return set_mode(*static_cast<const std::uint8_t*>(arg));
    case SPI_IOC_WR_MODE32: return set_mode(*static_cast<const std::uint32_t*>(arg));
    case SPI_IOC_WR_LSB_FIRST:
      // The Pi's controllers send the most significant bit first only.
      return *static_cast<const std::uint8_t*>(arg) != 0 ? -EINVAL : 0;
    case SPI_IOC_WR_BITS_PER_WORD: {
      const std::uint8_t bits = *static_cast<const std::uint8_t*>(arg);
      if (bits != 0 && bits != 8) return -EINVAL;
      device_.bits = 8;
      return 0;
    }
    case SPI_IOC_WR_MAX_SPEED_HZ: {
      const std::uint32_t speed = *static_cast<const std::uint32_t*>(arg);
      if (speed == 0) return -EINVAL;
      device_.speed_hz = speed;
      board();
      return 0;
    }
    default: return message(request, arg);
  }
}

std::uint64_t aligned(std::uint32_t length) {
  return (std::uint64_t{length} + kSpiTransferAlign - 1) / kSpiTransferAlign * kSpiTransferAlign;
}

// The lines a transfer's bits go on: 0 or 1 (SPI_NBITS_SINGLE, a kernel-side
// name); the Pi's controllers have no dual or quad lines.
// A buffer address as spidev's transfers carry it (64 bits on every processor).
char* user_pointer(std::uint64_t address) {
  return reinterpret_cast<char*>(static_cast<std::uintptr_t>(address));  // NOLINT(performance-no-int-to-ptr): the ABI's
}

bool valid_nbits(std::uint8_t nbits) { return nbits <= 1; }

int SpiFile::message(unsigned request, void* arg) {
  if (_IOC_NR(request) != _IOC_NR(SPI_IOC_MESSAGE(0)) || _IOC_DIR(request) != _IOC_WRITE) return -ENOTTY;
  const std::size_t size = _IOC_SIZE(request);
  if (size % sizeof(spi_ioc_transfer) != 0) return -EINVAL;
  const std::span<const spi_ioc_transfer> transfers(static_cast<const spi_ioc_transfer*>(arg),
                                                    size / sizeof(spi_ioc_transfer));
  if (transfers.empty()) return 0;
  if (arg == nullptr) return -EFAULT;
  // spidev's checks: lengths and the buffer size, the bytes each way counted apart.
  std::uint64_t total = 0;
  std::uint64_t tx_total = 0;
  std::uint64_t rx_total = 0;
  const unsigned bufsiz = scenario().spi_bufsiz;
  for (const spi_ioc_transfer& t : transfers) {
    total += t.len;
    if (total > INT_MAX || t.len > INT_MAX) return -EMSGSIZE;
    if (t.rx_buf != 0 && (rx_total += aligned(t.len)) > bufsiz) return -EMSGSIZE;
    if (t.tx_buf != 0 && (tx_total += aligned(t.len)) > bufsiz) return -EMSGSIZE;
  }
  // The SPI core's: word size, lines per bit, one direction at a time on three wires.
  for (const spi_ioc_transfer& t : transfers) {
    if (t.bits_per_word != 0 && t.bits_per_word != 8) return -EINVAL;
    if ((t.tx_buf != 0 && !valid_nbits(t.tx_nbits)) || (t.rx_buf != 0 && !valid_nbits(t.rx_nbits))) return -EINVAL;
    if ((device_.mode & SPI_3WIRE) != 0 && t.tx_buf != 0 && t.rx_buf != 0) return -EINVAL;
  }
  // A transfer with bytes to send puts them on the link (the panel sends
  // nothing back: received bytes are zeros); one without is a read. The
  // message then takes its time.
  std::int64_t took = kSpiMessageNs;
  for (const spi_ioc_transfer& t : transfers) {
    took += transfer_ns(t.len, t.speed_hz != 0 ? t.speed_hz : device_.speed_hz, t.delay_usecs, t.word_delay_usecs);
    if (t.len == 0) continue;
    char* rx = user_pointer(t.rx_buf);
    if (t.tx_buf != 0) {
      send(user_pointer(t.tx_buf), t.len);
      if (rx != nullptr) std::memset(rx, 0, t.len);
    } else if (rx != nullptr) {
      receive(rx, t.len);
    } else {
      std::vector<char> discard(t.len);
      receive(discard.data(), discard.size());
    }
  }
  takes(took);
  return static_cast<int>(total);
}

// ---- paths ----

// The device number at the start of `rest` (taken off it): digits without a
// leading zero; `last`: nothing may follow.
std::optional<int> device_number(std::string_view& rest, bool last) {
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  if (n == 0 || n > 6 || (n > 1 && rest[0] == '0')) return std::nullopt;
  int value = 0;
  std::from_chars(rest.data(), rest.data() + n, value);
  rest.remove_prefix(n);
  if (last && !rest.empty()) return std::nullopt;
  return value;
}

int open_chip(int number, int flags) {
  const ChipSpec* spec = scenario().chip(number);
  if (spec == nullptr) return -ENOENT;
  if (!scenario().access) return -EACCES;
  int board_handle = -1;
  if (spec->header) {
    board_handle = BoardCall()->gpiochip_open(spec->number);
    if (board_handle < 0) return -ENOENT;  // the virtual board's no-gpiochip fault
  }
  const int fd = new_fd((flags & O_CLOEXEC) != 0, (flags & O_NONBLOCK) != 0);
  if (fd < 0) {
    if (board_handle >= 0) BoardCall()->gpiochip_close(board_handle);
    return fd;
  }
  track(fd, std::make_shared<ChipFile>(chip_state(*spec), board_handle));
  return fd;
}

int open_spi(int bus, int cs, int flags) {
  if (!scenario().spidev || bus != 0 || (cs != 0 && cs != 1)) return -ENOENT;
  if (!scenario().access) return -EACCES;
  if (BoardCall()->settings().faults.no_spi) return -ENOENT;  // the virtual board's no-spi fault
  SpiDevice& device = g_spi[{bus, cs}];
  const int fd = new_fd((flags & O_CLOEXEC) != 0, (flags & O_NONBLOCK) != 0);
  if (fd < 0) return fd;
  track(fd, std::make_shared<SpiFile>(device, bus, cs, flags & O_ACCMODE));
  return fd;
}

// A read-only file with `text`, as a memfd; -errno on failure.
int served_file(const char* name, const std::string& text, int flags) {
  if ((flags & O_ACCMODE) != O_RDONLY) return -EACCES;
  const int fd = memfd_create(name, (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0);
  if (fd < 0) return -errno;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    close(fd);
    return -error;
  }
  return fd;
}

// An emulated device's path: /dev/gpiochipN or /dev/spidevB.C.
struct DevicePath {
  bool chip;
  int first;       // N, or B
  int second = 0;  // C
};

std::optional<DevicePath> device_path(std::string_view p) {
  const bool chip = p.starts_with("/dev/gpiochip");
  const bool spi = p.starts_with("/dev/spidev");
  if (!chip && !spi) return std::nullopt;
  p.remove_prefix(chip ? 13 : 11);
  const auto first = device_number(p, chip);
  if (!first) return std::nullopt;
  if (chip) return DevicePath{true, *first};
  if (p.empty() || p[0] != '.') return std::nullopt;
  p.remove_prefix(1);
  const auto second = device_number(p, true);
  if (!second) return std::nullopt;
  return DevicePath{false, *first, *second};
}

// The scenario from the environment, kept to the very end; without a valid
// one the real files are used (the device opens report the setting).
const ParsedScenario& parsed_scenario() {
  static const ParsedScenario& parsed = *new ParsedScenario(scenario_from_environment());
  return parsed;
}

// The board's faults, from its settings, without making the board.
epd75::sim::Faults board_faults() {
  static const epd75::sim::Faults faults = [] {
    const auto parsed = epd75::sim::settings_from_environment();
    return parsed.value ? parsed.value->faults : epd75::sim::Faults{};
  }();
  return faults;
}

bool spi_exists(const Scenario& s, int bus, int cs) {
  return s.spidev && bus == 0 && (cs == 0 || cs == 1) && !board_faults().no_spi;
}

// sysfs's folder of the GPIO chips, where libgpiod checks a chip's device number.
constexpr std::string_view kSysGpioDevices = "/sys/bus/gpio/devices";

struct SysGpioChip {
  int number;
  bool dev_file;  // its `dev` file, or the chip's folder
};

std::optional<SysGpioChip> sys_gpio_chip(std::string_view p) {
  const std::string prefix = std::string(kSysGpioDevices) + "/gpiochip";
  if (!p.starts_with(prefix)) return std::nullopt;
  p.remove_prefix(prefix.size());
  const auto number = device_number(p, false);
  if (!number) return std::nullopt;
  if (p.empty() || p == "/") return SysGpioChip{*number, false};
  if (p == "/dev") return SysGpioChip{*number, true};
  return std::nullopt;
}

std::string sys_dev_text(int chip) { return std::to_string(kGpioMajor) + ":" + std::to_string(chip) + "\n"; }

// The files that tell a program which Pi this is. Without a valid scenario
// the real file is opened (the device opens report the setting).
std::optional<int> open_served(std::string_view path, int flags) {
  const bool cpuinfo = path == "/proc/cpuinfo";
  const bool model = path == "/proc/device-tree/model" || path == "/sys/firmware/devicetree/base/model";
  const bool bufsiz = path == "/sys/module/spidev/parameters/bufsiz";
  const auto sys_chip = sys_gpio_chip(path);
  if (!cpuinfo && !model && !bufsiz && !(sys_chip && sys_chip->dev_file)) return std::nullopt;
  const ParsedScenario& parsed = parsed_scenario();
  if (!parsed.value) return std::nullopt;
  const Scenario& s = *parsed.value;
  if (sys_chip) {
    if (s.chip(sys_chip->number) == nullptr) return -ENOENT;
    return served_file("dev", sys_dev_text(sys_chip->number), flags);
  }
  if (cpuinfo) return served_file("cpuinfo", cpuinfo_text(s.model), flags);
  if (model) return served_file("model", device_tree_model(s.model), flags);
  if (!s.spidev) return -ENOENT;  // spidev not loaded
  return served_file("bufsiz", std::to_string(s.spi_bufsiz) + "\n", flags);
}

}  // namespace

bool is_emulated(int fd) { return fd >= 0 && fd < kMaxTrackedFd && g_tracked[static_cast<std::size_t>(fd)].load(); }

std::optional<int> open_path(const char* path, int flags) {
  if (path == nullptr) return std::nullopt;
  std::string_view p(path);
  if (auto served = open_served(p, flags)) return served;
  const auto device = device_path(p);
  if (!device) return std::nullopt;
  mark_board_thread();
  const std::lock_guard lock(g_mutex);
  scenario();  // a malformed setting ends the program here
  start_board();
  return device->chip ? open_chip(device->first, flags) : open_spi(device->first, device->second, flags);
}

std::optional<Node> node_at(const char* path) {
  if (path == nullptr) return std::nullopt;
  const std::string_view p(path);
  const ParsedScenario& parsed = parsed_scenario();
  if (!parsed.value) return std::nullopt;
  const Scenario& s = *parsed.value;
  if (const auto device = device_path(p)) {
    if (device->chip) {
      if (s.chip(device->first) == nullptr || board_faults().no_gpiochip) return Node{Node::Kind::absent};
      return Node{Node::Kind::device, kGpioMajor, static_cast<unsigned>(device->first), s.access};
    }
    if (!spi_exists(s, device->first, device->second)) return Node{Node::Kind::absent};
    return Node{Node::Kind::device, kSpidevMajor, static_cast<unsigned>(device->second), s.access};
  }
  if (p == kSysGpioDevices || p == "/sys/bus/gpio") return Node{Node::Kind::folder};
  if (const auto chip = sys_gpio_chip(p)) {
    if (s.chip(chip->number) == nullptr) return Node{Node::Kind::absent};
    if (!chip->dev_file) return Node{Node::Kind::folder};
    return Node{Node::Kind::file, 0, 0, true, sys_dev_text(chip->number).size()};
  }
  return std::nullopt;
}

std::optional<Node> node_of_fd(int fd) {
  const std::lock_guard lock(g_mutex);
  const auto it = g_files.find(fd);
  if (it == g_files.end()) return std::nullopt;
  return it->second->node();
}

std::vector<std::string> device_names() {
  std::vector<std::string> names;
  const ParsedScenario& parsed = parsed_scenario();
  if (!parsed.value) return names;
  for (const ChipSpec& chip : parsed.value->chips())
    if (!board_faults().no_gpiochip) names.push_back("gpiochip" + std::to_string(chip.number));
  for (int cs = 0; cs < 2; ++cs)
    if (spi_exists(*parsed.value, 0, cs)) names.push_back("spidev0." + std::to_string(cs));
  return names;
}

int close_fd(int fd) {
  mark_board_thread();
  std::shared_ptr<OpenFile> released;
  const std::lock_guard lock(g_mutex);
  released = untrack(fd);
  const int result = close(fd);
  const int error = errno;
  released.reset();  // the device lets go once its last fd is closed
  return result == 0 ? 0 : -error;
}

int ioctl_fd(int fd, unsigned long request, void* arg) {
  mark_board_thread();
  const std::lock_guard lock(g_mutex);
  const auto it = g_files.find(fd);
  if (it == g_files.end()) return -EBADF;
  const std::shared_ptr<OpenFile> file = it->second;
  return file->ioctl(static_cast<unsigned>(request), arg);
}

ssize_t read_fd(int fd, void* buffer, std::size_t count) {
  mark_board_thread();
  std::shared_ptr<OpenFile> file;
  {
    const std::lock_guard lock(g_mutex);
    const auto it = g_files.find(fd);
    if (it == g_files.end()) return -EBADF;
    file = it->second;
  }
  // A GPIO read waits for an event without holding the emulator.
  if (dynamic_cast<SpiFile*>(file.get()) == nullptr) return file->read(fd, buffer, count);
  const std::lock_guard lock(g_mutex);
  return file->read(fd, buffer, count);
}

ssize_t write_fd(int fd, const void* buffer, std::size_t count) {
  mark_board_thread();
  const std::lock_guard lock(g_mutex);
  const auto it = g_files.find(fd);
  if (it == g_files.end()) return -EBADF;
  const std::shared_ptr<OpenFile> file = it->second;
  return file->write(buffer, count);
}

short poll_events(int fd, short requested) {
  const std::lock_guard lock(g_mutex);
  const auto it = g_files.find(fd);
  return it == g_files.end() ? static_cast<short>(POLLNVAL) : it->second->poll(requested);
}

void before_replace(int new_fd) {
  if (!is_emulated(new_fd)) return;
  std::shared_ptr<OpenFile> released;
  const std::lock_guard lock(g_mutex);
  released = untrack(new_fd);
  // The dup closes the fd itself; the device goes when `released` does, if this was its last fd.
}

int after_dup(int old_fd, int new_fd) {
  const std::lock_guard lock(g_mutex);
  const auto it = g_files.find(old_fd);
  if (it == g_files.end()) return new_fd;
  if (new_fd >= kMaxTrackedFd) {
    close(new_fd);
    return -EMFILE;
  }
  track(new_fd, it->second);
  return new_fd;
}

}  // namespace epd75::kernel

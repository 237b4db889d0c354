#include "epd75/panel.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "board/kd_lgpio.h"
#include "epd/7inch5_epd.h"
#include "epd/epd_link.h"

namespace epd75 {
namespace {

// Between two reads of the busy line the wait sleeps this long.
constexpr std::uint32_t kBusyPollMs = 1;

// How long the panel's refreshes take, for the progress report.
constexpr double kFullRefreshSeconds = 17.1;
constexpr double kFastRefreshSeconds = 6.0;
constexpr double kPartialRefreshSeconds = 1.5;

// A busy wait that failed, on its way from the link's wait to the operation
// that called the driver.
struct BusyFailure {
  std::string message;
};

// The refresh under way: its expected length (0 while no refresh is being
// waited for) and whom to tell how far it has come.
struct RefreshProgress {
  double expected_seconds = 0;
  const std::function<void(double)>* report = nullptr;
  int last_percent = -1;
  bool saw_busy = false;  // a read found the panel busy
};
RefreshProgress refresh_progress;

void report_progress(std::uint64_t waited_ns) {
  RefreshProgress& p = refresh_progress;
  p.saw_busy = true;
  if (p.expected_seconds <= 0 || p.report == nullptr || !*p.report) return;
  const double fraction = std::min(1.0, static_cast<double>(waited_ns) * 1e-9 / p.expected_seconds);
  const int percent = static_cast<int>(fraction * 100);
  if (percent == p.last_percent) return;
  p.last_percent = percent;
  (*p.report)(fraction);
}

// The panel's busy wait: a read at most every millisecond, sleeping between
// reads, bounded as the driver's; a failure comes back as a BusyFailure.
void wait_idle_sleeping() {
  int line_error = 0;
  const EpdBusy outcome = EPD_Wait_Busy(kBusyPollMs, report_progress, &line_error);
  if (outcome == EpdBusy::idle) return;
  char text[200];
  EPD_Busy_Failure_Text(outcome, line_error, text, sizeof text);
  throw BusyFailure{text};
}

// The bulk link's framing with the sleeping busy wait.
const EpdLink kPanelLink = {EPD_Bulk_Data, EPD_Bulk_End_Run, wait_idle_sleeping};

bool panel_in_use = false;  // one Panel a process: the board layer's handles are the process's

std::string lgpio_error(int error) {
  return std::string(Lgpio_error_text(error)) + " (lgpio error " + std::to_string(error) + ")";
}

std::string open_failure(const EpdOpenResult& result) {
  switch (result.failed) {
    case EpdOpenStep::gpiochip:
      if (result.error >= 0)
        return "cannot tell the board model: the shell pipeline reading /proc/cpuinfo did not start";
      return std::string("cannot open the GPIO chip (") + result.chipMessage + "): " + lgpio_error(result.error) +
             "; check that /dev/gpiochip* exists and that you may use it";
    case EpdOpenStep::line:
      return "cannot claim GPIO line " + std::to_string(result.line) + ": " + lgpio_error(result.error) +
             "; is another program using the panel's lines?";
    case EpdOpenStep::spi:
      return "cannot open the SPI link (/dev/spidev" + std::to_string(EPD_SPI_DEVICE) + "." +
             std::to_string(EPD_SPI_CHANNEL) + "): " + lgpio_error(result.error) +
             "; enable SPI (dtparam=spi=on) and check that you may use the device";
    case EpdOpenStep::none: break;
  }
  return "";
}

// The window's bytes for a partial refresh, whole banks of the frame: 1 bits
// white, 0 bits black (the partial configuration's sense); red shows white.
std::vector<std::uint8_t> window_bytes(const Frame& frame, const Window& banks) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(banks.width / 8) * static_cast<std::size_t>(banks.height));
  const auto black = frame.black_plane();
  const auto red = frame.red_plane();
  for (int y = banks.y; y < banks.y + banks.height; ++y) {
    for (int bank = banks.x / 8; bank < (banks.x + banks.width) / 8; ++bank) {
      const std::size_t i = static_cast<std::size_t>(y) * EPD_ROW_BYTES + static_cast<std::size_t>(bank);
      bytes.push_back(static_cast<std::uint8_t>(~(black[i] & ~red[i])));
    }
  }
  return bytes;
}

}  // namespace

struct Panel::State {
  bool open = false;
  bool awake = false;   // configured and powered by an operation of this panel, not yet asleep
  bool unknown = true;  // not yet woken or put to sleep by this panel: it may be awake
  std::function<void(double)> progress;
  std::string board_message;

  // Runs `wake` (an initialisation) without progress, then `refresh` (a
  // frame write ending in a refresh) with progress over `seconds`.
  template <typename Wake, typename Refresh>
  Status run(Wake wake, Refresh refresh, double seconds) {
    if (!open) return {"the panel is not open: call open() first"};
    EPD_Set_Link(kPanelLink);
    try {
      refresh_progress = {};
      wake();
      awake = true;
      unknown = false;
      if (seconds > 0) refresh_progress = {seconds, &progress, -1, false};
      if (seconds > 0 && progress) progress(0.0);
      refresh_progress.last_percent = 0;
      refresh();
      const bool answered = refresh_progress.saw_busy;
      refresh_progress = {};
      // A refresh keeps the panel busy for seconds; a busy line that never
      // went low means nothing took the frame.
      if (seconds > 0 && !answered) {
        awake = false;
        unknown = true;
        return {
            "the panel never went busy during its refresh: check that it is connected (power, SPI wiring, "
            "busy line GPIO " +
            std::to_string(EPD_BUSY_PIN) + ")"};
      }
      if (seconds > 0 && progress) progress(1.0);
    } catch (const BusyFailure& failure) {
      refresh_progress = {};
      awake = false;  // a panel that did not answer is not sent a sleep sequence it cannot take
      unknown = true;
      return {failure.message};
    }
    return {};
  }
};

Panel::Panel() : state_(new State) {}

Panel::~Panel() {
  close();
  delete state_;
}

Status Panel::close() {
  if (!state_->open) return {};
  Status status;
  if (state_->awake) status = sleep();  // the panel keeps its picture; power is not left on
  EPD_GPIO_Close();
  state_->open = false;
  state_->awake = false;
  state_->unknown = true;
  panel_in_use = false;
  return status;
}

Status Panel::open() {
  if (state_->open) return {};
  if (panel_in_use) return {"another Panel of this program has the board open"};
  const EpdOpenResult result = EPD_GPIO_Open();
  state_->board_message = result.chipMessage;
  if (result.failed != EpdOpenStep::none) {
    EPD_GPIO_Close();
    return {open_failure(result)};
  }
  EPD_Set_Link(kPanelLink);
  state_->open = true;
  panel_in_use = true;
  return {};
}

bool Panel::is_open() const { return state_->open; }

const std::string& Panel::board_message() const { return state_->board_message; }

Status Panel::show(const Frame& frame, Mode mode) {
  if (mode == Mode::full) {
    return state_->run(
        EPD_Init, [&] { EPD_WhiteScreen_ALL(frame.black_plane().data(), frame.red_plane().data()); },
        kFullRefreshSeconds);
  }
  // The fast configuration has no red: red pixels show white.
  std::vector<std::uint8_t> black(frame.black_plane().begin(), frame.black_plane().end());
  const auto red = frame.red_plane();
  for (std::size_t i = 0; i < black.size(); ++i) black[i] = static_cast<std::uint8_t>(black[i] & ~red[i]);
  return state_->run(
      EPD_Init_Fast, [&] { EPD_WhiteScreen_ALL_Fast(black.data()); }, kFastRefreshSeconds);
}

Status Panel::show_window(const Frame& frame, Window window, Window* refreshed) {
  if (!window_fits(window)) {
    return {"window " + std::to_string(window.x) + "," + std::to_string(window.y) + "," + std::to_string(window.width) +
            "," + std::to_string(window.height) + " is not a rectangle inside the " + std::to_string(kWidth) + " x " +
            std::to_string(kHeight) + " panel"};
  }
  const Window banks = bank_window(window);
  if (refreshed != nullptr) *refreshed = banks;
  const std::vector<std::uint8_t> bytes = window_bytes(frame, banks);
  return state_->run(
      EPD_Init_Part,
      [&] {
        EPD_Dis_Part(static_cast<std::uint32_t>(banks.x), static_cast<std::uint32_t>(banks.y), bytes.data(),
                     static_cast<std::uint32_t>(banks.height), static_cast<std::uint32_t>(banks.width));
      },
      kPartialRefreshSeconds);
}

Status Panel::clear(Color color) {
  void (*write)() = color == Color::black ? EPD_WhiteScreen_Black
                    : color == Color::red ? EPD_WhiteScreen_Red
                                          : EPD_WhiteScreen_White;
  return state_->run(EPD_Init, write, kFullRefreshSeconds);
}

Status Panel::sleep() {
  if (!state_->open) return {"the panel is not open: call open() first"};
  if (!state_->awake && !state_->unknown) return {};  // asleep already
  // A panel this program has not woken may be awake (a program stopped before
  // its sleep): wake it in the full configuration so that it takes the sleep sequence.
  const bool wake = !state_->awake;
  Status status = state_->run(
      [wake] {
        if (wake) EPD_Init();
      },
      EPD_DeepSleep, 0);
  if (status) state_->awake = false;
  return status;
}

void Panel::set_progress(std::function<void(double)> progress) { state_->progress = std::move(progress); }

}  // namespace epd75

// The panel for programs of one's own: open the board, show frames in the
// full or the fast configuration, refresh a window, clear, sleep. Errors come
// back as values; nothing here exits the program or prints.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "epd/border.h"
#include "epd/panel_facts.h"
#include "epd/wiring.h"
#include "epd75/care.h"
#include "epd75/frame.h"
#include "epd75/status.h"

namespace epd75 {

using epd75::driver::Border;

enum class Mode {
  full,  // the three-colour configuration, about 17 s
  fast,  // black and white under a forced temperature, about 6 s (as_shown below)
};

// The frame as the panel shows it in `mode`: the fast configuration has no
// red, so there red pixels show white.
Frame as_shown(Frame frame, Mode mode);

// A rectangle in panel coordinates.
struct Window {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Window&) const = default;
};

// `window` as the controller can refresh it: widened to whole banks of
// EPD_BANK_PIXELS pixels (x down, x + width up), and a single row made two
// (its last row must lie below its first): the row below, or above at the
// bottom of the panel.
inline Window bank_window(Window window) {
  constexpr int bank = EPD_BANK_PIXELS;
  const int left = window.x / bank * bank;
  const int right = (window.x + window.width + bank - 1) / bank * bank;
  if (window.height == 1) return {left, window.y + 1 < kHeight ? window.y : window.y - 1, right - left, 2};
  return {left, window.y, right - left, window.height};
}
// True for a rectangle of at least one pixel inside the panel.
inline bool window_fits(Window window) {
  return window.width > 0 && window.height > 0 && window.x >= 0 && window.y >= 0 && window.x <= kWidth - window.width &&
         window.y <= kHeight - window.height;
}

// How a Panel reaches its panel.
struct PanelConfig {
  // The SPI device and channel, the reset, data/command and busy lines and
  // the link clock; the panel's usual wiring by default. A second panel on
  // the same Pi takes the other chip select (spi_channel 1) and lines of its own.
  epd75::driver::Wiring wiring;
  // The border's colour in the full and fast configurations (the rim
  // around the picture); unset, white.
  std::optional<Border> border;
  // The data sheet's care rules: the interval between refreshes, a full
  // refresh after partial ones, the state kept across processes.
  Care care;
};

// Sleeps on the board's clock: on the virtual board the clock moves on at
// once (as every sleep of a program linked with it does), on a Pi it is time
// passing. now() reads that clock, in seconds.
void sleep(double seconds);
double now();
// The board's wall clock, seconds since 1970, for times of day (never for an
// interval: it steps): on a Pi the system's, on the virtual board its own.
double wall_now();

class Panel {
 public:
  explicit Panel(const PanelConfig& config = {});
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  const PanelConfig& config() const;

  // Opens the GPIO chip, the panel's lines and the SPI link (the board this
  // program is linked with: the real one over lgpio, or the virtual board).
  // Several Panels may be open at once, each on a wiring of its own: a
  // Panel whose SPI device or lines another open Panel of this program uses
  // is refused. Data goes out in bulk SPI writes; the busy wait sleeps
  // between reads (1 ms at first, up to 256 ms while a refresh's end is not
  // yet due, 16 ms after: epd/driver.h) and gives up after 60 s. An
  // open that fails gives back what it had taken.
  Status open();
  // Puts a panel this Panel woke to sleep, then frees the lines and closes
  // the link and the GPIO chip, so that a Panel can open the board again.
  // Returns the sleep's outcome; the lines are given back either way. The
  // destructor closes an open Panel.
  Status close();
  bool is_open() const;
  // The board layer's line from opening the GPIO chip, as the demo prints it
  // ("open pi gpiochip", "gpiochip0 open failed", ...); empty before open().
  const std::string& board_message() const;

  // Each refresh keeps the care of the panel (PanelConfig::care): at least
  // min_interval_s from the end of the last refresh (by this Panel, or by
  // any program using the same state file), waiting, warning in a note or
  // refusing as its rule says. The wait comes before the panel is woken.

  // A full frame; red needs Mode::full.
  Status show(const Frame& frame, Mode mode = Mode::full);
  // A partial refresh of `window` in black and white (red shows as white);
  // the rest of the screen keeps its picture.
  // The controller works in banks of 8 pixels: x and width are rounded
  // outward to whole banks (and a window of one row takes two), and
  // `refreshed` (when given) receives the rectangle actually refreshed. A
  // window outside the panel is an error.
  // After care.full_after_partials partial refreshes, the whole frame is
  // shown by a full refresh instead (and `refreshed` is the whole panel).
  Status show_window(const Frame& frame, Window window, Window* refreshed = nullptr);
  // The whole panel in one colour.
  Status clear(Color color);
  // Deep sleep: the panel keeps its picture without power; the next
  // operation wakes it. A panel this Panel has not yet woken is woken first,
  // since another program may have left it awake.
  Status sleep();

  // Called during each refresh wait with the fraction of the refresh's
  // expected time gone (0 to 1), e.g. for a progress bar. An operation of
  // this Panel started from inside the callback is refused ("busy"), as is
  // close(); one started from another thread waits for the operation under way.
  void set_progress(std::function<void(double)> progress);

  // The rule for a refresh sooner than the interval, from now on.
  void set_interval_rule(IntervalRule rule);
  // The border's colour from the next full or fast refresh on (unset:
  // white); the border on the glass stays as it is until then.
  void set_border(std::optional<Border> border);

  // The care state: when the last refresh ended on the board's clock (as
  // now() reads it; unset before the first known one) and the partial
  // refreshes since the last full one.
  std::optional<double> last_refresh() const;
  int partials_since_full() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace epd75

// The panel driver as an object: one panel on its wiring, with its own board
// handles, link, partial-mode state and busy wait. Every operation says how
// it went as a value; nothing here prints or ends the program. The driver's
// fixed-name functions (7inch5_epd.h) are a thin layer over one Driver.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "board/kd_lgpio.h"
#include "epd/border.h"
#include "epd/epd_link.h"
#include "epd/timings.h"
#include "epd/wiring.h"

namespace epd75::driver {

// What went wrong in a driver operation.
struct Fault {
  enum class Kind : std::uint8_t {
    none,
    board_model,      // the board model could not be told (the /proc/cpuinfo pipeline did not start)
    gpiochip,         // the GPIO chip did not open
    line,             // a line could not be claimed
    spi_open,         // the SPI device did not open
    link,             // an SPI write failed
    busy_timeout,     // the busy line stayed low past the bound
    busy_unreadable,  // the busy line read neither 0 nor 1 (an lgpio error)
  };
  Kind kind = Kind::none;
  int line = -1;                  // the line of a failed claim
  int code = 0;                   // lgpio's error code
  int error_number = 0;           // the C library's errno where lgpio reached the kernel
  int chip = -1;                  // the GPIO chip tried
  const char* chip_message = "";  // the board layer's line from opening the GPIO chip
  std::uint32_t bound_ms = 0;     // a busy timeout's bound, the one in force for that wait

  constexpr bool ok() const { return kind == Kind::none; }
  // A claim refused because another program holds the line.
  constexpr bool line_held_elsewhere() const { return kind == Kind::line && code == kLineHeldElsewhere; }

  // lgpio's codes for a line another process holds (LG_GPIO_BUSY), and for
  // one this program did not claim (LG_GPIO_NOT_ALLOCATED).
  static constexpr int kLineHeldElsewhere = -79;
  static constexpr int kLineNotClaimed = -80;
};

// One line naming what went wrong and what to check; empty for none.
std::string describe(const Fault& fault, const Wiring& wiring);

// How the busy wait paces its reads of the busy line.
enum class BusyPace : std::uint8_t {
  at_once,   // reads again at once
  sleeping,  // sleeps between reads: 1 ms at first, twice as long each read (see below)
};
// A sleeping wait's longest pause: the panel's release is noticed within it.
inline constexpr std::uint32_t kLongestBusyPauseMs = 16;
// ... and during the first three quarters of a refresh's expected time, when
// its end is not yet due: a 17.1 s refresh then takes about 320 reads
// instead of 1,070.
inline constexpr std::uint32_t kLongestEarlyPauseMs = 256;

// Hears each read that found the panel busy: what it is busy with and how
// long the wait has lasted.
struct BusyListener {
  void (*heard)(void* context, BusyFor what, std::uint64_t waitedNs) = nullptr;
  void* context = nullptr;
};

// The panel's four configurations.
enum class Config : std::uint8_t {
  full,     // black/white/red
  fast,     // black/white/red under a forced temperature: a quicker refresh
  partial,  // black/white, for partial windows
  gui,      // black/white/red with data polarity and scan reversed
};

// What a full-frame write sends to a plane: a constant, or a caller's frame
// plane as is or inverted.
struct PlaneData {
  const std::uint8_t* picture = nullptr;
  std::uint8_t constant = 0;
  bool inverted = false;
};
constexpr PlaneData fill(std::uint8_t value) { return {nullptr, value, false}; }
constexpr PlaneData as_is(const std::uint8_t* picture) { return {picture, 0, false}; }
constexpr PlaneData inverted(const std::uint8_t* picture) { return {picture, 0, true}; }

// What a failed SPI write does to an operation: ends it with Fault::link, or
// is let pass (the board layer's fixed-name functions drop lgpio's results).
enum class LinkErrors : std::uint8_t { stop, let_pass };

// One step of an initialisation (the tables are the driver's own).
struct InitStep;

// The most glyphs one glyph window holds.
inline constexpr unsigned kGlyphsPerWindow = 5;

class Driver {
 public:
  // A driver with a board connection of its own.
  explicit Driver(const Wiring& wiring = {}) : wiring_(wiring), board_(&own_board_), link_(*board_, wiring_.dc_pin) {}
  // A driver over a board connection someone else holds.
  constexpr Driver(epd75::board::Board& board, const Wiring& wiring, LinkErrors linkErrors = LinkErrors::stop)
      : wiring_(wiring), board_(&board), link_(board, wiring.dc_pin), linkErrors_(linkErrors) {}
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  const Wiring& wiring() const { return wiring_; }
  epd75::board::Board& board() { return *board_; }

  // Opens the GPIO chip, claims the lines (reset and data/command as outputs
  // starting low, busy as an input with the pull-up) and opens the SPI link,
  // up to the first that fails. `chip_message` of the result always holds
  // the board layer's line from opening the chip.
  Fault open();
  // Gives back what open() took, all of it or the part it got before a
  // failure: frees the lines, closes the link and the chip. Quiet.
  void close();

  // Settings.
  void set_link(LinkKind kind) { link_.set_kind(kind); }
  LinkKind link() const { return link_.kind(); }
  void set_busy_pace(BusyPace pace) { busyPace_ = pace; }
  void set_busy_timeout_ms(std::uint32_t ms) { busyTimeoutMs_ = ms; }
  void set_busy_listener(BusyListener listener) { listener_ = listener; }
  // The border of the full, fast and gui configurations; unset, each keeps
  // its own (white in the full and fast ones). The partial configuration's
  // border always floats.
  void set_border(std::optional<Border> border) { border_ = border; }

  // The link primitives: a command byte and a data byte, each after its
  // data/command line write, as one-byte SPI writes.
  void write_command(std::uint8_t command) { link_.command(command); }
  void write_data(std::uint8_t data) { link_.single_data(data); }
  // Reads the busy line until it reads 1 (idle), paced as set, for at most
  // the busy timeout on the board's clock.
  Fault wait_idle(BusyFor what);

  // The reset pulse and one of the four configurations.
  Fault init(Config config);
  // Refresh: command 0x12, a settle pause, then the wait for the refresh of
  // the configuration in force.
  Fault update();
  // Data interval for sleep, power off and its wait, then deep sleep.
  Fault deep_sleep();

  // Plane 1 after 0x10, plane 2 after 0x13, 48,000 bytes each, then a refresh.
  Fault write_frame(PlaneData plane1, PlaneData plane2);
  // Sends the plane 1 or 2 load command and its bytes, without a refresh.
  Fault load_plane(int which, PlaneData plane);

  // A partial window at (x, y), `width` x `height` pixels, loaded with the
  // first (height * width) / 8 bytes of `data` into plane 2 and refreshed.
  // Nothing is sent without data.
  Fault show_part(std::uint32_t x, std::uint32_t y, const std::uint8_t* data, std::uint32_t height,
                  std::uint32_t width);
  // `glyphCount` glyphs (1 to kGlyphsPerWindow; any other count sends
  // nothing) of `width` x `height` side by side in one window at (x, y):
  // plane 2, and plane 1 filled white for the first glyph window of the
  // driver's life; no refresh.
  Fault load_glyphs(std::uint32_t x, std::uint32_t y, std::span<const std::uint8_t* const, kGlyphsPerWindow> glyphs,
                    std::uint8_t glyphCount, std::uint32_t height, std::uint32_t width);
  // The same, then a refresh, then partial out.
  Fault show_glyphs(std::uint32_t x, std::uint32_t y, std::span<const std::uint8_t* const, kGlyphsPerWindow> glyphs,
                    std::uint8_t glyphCount, std::uint32_t height, std::uint32_t width);

  // 1 until the first glyph window of this driver's life has filled plane 1.
  constexpr std::uint8_t& first_window_flag() { return firstWindow_; }

 private:
  void reset_pulse();
  Fault run_init(std::span<const InitStep> steps);
  void send_step(const InitStep& step);
  // The data interval's first byte with the border set, in the configurations that have one.
  std::uint8_t with_border(std::uint8_t cdi) const;
  void send_window(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  // The fault of the SPI writes since the last call, where they count.
  Fault link_fault();

  Wiring wiring_;
  epd75::board::Board own_board_;
  epd75::board::Board* board_;
  Link link_;
  Config config_ = Config::full;
  bool opened_chip_ = false;
  bool opened_link_ = false;
  BusyPace busyPace_ = BusyPace::at_once;
  std::uint32_t busyTimeoutMs_ = EPD_BUSY_TIMEOUT_MS;
  BusyListener listener_;
  std::optional<Border> border_;
  LinkErrors linkErrors_ = LinkErrors::stop;
  std::uint8_t firstWindow_ = 1;
};

}  // namespace epd75::driver

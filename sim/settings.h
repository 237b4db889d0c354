// The virtual board's settings: faults to inject, the output folder, the
// clock, the idle span that ends a run and the panels' wiring. They come from
// the environment (EPD_SIM_*) or, in tests, from epd75::sim::Options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim.h"
#include "sim/trace.h"

namespace epd75::sim {

struct Faults {
  bool no_gpiochip = false;  // every GPIO chip open fails
  bool no_spi = false;       // every SPI open fails
  bool busy_stuck = false;   // busy never returns to 1 once it went low
  bool no_panel = false;     // nothing on the link; the pulled-up busy line reads 1

  bool any() const { return no_gpiochip || no_spi || busy_stuck || no_panel; }
  // The faults set, comma separated in a fixed order ("no-spi,busy-stuck"), or "none".
  std::string names() const;
};

inline constexpr std::string_view kKnownFaults = "no-gpiochip, no-spi, busy-stuck, no-panel";

// A step of the board's wall clock, as NTP makes one: at `at` seconds of
// board time the wall clock moves by `by` seconds (back when negative). The
// board's own clock, that of intervals, never steps.
struct WallStep {
  double at = 0;
  double by = 0;
  bool operator==(const WallStep&) const = default;
};

// Frame pictures a panel writes at most (EPD_SIM_FRAMES_LIMIT): 20 days of
// a refresh every three minutes, under a gigabyte of pictures however busy.
inline constexpr std::uint64_t kDefaultFramesLimit = 10'000;

// A press of a button wired from a line of gpiochip0 to ground: from `at`
// seconds of board time the line reads 0 for `held` seconds, then its pull
// again.
struct Press {
  int line = 0;
  double at = 0;
  double held = 0;
  bool operator==(const Press&) const = default;
};
inline constexpr double kDefaultPressHeld = 0.2;

struct Settings {
  Faults faults;
  std::string out_dir;  // empty: no files
  bool realtime = false;
  double idle_exit = 0;              // seconds of board time only sleeping that end the run; 0: never
  std::vector<Wiring> panels;        // one panel per wiring, never empty; on distinct devices and lines
  std::vector<WallStep> wall_steps;  // in the order of `at`
  std::vector<Press> presses;        // in the order of `at`
  bool default_panels = true;        // `panels` are the default wirings, not a setting's
  bool from_environment = false;
  bool end_process = true;                           // the idle end ends the process (Options::end_process)
  std::uint64_t trace_limit = kDefaultTraceLimit;    // bytes each trace may take; 0: none
  std::uint64_t frames_limit = kDefaultFramesLimit;  // frame pictures each panel writes; 0: no limit
};

inline constexpr const char* kDefaultOutDir = "epd-sim-out";
inline constexpr double kDefaultIdleExit = 600.0;

// Either a value or the text of what is wrong with the setting.
template <typename T>
struct Parsed {
  std::optional<T> value;
  std::string error;
};

// A comma list of fault names; blanks around names and empty items are ignored.
Parsed<Faults> parse_faults(std::string_view list);
// The longest span a setting may give: about 31 years, far inside the
// board clock's range in nanoseconds.
inline constexpr double kMaxSpan = 1e9;

// A span of seconds: a finite number from 0 to kMaxSpan.
Parsed<double> parse_seconds(std::string_view text);

// Wall clock steps as EPD_SIM_WALL_STEPS gives them: entries separated by
// blanks, each "<at>:<by>" in seconds, `at` a span (parse_seconds), `by` a
// signed finite number of at most kMaxSpan seconds, as "20:-5 40:+120".
Parsed<std::vector<WallStep>> parse_wall_steps(std::string_view text);

// Presses as EPD_SIM_PRESSES gives them: entries separated by blanks, each
// "<line>@<at>[+<held>]" (a line of the chip, seconds of board time, how long
// it is held: kDefaultPressHeld), as "5@600 6@900+0.01".
Parsed<std::vector<Press>> parse_presses(std::string_view text);

// Wirings as EPD_SIM_PANELS gives them: entries separated by blanks, each
// "<device>.<channel>:<reset>,<data/command>,<busy>" in decimal, as
// "0.0:17,25,24 0.1:27,22,23"; one panel a device, no line used twice.
Parsed<std::vector<Wiring>> parse_panels(std::string_view text);
// The wirings checked together; empty: the default wirings.
Parsed<std::vector<Wiring>> checked_panels(const std::vector<Wiring>& panels);

// A size in bytes: decimal digits, optionally followed by K, M or G (times
// 1024, 1024² or 1024³), at most 2^62.
Parsed<std::uint64_t> parse_size(std::string_view text);

// A count: decimal digits, at most 2^62.
Parsed<std::uint64_t> parse_count(std::string_view text);

// Settings from EPD_SIM_OUT, EPD_SIM_FAULT, EPD_SIM_REALTIME, EPD_SIM_IDLE_EXIT,
// EPD_SIM_PANELS, EPD_SIM_WALL_STEPS, EPD_SIM_PRESSES, EPD_SIM_TRACE_LIMIT and EPD_SIM_FRAMES_LIMIT.
// An unset or empty variable takes its default. The error names the variable:
// `EPD_SIM_FAULT: unknown fault "foo" (known: ...)`.
Parsed<Settings> settings_from_environment();

Parsed<Settings> settings_from_options(const Options& options);

}  // namespace epd75::sim

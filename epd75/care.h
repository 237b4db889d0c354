// Care of the panel, as its data sheet asks: at least 180 s between updates,
// a full refresh now and then to clear what partial refreshes leave behind,
// and the time of the last refresh kept across processes, in a small state
// file per panel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "epd/wiring.h"

namespace epd75 {

// What a refresh sooner than the interval allows does.
enum class IntervalRule {
  wait,    // waits (on the board's clock) until the interval has passed
  warn,    // refreshes at once, with a note saying it came too soon
  refuse,  // refreshes nothing: the operation fails, naming the time left
};

struct Care {
  IntervalRule interval_rule = IntervalRule::wait;
  // Seconds from the end of one refresh to the start of the next: the data
  // sheet's least update interval. A finite number; 0 or less: none.
  double min_interval_s = 180;
  // Deep sleep after each refresh: the panel keeps its picture without
  // power, and the next refresh wakes it with the reset every refresh
  // begins with anyway. Off, the panel stays powered until sleep(), close()
  // or a wait for the interval (power left on wears the panel).
  bool sleep_after_refresh = true;
  // After this many partial refreshes since the last full one, the next
  // partial refresh is made a full one (of the whole frame given); 0: never.
  int full_after_partials = 5;
  // The state file: unset, the default place (default_state_file()); an
  // empty path, none (nothing kept across processes).
  std::optional<std::filesystem::path> state_file;
};

// What is wrong with `care` (a min_interval_s that is not a number, or
// infinite), or an empty string.
std::string care_problem(const Care& care);

// What a panel's state file keeps: when its last refresh ended (wall clock,
// seconds since the epoch) and the partial refreshes since the last full one.
struct CareState {
  std::optional<double> last_refresh_unix;
  int partials_since_full = 0;
};

// The most partial refreshes counted: the count stays there instead of
// overflowing.
inline constexpr int kMostPartialsKept = std::numeric_limits<int>::max();
// The largest state file read: a real one is about 130 bytes.
inline constexpr std::size_t kLargestStateFile = 4096;

// The state file of the panel on `wiring` in the default place: the folder
// of EPD75_STATE_DIR, else the service's STATE_DIRECTORY (systemd), else the
// user's state folder ($XDG_STATE_HOME/epd75, or ~/.local/state/epd75); on
// the virtual board only where EPD75_STATE_DIR or STATE_DIRECTORY is set
// (each run of the virtual board starts with a fresh panel). Empty where
// there is none.
std::filesystem::path default_state_file(const epd75::driver::Wiring& wiring, bool virtual_board);

// Reads a state file; a missing or unreadable one is an empty state, and so
// is anything but a regular file (a FIFO, a device, a symlink: never
// followed or waited on) or one larger than kLargestStateFile. A value that
// is not a number in range counts as missing.
CareState read_care_state(const std::filesystem::path& file);
// Writes it through a temporary beside it, making its folder where needed;
// returns what went wrong, or an empty string. Anything but a regular file
// in its place is left alone, and named.
std::string write_care_state(const std::filesystem::path& file, const CareState& state);

}  // namespace epd75

// What the service tells the front ends that hand it pictures (its socket,
// the HTTP interface): what happens to a picture, and its own state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace epd_show {

// What a front end (the HTTP interface, say) is told of a picture it handed over.
struct Answer {
  enum class Outcome {
    queued,        // will be shown at `due_in_s`
    bad_picture,   // not a picture the import takes: `text` says why
    panel_failed,  // queued, but the panel's last refresh failed: `text`
  };
  Outcome outcome = Outcome::queued;
  std::string text;     // one line: what happens, or what went wrong
  double due_in_s = 0;  // from now, on the board's clock
  std::string why;      // why then, where it waits ("the panel needs 180 s between updates")
};

// What the service has to say about itself, for GET /api/status and the page.
struct ServiceStatus {
  struct Refresh {
    double at = 0;            // board clock, seconds
    std::int64_t unix_s = 0;  // the wall clock when it ended
    std::string kind;         // full, fast, white
    std::string what;         // where the picture came from, or why it was made
    std::string error;        // empty where it worked
  };
  struct Waiting {
    std::string from;
    double due_in_s = 0;
    std::string why;
  };
  struct Error {
    std::int64_t unix_s = 0;
    std::string text;
  };
  double now = 0;  // board clock
  std::string board;
  std::string shown;               // what the screen shows, "" before the first refresh
  std::string refreshing;          // what is on its way to the glass now, ""
  std::vector<Refresh> refreshes;  // the last ones, oldest first
  std::int64_t refresh_count = 0;  // all the service has made
  std::optional<Waiting> waiting;
  // The care of the panel.
  std::optional<double> last_refresh_ago_s;
  double min_interval_s = 0;
  double next_daily_in_s = 0;  // the refresh it makes if nothing comes before
  double refresh_every_s = 0;
  int partials_since_full = 0;
  bool panel_failed = false;  // the last refresh failed
  std::vector<Error> errors;  // the last ones, oldest first
};

}  // namespace epd_show

// The service's schedule: which playlist item refreshes the panel when, and
// why. The planner knows only times and rules, not pictures: the service
// asks it for the next refresh, runs the item's source and tells it what
// happened; `--schedule` asks a copy of the same planner for a day ahead.
//
// Two clocks: durations (every N minutes, the 180 s between updates, the
// refresh a day) are kept on a monotonic clock, so that a wall clock set
// back or forward moves none of them; times of day, weekdays and quiet hours
// are read on the wall clock in local time (TZ, through localtime_r and
// mktime), so that a daylight-saving change moves none of those.
#pragma once

#include <bitset>
#include <cstddef>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace epd75::show {

inline constexpr int kMinutesPerDay = 24 * 60;

// A stretch of local time on some weekdays: from `from` up to `to` (minutes
// after midnight); a stretch with `to` before `from` runs past midnight into
// the next day, and belongs to the day it starts. All day: 0 to 1440.
struct TimeWindow {
  std::bitset<7> days = 0x7F;  // bit 0 Sunday ... bit 6 Saturday, as tm_wday
  int from = 0;
  int to = kMinutesPerDay;

  bool contains(std::time_t t) const;
};

// One playlist item's timing: every N minutes, or at times of day; only
// within its own window (a weekday or hours of its own), if it has one.
struct ItemTiming {
  std::string name;
  double every_s = 0;              // above 0: every so many seconds
  std::vector<int> at;             // else at these minutes after midnight, local time
  std::optional<TimeWindow> when;  // the item's own days and hours
};

struct ScheduleRules {
  std::vector<ItemTiming> items;
  std::vector<TimeWindow> quiet;       // no refresh in these
  double min_interval_s = 180;         // between two updates: from the end of one to the start of the next
  double refresh_s = 0;                // the longest an update takes, from its start to its end
  double refresh_every_s = 24 * 3600;  // the longest without a refresh
};

// A moment on both clocks.
struct Now {
  double mono = 0;  // seconds on the monotonic (board) clock
  double wall = 0;  // seconds since the epoch, UTC
};

// A refresh the planner has in mind.
struct PlannedRefresh {
  static constexpr std::size_t kDaily = std::numeric_limits<std::size_t>::max();
  double mono = 0;
  double wall = 0;            // as the wall clock reads when it is due
  std::size_t item = kDaily;  // the playlist item, or kDaily: the last picture again
  std::string source;         // "playlist photos", "the last picture"
  std::string rule;           // "every 60 min", "at 04:00", "daily refresh", ...
  std::string reason() const { return source + ", " + rule; }
};

class Planner {
 public:
  // From `start`, where the panel's last update is not known (refreshed_at
  // tells it).
  Planner(ScheduleRules rules, Now start);

  // The next refresh from `now` on (due at once where its time has passed).
  // A wall clock that moved against the monotonic one since the last call
  // is taken into account first.
  PlannedRefresh next(Now now);
  // What became of a planned refresh, run at `now`: `refreshed` when the
  // panel was refreshed, false when the source had nothing new or failed
  // (the item waits for its next time all the same).
  void done(const PlannedRefresh& planned, Now now, bool refreshed);
  // A refresh from elsewhere (a picture from the socket, a button), begun
  // at `start`, keeps the interval and the refresh a day as well.
  void refreshed_at(Now start);

  // The refreshes of the next `seconds` from `now` (up to, not at, their
  // end), as the planner will run
  // them if each one refreshes the panel, without changing this planner.
  std::vector<PlannedRefresh> preview(Now now, double seconds) const;

  const ScheduleRules& rules() const { return rules_; }

 private:
  struct ItemState {
    double due_mono = 0;    // every: when it is due next
    double after_wall = 0;  // at: the next time of day after this one
  };
  struct Candidate {
    double mono = std::numeric_limits<double>::infinity();
    std::string rule;
  };

  void follow_wall_clock(Now now);
  Candidate item_candidate(std::size_t i, double now_mono) const;
  Candidate daily_candidate() const;
  bool quiet(double wall) const;
  double wall_of(double mono) const { return mono + offset_; }

  ScheduleRules rules_;
  std::vector<ItemState> items_;
  // The last refresh, or the start: the refresh a day counts from it. The
  // interval between updates counts from the last update only.
  double last_refresh_mono_;
  double interval_end_mono_ = -std::numeric_limits<double>::infinity();
  double offset_;  // wall - mono, as last seen
};

// ---- local time ----

// The moment `minute` after midnight (local time) next comes after `after`.
// A time that occurs twice (the night daylight saving ends) is its first
// occurrence; one that the clock skips (the night it begins) comes an hour
// late.
std::time_t next_time_of_day(std::time_t after, int minute);
// The last such moment at or before `at`.
std::time_t last_time_of_day(std::time_t at, int minute);
// "HH:MM" of a minute after midnight, and back (nullopt: not such a time).
std::string minute_text(int minute);
std::optional<int> parse_minute(const std::string& text);
// "Mon 2027-01-04 07:00" in local time.
std::string local_text(std::time_t t);

}  // namespace epd75::show

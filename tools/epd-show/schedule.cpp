#include "tools/epd-show/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace epd75::show {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A wall clock that moves against the monotonic one by more than this was set.
constexpr double kClockJumpS = 2;
// A planned refresh is run this soon after its time at the latest; its rule
// reads the same then as when it was planned.
constexpr double kJustEndedS = 5;
// The daily refresh that would fall into quiet hours comes this long before they begin.
constexpr double kBeforeQuietS = 60;
// How many window edges a search walks before it gives up: a fortnight of
// edges of a few windows, far more than any real schedule has.
constexpr int kEdgeSearchLimit = 512;
// The longest preview, in refreshes.
constexpr std::size_t kPreviewLimit = 200000;

std::tm local(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

int minute_of_day(const std::tm& tm) { return tm.tm_hour * 60 + tm.tm_min; }

bool same_minute(std::time_t t, const std::tm& want) {
  if (t == static_cast<std::time_t>(-1)) return false;
  const std::tm got = local(t);
  return got.tm_year == want.tm_year && got.tm_mon == want.tm_mon && got.tm_mday == want.tm_mday &&
         got.tm_hour == want.tm_hour && got.tm_min == want.tm_min;
}

// `minute` on the day `day_offset` days after the local date of `base`.
std::time_t on_day(const std::tm& base, int day_offset, int minute) {
  // The date first, at noon, where no daylight-saving change falls.
  std::tm date{};
  date.tm_year = base.tm_year;
  date.tm_mon = base.tm_mon;
  date.tm_mday = base.tm_mday + day_offset;
  date.tm_hour = 12;
  date.tm_isdst = -1;
  std::mktime(&date);
  std::tm want = date;
  want.tm_hour = minute / 60;
  want.tm_min = minute % 60;
  want.tm_sec = 0;
  std::tm standard = want;
  standard.tm_isdst = 0;
  std::tm summer = want;
  summer.tm_isdst = 1;
  const std::time_t a = std::mktime(&standard);
  const std::time_t b = std::mktime(&summer);
  const bool a_ok = same_minute(a, want);
  const bool b_ok = same_minute(b, want);
  if (a_ok && b_ok) return std::min(a, b);  // the same, or the hour that comes twice: its first time
  if (a_ok) return a;
  if (b_ok) return b;
  return std::max(a, b);  // skipped by the clock: an hour late
}

// The edges of the windows: where being inside one can change (and midnight,
// where the weekday does).
std::vector<int> edges_of(const std::vector<const TimeWindow*>& windows) {
  std::vector<int> edges{0};
  for (const TimeWindow* w : windows) {
    edges.push_back(w->from % kMinutesPerDay);
    edges.push_back(w->to % kMinutesPerDay);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

double next_edge(double wall, const std::vector<int>& edges) {
  const auto after = static_cast<std::time_t>(std::floor(wall));
  std::time_t best = std::numeric_limits<std::time_t>::max();
  for (const int e : edges) best = std::min(best, next_time_of_day(after, e));
  return static_cast<double>(best);
}

double last_edge_before(double wall, const std::vector<int>& edges) {
  const auto at = static_cast<std::time_t>(std::ceil(wall)) - 1;
  std::time_t best = std::numeric_limits<std::time_t>::min();
  for (const int e : edges) best = std::max(best, last_time_of_day(at, e));
  return static_cast<double>(best);
}

bool in_any(const std::vector<TimeWindow>& windows, double wall) {
  const auto t = static_cast<std::time_t>(std::floor(wall));
  return std::any_of(windows.begin(), windows.end(), [t](const TimeWindow& w) { return w.contains(t); });
}

std::string duration_text(double seconds) {
  const auto s = static_cast<long long>(std::llround(seconds));
  if (s % 3600 == 0 && s >= 3600 * 2) return std::to_string(s / 3600) + " h";
  if (s % 60 == 0) return std::to_string(s / 60) + " min";
  return std::to_string(s) + " s";
}

}  // namespace

bool TimeWindow::contains(std::time_t t) const {
  const std::tm tm = local(t);
  const int m = minute_of_day(tm);
  const int day = tm.tm_wday;
  if (from < to) return days[static_cast<std::size_t>(day)] && m >= from && m < to;
  const int yesterday = (day + 6) % 7;
  return (days[static_cast<std::size_t>(day)] && m >= from) || (days[static_cast<std::size_t>(yesterday)] && m < to);
}

std::time_t next_time_of_day(std::time_t after, int minute) {
  const std::tm base = local(after);
  for (int day = 0; day <= 2; ++day) {
    const std::time_t t = on_day(base, day, minute);
    if (t > after) return t;
  }
  return on_day(base, 3, minute);
}

std::time_t last_time_of_day(std::time_t at, int minute) {
  const std::tm base = local(at);
  for (int day = 0; day >= -2; --day) {
    const std::time_t t = on_day(base, day, minute);
    if (t <= at) return t;
  }
  return on_day(base, -3, minute);
}

std::string minute_text(int minute) {
  char text[24];
  std::snprintf(text, sizeof text, "%02d:%02d", minute / 60, minute % 60);
  return text;
}

std::optional<int> parse_minute(const std::string& text) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return std::nullopt;
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (minutes > 59 || hours > 24 || (hours == 24 && minutes != 0)) return std::nullopt;
  return hours * 60 + minutes;
}

std::string local_text(std::time_t t) {
  const std::tm tm = local(t);
  char text[40];
  std::strftime(text, sizeof text, "%a %Y-%m-%d %H:%M", &tm);
  return text;
}

// ---- the planner ----

Planner::Planner(ScheduleRules rules, Now start)
    : rules_(std::move(rules)),
      items_(rules_.items.size()),
      last_refresh_mono_(start.mono),
      offset_(start.wall - start.mono) {
  for (ItemState& item : items_) {
    item.due_mono = start.mono;  // a playlist shows its first picture at once
    item.after_wall = start.wall;
  }
}

void Planner::follow_wall_clock(Now now) {
  const double offset = now.wall - now.mono;
  // Set back: times of day come again from the time the clock now reads.
  // (Set forward, a time of day that was skipped over is due at once, once.)
  if (offset < offset_ - kClockJumpS) {
    for (ItemState& item : items_) item.after_wall = std::min(item.after_wall, now.wall);
  }
  offset_ = offset;
}

bool Planner::quiet(double wall) const { return in_any(rules_.quiet, wall); }

Planner::Candidate Planner::item_candidate(std::size_t i, double now_mono) const {
  const ItemTiming& timing = rules_.items[i];
  const ItemState& state = items_[i];
  std::string rule;
  double due = 0;
  if (timing.every_s > 0) {
    rule = "every " + duration_text(timing.every_s);
    due = state.due_mono;
  } else if (!timing.at.empty()) {
    // The next of its times of day on one of its days.
    auto after = static_cast<std::time_t>(std::floor(state.after_wall));
    std::time_t when = 0;
    int minute = 0;
    for (int step = 0;; ++step) {
      if (step == kEdgeSearchLimit) return {};
      when = std::numeric_limits<std::time_t>::max();
      for (const int m : timing.at) {
        const std::time_t t = next_time_of_day(after, m);
        if (t < when) {
          when = t;
          minute = m;
        }
      }
      if (!timing.when || timing.when->contains(when)) break;
      after = when;
    }
    rule = "at " + minute_text(minute);
    due = static_cast<double>(when) - offset_;
  } else {
    return {};
  }

  // Within its own window (an every-item waits for it; a time of day was
  // chosen on its days already), outside quiet hours, and the interval
  // after the last update kept; the rule says each that moved it.
  std::vector<const TimeWindow*> windows;
  for (const TimeWindow& w : rules_.quiet) windows.push_back(&w);
  const bool every = timing.every_s > 0;
  if (every && timing.when) windows.push_back(&*timing.when);
  const auto allowed = [&](double wall) {
    if (quiet(wall)) return false;
    return !(every && timing.when) || timing.when->contains(static_cast<std::time_t>(std::floor(wall)));
  };
  const std::vector<int> edges = edges_of(windows);
  // (A time of day in quiet hours is said to wait for them even where the
  // time it is planned from has come past them.)
  double wall = wall_of(std::max(due, now_mono));
  bool waited = false;
  if (!allowed(wall_of(due)) && allowed(wall)) {
    rule += quiet(wall_of(due)) ? ", after quiet hours" : ", when its hours begin";
    waited = true;
  }
  // The same for the interval, which may have ended the moment before.
  const std::string after_last = ", " + duration_text(rules_.min_interval_s) + " after the last update";
  const bool interval_just_ended =
      due < interval_end_mono_ && now_mono >= interval_end_mono_ && now_mono < interval_end_mono_ + kJustEndedS;
  if (interval_just_ended) rule += after_last;
  for (int step = 0; step < 2; ++step) {
    if (!allowed(wall)) {
      if (!waited) rule += quiet(wall) ? ", after quiet hours" : ", when its hours begin";
      waited = true;
      for (int edge = 0; !allowed(wall); ++edge) {
        if (edge == kEdgeSearchLimit) return {};
        wall = next_edge(wall, edges);
      }
    }
    if (wall_of(interval_end_mono_) <= wall) break;
    if (step == 0) rule += after_last;
    wall = wall_of(interval_end_mono_);
  }
  const double mono = wall - offset_;
  return {mono, rule};
}

Planner::Candidate Planner::daily_candidate() const {
  const double deadline = last_refresh_mono_ + rules_.refresh_every_s;
  const std::string rule = "daily refresh";
  if (!quiet(wall_of(deadline))) return {deadline, rule};
  // Due in quiet hours: just before they begin, where that keeps the
  // interval after the last update; else the care of the panel comes first.
  std::vector<const TimeWindow*> windows;
  for (const TimeWindow& w : rules_.quiet) windows.push_back(&w);
  const std::vector<int> edges = edges_of(windows);
  double begin = wall_of(deadline);
  for (int step = 0;; ++step) {
    if (step == kEdgeSearchLimit) return {deadline, rule + ", in quiet hours (at least one a day)"};
    const double edge = last_edge_before(begin, edges);
    if (!quiet(edge)) break;
    begin = edge;
  }
  const double before = begin - kBeforeQuietS - offset_;
  if (before < interval_end_mono_) return {deadline, rule + ", in quiet hours (at least one a day)"};
  return {before, rule + ", before quiet hours"};
}

PlannedRefresh Planner::next(Now now) {
  follow_wall_clock(now);
  const double earliest = std::max(now.mono, interval_end_mono_);
  PlannedRefresh best;
  Candidate daily = daily_candidate();
  best.mono = std::max(daily.mono, now.mono);
  best.rule = daily.rule;
  best.source = "the last picture";
  for (std::size_t i = 0; i < rules_.items.size(); ++i) {
    const Candidate c = item_candidate(i, now.mono);
    // In playlist order where two are due at once; before the daily refresh.
    const bool sooner = c.mono < best.mono || (best.item == PlannedRefresh::kDaily && c.mono <= best.mono);
    if (sooner && c.mono < kInfinity) {
      best.mono = c.mono;
      best.item = i;
      best.rule = c.rule;
      best.source = "playlist " + rules_.items[i].name;
      if (c.mono <= earliest) break;  // none can come sooner
    }
  }
  best.wall = wall_of(best.mono);
  return best;
}

void Planner::done(const PlannedRefresh& planned, Now now, bool refreshed) {
  follow_wall_clock(now);
  if (planned.item != PlannedRefresh::kDaily && planned.item < items_.size()) {
    ItemState& item = items_[planned.item];
    item.due_mono = now.mono + rules_.items[planned.item].every_s;
    item.after_wall = std::max(now.wall, planned.wall);
  } else {
    // A failed daily refresh is tried again a day later, not at once.
    last_refresh_mono_ = now.mono;
  }
  if (refreshed) refreshed_at(now);
}

void Planner::refreshed_at(Now start) {
  follow_wall_clock(start);
  last_refresh_mono_ = start.mono;
  // The interval runs from the refresh's end; without one, nothing waits.
  interval_end_mono_ = rules_.min_interval_s > 0 ? start.mono + rules_.refresh_s + rules_.min_interval_s : start.mono;
}

std::vector<PlannedRefresh> Planner::preview(Now now, double seconds) const {
  Planner copy = *this;
  std::vector<PlannedRefresh> out;
  const double end = now.mono + seconds;
  Now at = now;
  while (out.size() < kPreviewLimit) {
    const PlannedRefresh p = copy.next(at);
    if (p.mono >= end) break;
    out.push_back(p);
    at = {p.mono, p.wall};
    copy.done(p, at, true);
  }
  return out;
}

}  // namespace epd75::show

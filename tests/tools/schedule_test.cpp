// The planner in virtual time, in Europe/Berlin: times of day across the
// daylight-saving changes, quiet hours and the refresh a day, the interval
// between updates, an item's own days and hours, and a wall clock set back
// and forward.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/tools/berlin_time.h"
#include "tools/epd-show/schedule.h"

namespace {

using epd75::show::ItemTiming;
using epd75::show::Now;
using epd75::show::PlannedRefresh;
using epd75::show::Planner;
using epd75::show::ScheduleRules;
using epd75::show::TimeWindow;

class ScheduleTest : public ::testing::Test {
 private:
  schedule_test::BerlinTime berlin_time_;
};

std::time_t berlin(int year, int month, int day, int hour, int minute, int isdst = -1) {
  return schedule_test::local_time(year, month, day, hour, minute, isdst);
}

std::string local(double wall) {
  const auto t = static_cast<std::time_t>(wall);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%a %d %H:%M:%S %Z", &tm);
  return text;
}

// The preview as lines "Thu 25 07:00:00 CET playlist photos, every 60 min".
std::vector<std::string> lines(const std::vector<PlannedRefresh>& refreshes) {
  std::vector<std::string> out;
  out.reserve(refreshes.size());
  for (const PlannedRefresh& p : refreshes) out.push_back(local(p.wall) + " " + p.reason());
  return out;
}

Now at(std::time_t wall) { return {0, static_cast<double>(wall)}; }

TimeWindow window(int from, int to, unsigned days = 0x7F) {
  TimeWindow w;
  w.from = from;
  w.to = to;
  w.days = days;
  return w;
}

ItemTiming every(const std::string& name, double minutes) {
  ItemTiming t;
  t.name = name;
  t.every_s = minutes * 60;
  return t;
}

ItemTiming at_times(const std::string& name, std::vector<int> minutes) {
  ItemTiming t;
  t.name = name;
  t.at = std::move(minutes);
  return t;
}

TEST_F(ScheduleTest, TimesOfDayAcrossTheDaylightSavingChanges) {
  struct Case {
    const char* what;
    std::time_t after;
    int minute;
    std::time_t want;
  };
  const Case cases[] = {
      {"later today", berlin(2027, 1, 4, 3, 0), 4 * 60, berlin(2027, 1, 4, 4, 0)},
      {"passed: tomorrow", berlin(2027, 1, 4, 4, 0), 4 * 60, berlin(2027, 1, 5, 4, 0)},
      {"over a month's end", berlin(2027, 1, 31, 23, 0), 30, berlin(2027, 2, 1, 0, 30)},
      // 28 March 2027: 02:00 CET becomes 03:00 CEST; 02:30 is skipped and comes an hour late.
      {"skipped by summer time", berlin(2027, 3, 28, 0, 0), 150, berlin(2027, 3, 28, 3, 30)},
      {"the day after", berlin(2027, 3, 28, 0, 0), 4 * 60, berlin(2027, 3, 28, 4, 0)},
      // 31 October 2027: 03:00 CEST becomes 02:00 CET; 02:30 comes twice, taken once, the first time.
      {"twice: the first", berlin(2027, 10, 31, 0, 0), 150, berlin(2027, 10, 31, 2, 30, 1)},
      {"twice: not again", berlin(2027, 10, 31, 2, 30, 1), 150, berlin(2027, 11, 1, 2, 30)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local(static_cast<double>(epd75::show::next_time_of_day(c.after, c.minute))), local(c.want)) << c.what;
  }
  EXPECT_EQ(berlin(2027, 3, 28, 4, 0) - berlin(2027, 3, 27, 4, 0), 23 * 3600);
  EXPECT_EQ(epd75::show::last_time_of_day(berlin(2027, 1, 4, 3, 59), 22 * 60), berlin(2027, 1, 3, 22, 0));
}

TEST_F(ScheduleTest, WindowsRunPastMidnightOnTheDayTheyStart) {
  // Friday and Saturday nights, 22:00 to 07:00.
  const TimeWindow w = window(22 * 60, 7 * 60, (1u << 5) | (1u << 6));
  EXPECT_TRUE(w.contains(berlin(2027, 1, 8, 23, 0)));    // Friday night
  EXPECT_TRUE(w.contains(berlin(2027, 1, 9, 6, 59)));    // Saturday morning
  EXPECT_TRUE(w.contains(berlin(2027, 1, 10, 3, 0)));    // Sunday morning, Saturday's night
  EXPECT_FALSE(w.contains(berlin(2027, 1, 10, 22, 0)));  // Sunday night
  EXPECT_FALSE(w.contains(berlin(2027, 1, 9, 7, 0)));
  EXPECT_FALSE(w.contains(berlin(2027, 1, 8, 3, 0)));  // Friday morning: Thursday's night
}

TEST_F(ScheduleTest, AWeekWithQuietHoursAndSummerTimeKeepsEveryRule) {
  ScheduleRules rules;
  rules.items = {every("photos", 60), at_times("calendar", {4 * 60})};
  rules.quiet = {window(22 * 60, 7 * 60)};
  const Now start = at(berlin(2027, 3, 25, 12, 0));  // a Thursday; summer time begins on Sunday
  const Planner planner(rules, start);
  const std::vector<PlannedRefresh> week = planner.preview(start, 7 * 24 * 3600);

  double last = start.mono;
  int calendars = 0;
  for (const PlannedRefresh& p : week) {
    SCOPED_TRACE(local(p.wall) + " " + p.reason());
    const TimeWindow quiet = rules.quiet[0];
    EXPECT_FALSE(quiet.contains(static_cast<std::time_t>(p.wall)));
    EXPECT_LE(p.mono - last, 24 * 3600);
    if (&p != &week.front()) {
      EXPECT_GE(p.mono - last, 180);
    }
    last = p.mono;
    if (p.item == 1) {
      // 04:00 is in quiet hours: the calendar comes when they end, after the photos.
      ++calendars;
      EXPECT_EQ(p.rule, "at 04:00, after quiet hours, 3 min after the last update");
      EXPECT_EQ(local(p.wall).substr(7, 5), "07:03");
    }
  }
  EXPECT_EQ(calendars, 7);
  // Each day: the photos at 07:00, when quiet hours end, the calendar
  // 180 s later, and the photos every hour up to 21:00, summer time or not.
  const std::vector<std::string> got = lines(week);
  const auto has = [&](const std::string& line) { return std::find(got.begin(), got.end(), line) != got.end(); };
  EXPECT_TRUE(has("Sat 27 07:00:00 CET playlist photos, every 60 min, after quiet hours"));
  EXPECT_TRUE(has("Sat 27 07:03:00 CET playlist calendar, at 04:00, after quiet hours, 3 min after the last update"));
  EXPECT_TRUE(has("Sat 27 08:00:00 CET playlist photos, every 60 min"));
  EXPECT_TRUE(has("Sun 28 07:00:00 CEST playlist photos, every 60 min, after quiet hours"));
  EXPECT_TRUE(has("Sun 28 21:00:00 CEST playlist photos, every 60 min"));
  EXPECT_FALSE(has("Sun 28 22:00:00 CEST playlist photos, every 60 min"));
  // Thursday from noon: 10; six whole days of 16; the last Thursday up to
  // 13:00 CEST, 168 h on: 7.
  EXPECT_EQ(week.size(), 10u + 6u * 16u + 7u);
}

TEST_F(ScheduleTest, TheDailyRefreshComesBeforeQuietHoursOrInThemIfItMust) {
  struct Case {
    const char* what;
    std::vector<TimeWindow> quiet;
    std::time_t start;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"none quiet", {}, berlin(2027, 1, 4, 23, 0), {"Tue 05 23:00:00 CET the last picture, daily refresh"}},
      {"its time is quiet: just before",
       {window(22 * 60, 7 * 60)},
       berlin(2027, 1, 4, 23, 0),
       {"Tue 05 21:59:00 CET the last picture, daily refresh, before quiet hours"}},
      {"quiet all day: in quiet hours",
       {window(0, 24 * 60)},
       berlin(2027, 1, 4, 23, 0),
       {"Tue 05 23:00:00 CET the last picture, daily refresh, in quiet hours (at least one a day)"}},
      {"quiet over a whole day and into the next: in them",
       {window(0, 24 * 60, 1u << 2), window(0, 23 * 60, 1u << 3)},  // Tuesday, Wednesday to 23:00
       berlin(2027, 1, 4, 23, 30),
       // Just before Tuesday's begin; a day later they are still quiet,
       // and there is no time before them that keeps the interval.
       {"Mon 04 23:59:00 CET the last picture, daily refresh, before quiet hours",
        "Tue 05 23:59:00 CET the last picture, daily refresh, in quiet hours (at least one a day)"}},
  };
  for (const Case& c : cases) {
    ScheduleRules rules;
    rules.quiet = c.quiet;
    const Planner planner(rules, at(c.start));
    EXPECT_EQ(lines(planner.preview(at(c.start), 25 * 3600)), c.want) << c.what;
  }
}

TEST_F(ScheduleTest, UpdatesKeepTheirIntervalAndItemsTheirOwnDaysAndHours) {
  ScheduleRules rules;
  ItemTiming weekend = every("weekend", 120);
  weekend.when = window(8 * 60, 12 * 60, (1u << 0) | (1u << 6));
  rules.items = {every("weather", 15), every("news", 15), weekend};
  const Now start = at(berlin(2027, 1, 8, 23, 0));  // a Friday night
  const Planner planner(rules, start);
  const std::vector<std::string> got = lines(planner.preview(start, 10 * 3600));
  const std::vector<std::string> want = {
      "Fri 08 23:00:00 CET playlist weather, every 15 min",
      "Fri 08 23:03:00 CET playlist news, every 15 min, 3 min after the last update",
      "Fri 08 23:15:00 CET playlist weather, every 15 min",
      "Fri 08 23:18:00 CET playlist news, every 15 min",
  };
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), want);
  const auto first_weekend =
      std::find_if(got.begin(), got.end(), [](const std::string& l) { return l.find("weekend") != std::string::npos; });
  ASSERT_NE(first_weekend, got.end());
  EXPECT_EQ(*first_weekend,
            "Sat 09 08:06:00 CET playlist weekend, every 2 h, when its hours begin, 3 min after the last update");
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const std::string& l) { return l.find("weekend") != std::string::npos; }),
            0 + 1)
      << "10 h from Friday 23:00 end at Saturday 09:00";
}

// The planner run as the service runs it, on a virtual clock whose wall
// time can be set: each refresh as "HH:MM source".
class PlannerRun {
 public:
  PlannerRun(const ScheduleRules& rules, std::time_t start)
      : offset_(static_cast<double>(start)), planner_(rules, now()) {}
  Now now() const { return {mono_, mono_ + offset_}; }
  void set_wall_clock(double by) { offset_ += by; }
  // Runs for `seconds` of the monotonic clock.
  std::vector<std::string> run(double seconds) {
    std::vector<std::string> out;
    const double end = mono_ + seconds;
    for (;;) {
      const PlannedRefresh p = planner_.next(now());
      if (p.mono >= end) break;
      mono_ = std::max(mono_, p.mono);
      out.push_back(local(now().wall).substr(7, 5) + " " + p.source);
      planner_.done(p, now(), true);
    }
    mono_ = end;
    return out;
  }

 private:
  double mono_ = 0;
  double offset_;
  Planner planner_;
};

TEST_F(ScheduleTest, AWallClockSetBackOrForwardMovesTimesOfDayButNotIntervals) {
  ScheduleRules rules;
  rules.items = {every("photos", 60), at_times("calendar", {4 * 60})};
  using Lines = std::vector<std::string>;

  // At 03:00 the clock is set forward to 06:00: the calendar's 04:00 was
  // skipped over, so it comes at once, once; the photos an hour after the last.
  PlannerRun forward(rules, berlin(2027, 1, 5, 2, 30));
  EXPECT_EQ(forward.run(1800), Lines({"02:30 playlist photos"}));
  forward.set_wall_clock(3 * 3600);
  EXPECT_EQ(forward.run(2 * 3600),
            Lines({"06:00 playlist calendar", "06:30 playlist photos", "07:30 playlist photos"}));

  // At 04:10 the clock is set back to 03:10: 04:00 comes again by the clock,
  // and so does the calendar; the photos keep their hour.
  PlannerRun back(rules, berlin(2027, 1, 5, 3, 50));
  EXPECT_EQ(back.run(1200), Lines({"03:50 playlist photos", "04:00 playlist calendar"}));
  back.set_wall_clock(-3600);
  EXPECT_EQ(back.run(2 * 3600), Lines({"03:50 playlist photos", "04:00 playlist calendar", "04:50 playlist photos"}));
}

}  // namespace

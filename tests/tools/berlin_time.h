// Local time in Europe/Berlin for a test: TZ set while it lives, restored after.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace schedule_test {

class BerlinTime {
 public:
  BerlinTime() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  ~BerlinTime() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  BerlinTime(const BerlinTime&) = delete;
  BerlinTime& operator=(const BerlinTime&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

// A local time, as the epoch's seconds; isdst -1: whichever holds then.
inline std::time_t local_time(int year, int month, int day, int hour, int minute, int isdst = -1) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = isdst;
  return std::mktime(&tm);
}

}  // namespace schedule_test

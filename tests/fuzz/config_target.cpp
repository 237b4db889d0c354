// epd-show's configuration file under random text: the fuzzer's bytes as
// the file. The reading must give a configuration or one line of error,
// never both or neither, and a configuration it gives must hold together:
// each playlist item named once, with a folder, a program or a page, an interval
// or times of day within the day, windows within the day.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_input.h"
#include "tools/epd-show/config.h"

namespace epd75::fuzz {
namespace {

// From a minute of the day to one up to midnight (00:00 and 24:00 alike when it wraps).
bool within_day(const epd75::show::TimeWindow& w) {
  return w.from >= 0 && w.from < epd75::show::kMinutesPerDay && w.to >= 0 && w.to <= epd75::show::kMinutesPerDay &&
         w.from != w.to;
}

const char* check(const epd75::show::Config& c) {
  std::set<std::string> names;
  for (const epd75::show::PlaylistItem& item : c.playlist) {
    if (item.timing.name.empty() || !names.insert(item.timing.name).second) return "an item without a name of its own";
    if ((item.folder.empty() ? 0 : 1) + (item.program.empty() ? 0 : 1) + (item.page.empty() ? 0 : 1) != 1)
      return "an item with not one of folder, program and page";
    if ((item.timing.every_s > 0) == !item.timing.at.empty()) return "an item with both or neither of every and at";
    for (const int m : item.timing.at) {
      if (m < 0 || m >= epd75::show::kMinutesPerDay) return "a time of day outside the day";
    }
    if (item.timing.when && !within_day(*item.timing.when)) return "an item's hours outside the day";
    if (!(item.timeout_s > 0)) return "a program without time to run";
  }
  for (const epd75::show::TimeWindow& w : c.quiet) {
    if (!within_day(w)) return "quiet hours outside the day";
  }
  const epd75::show::ScheduleRules rules = c.rules();
  if (!(rules.min_interval_s >= 0) || !(rules.refresh_every_s > 0)) return "care settings out of range";
  return nullptr;
}

}  // namespace

const char* config(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const epd75::show::ConfigResult result = epd75::show::parse_config(text, "fuzz.toml");
  if (result.config && !result.error.empty()) return "both a configuration and an error";
  if (result.config) return check(*result.config);
  if (result.error.empty()) return "neither a configuration nor an error";
  if (std::any_of(result.error.begin(), result.error.end(),
                  [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
    return "an error line with a control byte in it";
  return nullptr;
}

}  // namespace epd75::fuzz

/*
 * Turns the text of settings into checked values: faults, spans, sizes, counts, wall clock steps,
 * button presses and panel wirings. Each parser returns a Parsed that holds either the value or a
 * text saying what is wrong, so callers must test `value` before using it.
 * settings_from_environment and settings_from_options fill a Settings from these parsers and stop
 * at the first bad one, passing its error on. Both send wirings through checked_panels and steps
 * through parse_wall_steps, so the same rules hold on either route. No state is kept between
 * calls.
 */
#include "sim/settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "sim/text.h"
#include "sim/wiring.h"

namespace epd75::sim {
namespace {

// The result is a view into `s` and must not outlive it. Text of blanks alone gives an empty view,
// which the number parsers refuse and parse_faults skips.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// An environment variable; unset and empty are the same.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied at once, since the text getenv points to may change when the environment does.
  return std::string(value);
}

// A decimal number of one to four digits, nothing else.
std::optional<int> small_number(std::string_view text) {
  // Four digits keep the value at 9999 or less, so the int can't overflow. The digit test also
  // refuses a minus sign, which from_chars would accept.
  if (text.empty() || text.size() > 4 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0.1:27,22,23" as a wiring.
std::optional<Wiring> parse_wiring(std::string_view entry) {
  // For "0.1:27,22,23" the dot is at 1 and the colon at 3, so "0" and "1" give the device and
  // channel and "27,22,23" is left for the loop below.
  const auto dot = entry.find('.');
  const auto colon = entry.find(':');
  if (dot == std::string_view::npos || colon == std::string_view::npos || dot > colon) return std::nullopt;
  std::array<std::optional<int>, 5> numbers;
  numbers[0] = small_number(entry.substr(0, dot));
  numbers[1] = small_number(entry.substr(dot + 1, colon - dot - 1));
  std::string_view lines = entry.substr(colon + 1);
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    const auto comma = lines.find(',');
    // A comma must follow each line number except the last. This refuses both "17,25", which runs
    // out at the second number, and "17,25,24,5", which still has a comma at the third.
    if ((comma == std::string_view::npos) != (i == numbers.size() - 1)) return std::nullopt;
    numbers[i] = small_number(lines.substr(0, comma));
    lines = comma == std::string_view::npos ? std::string_view{} : lines.substr(comma + 1);
  }
  // A part that is not a small number has left its slot empty; one such slot refuses the whole
  // entry.
  for (const auto& n : numbers)
    if (!n) return std::nullopt;
  return Wiring{*numbers[0], *numbers[1], *numbers[2], *numbers[3], *numbers[4]};
}

}  // namespace

Parsed<std::vector<Wiring>> parse_panels(std::string_view text) {
  std::vector<Wiring> panels;
  constexpr std::string_view kBlanks = " \t";
  for (std::size_t at = text.find_first_not_of(kBlanks); at != std::string_view::npos;
       at = text.find_first_not_of(kBlanks, at)) {
    // The last entry has no blank after it: find_first_of then gives npos, which min turns into
    // the end of the text.
    const std::size_t end = std::min(text.find_first_of(kBlanks, at), text.size());
    const std::string_view entry = text.substr(at, end - at);
    const auto wiring = parse_wiring(entry);
    if (!wiring)
      return {std::nullopt, "\"" + std::string(entry) +
                                "\" is not <device>.<channel>:<reset>,<data/command>,<busy> "
                                "(as in \"0.0:17,25,24 0.1:27,22,23\")"};
    panels.push_back(*wiring);
    at = end;
  }
  // Text of blanks alone must be refused here, because checked_panels would take an empty list as
  // a request for the default wirings.
  if (panels.empty()) return {std::nullopt, "no panel in \"" + std::string(text) + "\""};
  return checked_panels(panels);
}

Parsed<std::vector<WallStep>> parse_wall_steps(std::string_view text) {
  std::vector<WallStep> steps;
  constexpr std::string_view kBlanks = " \t";
  for (std::size_t at = text.find_first_not_of(kBlanks); at != std::string_view::npos;
       at = text.find_first_not_of(kBlanks, at)) {
    const std::size_t end = std::min(text.find_first_of(kBlanks, at), text.size());
    const std::string_view entry = text.substr(at, end - at);
    // Moved on before the checks, as `entry` already holds its own view of the text. The next
    // search starts at the blank after it.
    at = end;
    const auto colon = entry.find(':');
    // Without a colon the whole entry is read as the time, but `by_text` stays empty and the entry
    // is refused below.
    const auto when = parse_seconds(entry.substr(0, colon));
    std::string by_text(colon == std::string_view::npos ? std::string_view{} : entry.substr(colon + 1));
    char* by_end = nullptr;
    errno = 0;
    // parse_seconds can't be used for the step, since it refuses negative values. strtod takes
    // either sign, so "40:+120" gives 120 and "20:-5" gives -5.
    const double by = by_text.empty() ? 0 : std::strtod(by_text.c_str(), &by_end);
    // `by_end` is null when `by_text` is empty, so the empty test has to come before the
    // comparison. Comparing with the end of the text refuses trailing characters, as in "20:5s".
    if (!when.value || by_text.empty() || by_end != by_text.c_str() + by_text.size() || errno == ERANGE ||
        !std::isfinite(by) || std::fabs(by) > kMaxSpan)
      return {std::nullopt, "\"" + std::string(entry) +
                                "\" is not <at>:<by> in seconds, a time of the board's clock and a step of at most " +
                                format("%g", kMaxSpan) + " s either way (as in \"20:-5 40:+120\")"};
    steps.push_back({*when.value, by});
  }
  // A stable sort keeps steps of the same time in the order they were written.
  std::stable_sort(steps.begin(), steps.end(), [](const WallStep& a, const WallStep& b) { return a.at < b.at; });
  return {steps, {}};
}

Parsed<std::vector<Press>> parse_presses(std::string_view text) {
  std::vector<Press> presses;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
    std::size_t end = at;
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])) == 0) ++end;
    // Nothing but blanks was left after the last entry.
    if (end == at) break;
    const std::string_view entry = text.substr(at, end - at);
    at = end;
    const std::size_t sign = entry.find('@');
    // The plus is searched for from the '@' on, so only one after the time's start can introduce
    // the held span.
    const std::size_t plus = entry.find('+', sign == std::string_view::npos ? 0 : sign);
    Press press;
    press.held = kDefaultPressHeld;
    // One to three characters before the '@': with the digit test below, this keeps std::stoi from
    // throwing on an empty or overlong number.
    bool good = sign != std::string_view::npos && sign > 0 && sign <= 3;
    if (good) {
      const std::string_view line = entry.substr(0, sign);
      good = line.find_first_not_of("0123456789") == std::string_view::npos;
      if (good) press.line = std::stoi(std::string(line));
      good = good && press.line < kLinesPerChip;
    }
    if (good) {
      // In "6@900+0.01" the '@' is at 1 and the plus at 5, so the time is the 3 characters "900".
      // Without a plus the length is npos and the time runs to the end.
      const auto when = parse_seconds(entry.substr(sign + 1, plus == std::string_view::npos ? plus : plus - sign - 1));
      good = when.value.has_value();
      if (good) press.at = *when.value;
    }
    if (good && plus != std::string_view::npos) {
      const auto held = parse_seconds(entry.substr(plus + 1));
      // parse_seconds accepts 0, but a press must last some time, so a zero span is refused here.
      good = held.value.has_value() && *held.value > 0;
      if (good) press.held = *held.value;
    }
    if (!good)
      return {std::nullopt, "\"" + std::string(entry) + "\" is not <line>@<at>[+<held>], a line of the chip below " +
                                std::to_string(kLinesPerChip) +
                                " and seconds of the board's clock (as in \"5@600 6@900+0.01\")"};
    presses.push_back(press);
  }
  std::stable_sort(presses.begin(), presses.end(), [](const Press& a, const Press& b) { return a.at < b.at; });
  return {presses, {}};
}

Parsed<std::vector<Wiring>> checked_panels(const std::vector<Wiring>& panels) {
  if (panels.empty()) return {std::vector<Wiring>(kDefaultWirings.begin(), kDefaultWirings.end()), {}};
  for (std::size_t i = 0; i < panels.size(); ++i) {
    // Each wiring is compared only with those before it, so every pair is checked once and the
    // error is about the later one. For the first, the span is empty.
    const std::span<const Wiring> before(panels.data(), i);
    for (const Wiring& other : before)
      if (device_of(other) == device_of(panels[i]))
        return {std::nullopt, device_name(device_of(panels[i])) + " has two panels"};
    const std::string error = wiring_error(panels[i], before);
    if (!error.empty()) return {std::nullopt, error};
  }
  return {panels, {}};
}

std::string Faults::names() const {
  std::string s;
  // The order of the calls below fixes the order of the names. They must stay spelled as
  // parse_faults expects them, so that it can read a list back; "none" is not a name it knows.
  auto add = [&s](bool set, const char* name) {
    if (!set) return;
    if (!s.empty()) s += ',';
    s += name;
  };
  add(no_gpiochip, "no-gpiochip");
  add(no_spi, "no-spi");
  add(busy_stuck, "busy-stuck");
  add(no_panel, "no-panel");
  return s.empty() ? "none" : s;
}

Parsed<Faults> parse_faults(std::string_view list) {
  Faults faults;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view name = trim(list.substr(0, comma));
    // Without a further comma the list becomes empty, which ends the loop after this name.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (name.empty()) continue;
    if (name == "no-gpiochip")
      faults.no_gpiochip = true;
    else if (name == "no-spi")
      faults.no_spi = true;
    else if (name == "busy-stuck")
      faults.busy_stuck = true;
    else if (name == "no-panel")
      faults.no_panel = true;
    else
      return {std::nullopt, "unknown fault \"" + std::string(name) + "\" (known: " + std::string(kKnownFaults) + ")"};
  }
  return {faults, {}};
}

Parsed<double> parse_seconds(std::string_view text) {
  // strtod needs text that ends in a null character, which a string_view does not promise, hence
  // the copy.
  const std::string s(trim(text));
  char* end = nullptr;
  errno = 0;
  const double value = s.empty() ? 0 : std::strtod(s.c_str(), &end);
  // strtod also reads "inf" and "nan", which the finite test refuses. The comparison with the end
  // refuses text after the number, such as "5s".
  if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(value))
    return {std::nullopt, "not a number of seconds: \"" + std::string(text) + "\""};
  if (value < 0) return {std::nullopt, "negative span: \"" + std::string(text) + "\""};
  if (value > kMaxSpan)
    return {std::nullopt,
            "span out of range: \"" + std::string(text) + "\" (at most " + format("%g", kMaxSpan) + " s)"};
  return {value, {}};
}

Parsed<std::uint64_t> parse_size(std::string_view text) {
  const std::string_view s = trim(text);
  const std::string bad = "not a size in bytes (digits, then K, M or G): \"" + std::string(text) + "\"";
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  // At most one character may follow the digits. Nineteen digits always fit in 64 bits, so
  // from_chars below can't overflow and its result needs no check.
  if (digits == 0 || digits > 19 || s.size() > digits + 1) return {std::nullopt, bad};
  int shift = 0;
  if (s.size() == digits + 1) {
    const std::string_view units = "KMG";
    const std::size_t unit = units.find(s.back());
    if (unit == std::string_view::npos) return {std::nullopt, bad};
    // The unit's place in "KMG" gives the shift: K 10, M 20, G 30. "64M" is 64 << 20, or 67108864
    // bytes.
    shift = 10 * static_cast<int>(unit + 1);
  }
  std::uint64_t value = 0;
  std::from_chars(s.data(), s.data() + digits, value);
  constexpr std::uint64_t kMax = std::uint64_t{1} << 62;
  // Compared before shifting, so that no high bits are lost. With G the limit is 2^62 >> 30 =
  // 2^32, so 4294967296G is the largest size accepted.
  if (value > (kMax >> shift)) return {std::nullopt, "size out of range: \"" + std::string(text) + "\""};
  return {value << shift, {}};
}

Parsed<std::uint64_t> parse_count(std::string_view text) {
  const std::string_view s = trim(text);
  // all_of is true for empty text, so emptiness needs its own test.
  const bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return {std::nullopt, "not a count: \"" + std::string(text) + "\""};
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number of digits is not limited here, so from_chars itself reports a value too large for
  // 64 bits.
  if (error != std::errc{} || value > (std::uint64_t{1} << 62))
    return {std::nullopt, "count out of range: \"" + std::string(text) + "\""};
  return {value, {}};
}

Parsed<Settings> settings_from_environment() {
  Settings settings;
  settings.from_environment = true;
  settings.out_dir = env("EPD_SIM_OUT").value_or(kDefaultOutDir);
  if (const auto faults = env("EPD_SIM_FAULT")) {
    auto parsed = parse_faults(*faults);
    if (!parsed.value) return {std::nullopt, "EPD_SIM_FAULT: " + parsed.error};
    settings.faults = *parsed.value;
  }
  if (const auto realtime = env("EPD_SIM_REALTIME")) {
    if (*realtime != "0" && *realtime != "1")
      return {std::nullopt, "EPD_SIM_REALTIME: must be 0 or 1, not \"" + *realtime + "\""};
    settings.realtime = *realtime == "1";
  }
  // Must follow the realtime setting, which picks the default: no idle end in real time, 600 s
  // otherwise. An explicit EPD_SIM_IDLE_EXIT then replaces either.
  settings.idle_exit = settings.realtime ? 0 : kDefaultIdleExit;
  if (const auto idle = env("EPD_SIM_IDLE_EXIT")) {
    auto parsed = parse_seconds(*idle);
    if (!parsed.value) return {std::nullopt, "EPD_SIM_IDLE_EXIT: " + parsed.error};
    settings.idle_exit = *parsed.value;
  }
  if (const auto steps = env("EPD_SIM_WALL_STEPS")) {
    auto parsed = parse_wall_steps(*steps);
    if (!parsed.value) return {std::nullopt, "EPD_SIM_WALL_STEPS: " + parsed.error};
    settings.wall_steps = std::move(*parsed.value);
  }
  if (const auto presses = env("EPD_SIM_PRESSES")) {
    auto parsed = parse_presses(*presses);
    if (!parsed.value) return {std::nullopt, "EPD_SIM_PRESSES: " + parsed.error};
    settings.presses = std::move(*parsed.value);
  }
  // The string from env lives until the end of this statement, which is enough because the result
  // holds no view into it.
  auto panels = env("EPD_SIM_PANELS") ? parse_panels(*env("EPD_SIM_PANELS")) : checked_panels({});
  if (!panels.value) return {std::nullopt, "EPD_SIM_PANELS: " + panels.error};
  settings.panels = std::move(*panels.value);
  settings.default_panels = !env("EPD_SIM_PANELS");
  if (const auto limit = env("EPD_SIM_TRACE_LIMIT")) {
    auto parsed = parse_size(*limit);
    if (!parsed.value) return {std::nullopt, "EPD_SIM_TRACE_LIMIT: " + parsed.error};
    settings.trace_limit = *parsed.value;
  }
  if (const auto limit = env("EPD_SIM_FRAMES_LIMIT")) {
    auto parsed = parse_count(*limit);
    if (!parsed.value) return {std::nullopt, "EPD_SIM_FRAMES_LIMIT: " + parsed.error};
    settings.frames_limit = *parsed.value;
  }
  return {settings, {}};
}

Parsed<Settings> settings_from_options(const Options& options) {
  Settings settings;
  auto faults = parse_faults(options.faults);
  if (!faults.value) return {std::nullopt, faults.error};
  settings.faults = *faults.value;
  // NaN is false in both comparisons, so only the finite test refuses it.
  if (!std::isfinite(options.idle_exit) || options.idle_exit < 0 || options.idle_exit > kMaxSpan)
    return {std::nullopt, "idle_exit must be a span from 0 to " + format("%g", kMaxSpan) + " s"};
  settings.out_dir = options.out_dir;
  settings.realtime = options.realtime;
  settings.idle_exit = options.idle_exit;
  auto panels = checked_panels(options.panels);
  if (!panels.value) return {std::nullopt, "panels: " + panels.error};
  settings.panels = std::move(*panels.value);
  // Taken from the options, since checked_panels has already filled an empty list with the
  // defaults.
  settings.default_panels = options.panels.empty();
  settings.end_process = options.end_process;
  std::string steps;
  // Written out as text so that parse_wall_steps applies its limits and sorting here too. 17
  // significant digits bring each double back exactly, and the blank at the end separates entries:
  // {20, -5} becomes "20:-5 ".
  for (const auto& [at, by] : options.wall_steps) steps += format("%.17g:%.17g ", at, by);
  auto parsed_steps = parse_wall_steps(steps);
  if (!parsed_steps.value) return {std::nullopt, "wall_steps: " + parsed_steps.error};
  settings.wall_steps = std::move(*parsed_steps.value);
  auto presses = parse_presses(options.presses);
  if (!presses.value) return {std::nullopt, "presses: " + presses.error};
  settings.presses = std::move(*presses.value);
  return {settings, {}};
}

}  // namespace epd75::sim

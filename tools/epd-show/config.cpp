/*
 * Turns a TOML file into a Config, and a Config into the planner's rules. load_config() reads the
 * file and parse_config() parses it, then a Reader walks the top-level sections. The panel,
 * picture, care, service and http keys are rewritten as command-line options for parse_options(),
 * while playlist, quiet and button go straight into structs and mqtt is kept as a table. A mistake
 * leaves the Reader as a ConfigError, which parse_config() turns into an error text, so a caller
 * gets either a whole Config or none.
 */
#include "tools/epd-show/config.h"

#include "epd/timings.h"
#include "tools/epd-show/log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace epd75::show {
namespace {

// A mistake in the file, on its way out of the reading.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest configuration file read: far more than any has.
constexpr std::uintmax_t kConfigMax = 1 << 20;
constexpr double kDefaultTimeoutS = 60;
// A GPIO chip's lines, and the longest debounce: past it a press feels lost.
constexpr int kButtonPinMax = 53;
constexpr int kDebounceMaxMs = 1000;
// A refresh's reset, setup and planes on the link, on top of the panel's busy times.
constexpr double kRefreshMarginS = 2;

// How a key of the file becomes a command-line option of the service, which
// checks its value as it checks the command line's.
enum class Kind { text, path, whole, number, flag };
struct OptionKey {
  const char* key;
  const char* option;
  Kind kind;
};
struct Section {
  const char* name;
  std::vector<OptionKey> keys;
};

// A key's name need not match its option: care.rule becomes --care and http.listen becomes --http.
// A row added here is enough for a new key, as long as parse_options() knows the option and the
// kind fits the TOML type people will write.
const std::vector<Section> kOptionSections = {
    {"panel",
     {{"spi_device", "--spi-device", Kind::whole},
      {"spi_channel", "--spi-channel", Kind::whole},
      {"reset_pin", "--reset-pin", Kind::whole},
      {"dc_pin", "--dc-pin", Kind::whole},
      {"busy_pin", "--busy-pin", Kind::whole},
      {"spi_hz", "--spi-hz", Kind::whole},
      {"border", "--border", Kind::text},
      {"mode", "--mode", Kind::text}}},
    {"picture",
     {{"fit", "--fit", Kind::text},
      {"background", "--background", Kind::text},
      {"rotate", "--rotate", Kind::whole},
      {"dither", "--dither", Kind::text},
      {"palette", "--palette", Kind::text},
      {"red", "--red", Kind::text}}},
    {"care",
     {{"rule", "--care", Kind::text},
      {"min_interval", "--min-interval", Kind::number},
      {"refresh_every", "--refresh-every", Kind::number},
      {"state_file", "--state-file", Kind::path},
      {"white_on_stop", "--white-on-stop", Kind::flag}}},
    {"service", {{"spool", "--spool", Kind::path}, {"socket", "--socket", Kind::path}}},
    {"http", {{"listen", "--http", Kind::text}, {"max_body_mib", "--http-max-body", Kind::whole}}},
};

// A name's index is its bit in the days set, from sun = 0 to sat = 6. days() also walks ranges by
// this index, so the order of the names matters.
const char* const kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Reads one document. Relative paths are resolved against `folder`, and button_pins_ keeps
// pointers to nodes of the table given to read(), so that table must outlive the call.
class Reader {
 public:
  Reader(std::filesystem::path file, std::filesystem::path folder)
      : file_(std::move(file)), folder_(std::move(folder)) {}

  Config read(const toml::table& root) {
    Config config;
    config.file = file_;
    std::vector<std::string> args{"--serve"};
    for (auto&& [key, node] : root) {
      const std::string name(key.str());
      const auto section = std::find_if(kOptionSections.begin(), kOptionSections.end(),
                                        [&](const Section& s) { return name == s.name; });
      if (section != kOptionSections.end()) {
        read_options(*section, table(node, name), args);
      } else if (name == "button") {
        config.button = read_button(table(node, name));
      } else if (name == "mqtt") {
        config.mqtt = table(node, name);
      } else if (name == "quiet") {
        each_table(node, name, [&](const toml::table& t, const std::string& where) {
          config.quiet.push_back(read_quiet(t, where));
        });
      } else if (name == "playlist") {
        each_table(node, name, [&](const toml::table& t, const std::string& where) {
          config.playlist.push_back(read_item(t, where));
        });
      } else {
        fail(node, name,
             "not a setting of epd-show (panel, picture, care, service, http, mqtt, quiet, playlist, button)");
      }
    }
    // Names are compared once the whole playlist has been read. insert() reports false for a name
    // already in the set, and the error names the item but no line.
    std::set<std::string> names;
    for (const PlaylistItem& item : config.playlist) {
      if (!names.insert(item.timing.name).second)
        throw ConfigError(file_.string() + ": two playlist items are named '" + item.timing.name + "'");
    }
    // The options were checked one by one in read_options(); here they are parsed together, which
    // gives the service's settings and is the place where values that do not go together can be
    // refused. Such an error has no single key to blame, so it names only the file.
    const ParseResult parsed = parse_options(args);
    if (!parsed.options) throw ConfigError(file_.string() + ": " + parsed.error);
    config.service = *parsed.options;
    // This has to wait for parse_options(), because the panel's lines are known only from its
    // result, even when the file leaves them out. With busy_pin = 24 and next_pin = 24, the error
    // points at the button's key. Comparing with next_pin is enough to name the key, since
    // read_button() refuses two equal lines.
    if (config.button) {
      const epd75::driver::Wiring& w = config.service.panel.wiring;
      for (const auto& [pin, key] : button_pins_) {
        if (pin == w.reset_pin || pin == w.dc_pin || pin == w.busy_pin)
          fail(*key, "button." + std::string(pin == config.button->next_pin ? "next_pin" : "previous_pin"),
               "line " + std::to_string(pin) + " is one of the panel's (reset " + std::to_string(w.reset_pin) +
                   ", data/command " + std::to_string(w.dc_pin) + ", busy " + std::to_string(w.busy_pin) + ")");
      }
    }
    return config;
  }

 private:
  // The message reads file:line: key: what, for example "show.toml:12: picture.rotate: takes a
  // whole number". It must stay [[noreturn]]: number() and the day lookup in days() end in a call
  // to it without returning a value.
  [[noreturn]] void fail(const toml::node& node, const std::string& key, const std::string& what) const {
    throw ConfigError(file_.string() + ":" + std::to_string(node.source().begin.line) + ": " + key + ": " + what);
  }

  const toml::table& table(const toml::node& node, const std::string& key) const {
    if (!node.is_table()) fail(node, key, "is a section: [" + key + "]");
    return *node.as_table();
  }

  // Accepts a single [quiet] as well as [[quiet]] lists. A single section keeps the bare key in
  // its errors, while list elements are counted from 1, so the second one is "quiet[2]".
  template <typename Each>
  void each_table(const toml::node& node, const std::string& key, Each each) const {
    if (node.is_table()) {
      each(*node.as_table(), key);
      return;
    }
    if (!node.is_array_of_tables()) fail(node, key, "is a list of sections: [[" + key + "]]");
    std::size_t i = 0;
    for (const toml::node& element : *node.as_array()) {
      ++i;
      each(*element.as_table(), key + "[" + std::to_string(i) + "]");
    }
  }

  std::string text(const toml::node& node, const std::string& key) const {
    if (!node.is_string()) fail(node, key, "takes a string in quotes");
    return node.as_string()->get();
  }

  double number(const toml::node& node, const std::string& key) const {
    if (node.is_integer()) return static_cast<double>(node.as_integer()->get());
    if (node.is_floating_point()) return node.as_floating_point()->get();
    fail(node, key, "takes a number");
  }

  // Normalising is done on the text alone, without looking at the disk: with the folder /etc/show,
  // "../pictures/a" becomes /etc/pictures/a. An empty value is refused first, because joined to
  // the folder it would name the folder itself.
  std::filesystem::path path(const toml::node& node, const std::string& key) const {
    const std::string value = text(node, key);
    if (value.empty()) fail(node, key, "takes a path, got an empty one");
    const std::filesystem::path p(value);
    return (p.is_absolute() ? p : folder_ / p).lexically_normal();
  }

  void read_options(const Section& section, const toml::table& t, std::vector<std::string>& args) const {
    for (auto&& [k, node] : t) {
      const std::string_view name = k.str();
      const std::string key = std::string(section.name) + "." + std::string(name);
      const auto found =
          std::find_if(section.keys.begin(), section.keys.end(), [&](const OptionKey& o) { return name == o.key; });
      if (found == section.keys.end()) {
        std::string known;
        for (const OptionKey& o : section.keys) known += (known.empty() ? "" : ", ") + std::string(o.key);
        fail(node, key, "unknown key (" + std::string(section.name) + " has " + known + ")");
      }
      // Each key is parsed in a command line of its own, which starts with --serve as the full one
      // does. That first word is dropped again when the rest is appended to `args`, which already
      // has it.
      std::vector<std::string> own{"--serve"};
      switch (found->kind) {
        case Kind::text: own.insert(own.end(), {found->option, text(node, key)}); break;
        case Kind::path: {
          const std::string value = text(node, key);
          // The word "none" is passed on as it stands; resolved as a path it would become a file
          // of that name in the configuration's folder. A file really called none can be written
          // "./none".
          own.insert(own.end(), {found->option, value == "none" ? value : path(node, key).string()});
          break;
        }
        case Kind::whole:
          if (!node.is_integer()) fail(node, key, "takes a whole number");
          own.insert(own.end(), {found->option, std::to_string(node.as_integer()->get())});
          break;
        case Kind::number: {
          std::ostringstream value;
          // Seventeen digits bring a double back unchanged when the option is parsed. With the
          // stream's default of six, 1234567.5 would turn into 1.23457e+06.
          value.precision(17);
          value << number(node, key);
          own.insert(own.end(), {found->option, value.str()});
          break;
        }
        case Kind::flag:
          if (!node.is_boolean()) fail(node, key, "takes true or false");
          // False adds no option, so it has the same effect as leaving the key out.
          if (node.as_boolean()->get()) own.emplace_back(found->option);
          break;
      }
      // Each value checked on its own, so that a mistake names its key.
      const ParseResult alone = parse_options(own);
      if (!alone.options) {
        std::string why = alone.error;
        // An error that opens with the option's name loses that name and the one character after
        // it, since fail() puts the file's key there instead: the reader sees picture.rotate
        // rather than --rotate.
        if (why.starts_with(found->option)) why = why.substr(std::string_view(found->option).size() + 1);
        fail(node, key, why);
      }
      args.insert(args.end(), own.begin() + 1, own.end());
    }
  }

  std::bitset<7> days(const toml::node& node, const std::string& key) const {
    const toml::array* list = node.as_array();
    if (list == nullptr || list->empty())
      fail(node, key, "takes a list of days, e.g. [\"mon\", \"tue\"] or [\"mon-fri\"]");
    std::bitset<7> out;
    for (const toml::node& element : *list) {
      const std::string value = text(element, key);
      const auto day = [&](std::string_view name) {
        for (std::size_t i = 0; i < 7; ++i) {
          if (name == kDayNames[i]) return i;
        }
        fail(element, key,
             "takes days sun, mon, tue, wed, thu, fri, sat (or ranges such as mon-fri), got '" + value + "'");
      };
      // Without a dash, substr(0, npos) takes the whole value, and the range is that one day.
      // "mon-" fails on its empty second name, and "mon-wed-fri" fails because "wed-fri" is not a
      // day.
      const std::size_t dash = value.find('-');
      const std::size_t first = day(std::string_view(value).substr(0, dash));
      const std::size_t last = dash == std::string::npos ? first : day(std::string_view(value).substr(dash + 1));
      // The end is tested after the bit is set, so a single day sets one bit and a range may run
      // over the week's end: "fri-mon" goes from 5 to 1 and sets 5, 6, 0 and 1. Days given twice
      // simply set the same bit again.
      for (std::size_t i = first;; i = (i + 1) % 7) {
        out.set(i);
        if (i == last) break;
      }
    }
    return out;
  }

  // `end` tells whether the time closes a window. Only then may it be kMinutesPerDay, the end of
  // the day; a start or a time in `at` has to lie before it.
  int minute(const toml::node& node, const std::string& key, bool end) const {
    const std::string value = text(node, key);
    const std::optional<int> m = parse_minute(value);
    if (!m || (!end && *m == kMinutesPerDay)) fail(node, key, "takes a time of day HH:MM, got '" + value + "'");
    return *m;
  }

  // "HH:MM-HH:MM"
  TimeWindow hours(const toml::node& node, const std::string& key) const {
    const std::string value = text(node, key);
    const std::size_t dash = value.find('-');
    const std::optional<int> from = parse_minute(value.substr(0, dash));
    // The missing dash is handled apart because npos + 1 wraps to 0: "08:00" would otherwise be
    // read a second time as its own end. A start later than the end is accepted, so "22:00-06:00"
    // passes, but equal times are refused.
    const std::optional<int> to = dash == std::string::npos ? std::nullopt : parse_minute(value.substr(dash + 1));
    if (!from || !to || *from == kMinutesPerDay || *from == *to)
      fail(node, key, "takes hours \"HH:MM-HH:MM\" (such as \"08:00-22:00\"), got '" + value + "'");
    TimeWindow w;
    w.from = *from;
    w.to = *to;
    return w;
  }

  // A whole number from `low` to `high`, which `what` names.
  int whole(const toml::node& node, const std::string& key, int low, int high, const std::string& what) const {
    // The range is checked on TOML's 64-bit value before the cast, so that 4294967296 is refused
    // rather than cut down to 0.
    if (!node.is_integer() || node.as_integer()->get() < low || node.as_integer()->get() > high)
      fail(node, key, "takes " + what);
    return static_cast<int>(node.as_integer()->get());
  }

  // A negative pin means the key was not given. Besides filling the result, this notes each pin
  // with its node for read()'s later check against the panel's lines.
  ButtonConfig read_button(const toml::table& t) {
    ButtonConfig b;
    for (auto&& [k, node] : t) {
      const std::string key = "button." + std::string(k.str());
      if (k.str() == "next_pin" || k.str() == "previous_pin") {
        const int pin = whole(node, key, 0, kButtonPinMax, "a GPIO line from 0 to " + std::to_string(kButtonPinMax));
        (k.str() == "next_pin" ? b.next_pin : b.previous_pin) = pin;
        button_pins_.emplace_back(pin, &node);
      } else if (k.str() == "debounce_ms") {
        b.debounce_ms = whole(node, key, 0, kDebounceMaxMs, "milliseconds from 0 to " + std::to_string(kDebounceMaxMs));
      } else {
        fail(node, key, "unknown key (the button has next_pin, previous_pin and debounce_ms)");
      }
    }
    if (b.next_pin < 0 && b.previous_pin < 0)
      throw ConfigError(location(t) + "button: needs next_pin, previous_pin or both");
    // Both pins are set if they are equal here, as two missing ones were refused just above. The
    // table is walked in key order, not the file's, so previous_pin comes after next_pin and is
    // the last one noted.
    if (b.next_pin == b.previous_pin) fail(*button_pins_.back().second, "button.previous_pin", "is next_pin's line");
    return b;
  }

  TimeWindow read_quiet(const toml::table& t, const std::string& where) const {
    TimeWindow w;
    // These pointers tell a missing key from a given one, which the minutes cannot do, because
    // 00:00 is a valid 0.
    const toml::node* from = nullptr;
    const toml::node* to = nullptr;
    for (auto&& [k, node] : t) {
      const std::string key = where + "." + std::string(k.str());
      if (k.str() == "from") {
        w.from = minute(node, key, false);
        from = &node;
      } else if (k.str() == "to") {
        w.to = minute(node, key, true);
        to = &node;
      } else if (k.str() == "days") {
        w.days = days(node, key);
      } else {
        fail(node, key, "unknown key (quiet hours have from, to and days)");
      }
    }
    if (from == nullptr || to == nullptr) throw ConfigError(location(t) + where + ": quiet hours need from and to");
    // The remainder folds an end of 24:00 to 0, so quiet hours from 00:00 to 24:00 are refused
    // like any other pair of equal times. From 22:00 to 24:00 compares 1320 with 0 and passes.
    if (w.from == w.to % kMinutesPerDay) fail(*to, where + ".to", "is the same time as from");
    return w;
  }

  std::string location(const toml::node& node) const {
    return file_.string() + ":" + std::to_string(node.source().begin.line) + ": ";
  }

  // Keys can come in any order, so the loop checks only what a key can tell by itself. Rules
  // between keys wait until after it, and the saved nodes let their errors point at the key that
  // does not belong.
  PlaylistItem read_item(const toml::table& t, const std::string& where) const {
    PlaylistItem item;
    item.timeout_s = kDefaultTimeoutS;
    const toml::node* order = nullptr;
    const toml::node* timeout = nullptr;
    const toml::node* browser = nullptr;
    bool hours_given = false;
    for (auto&& [k, node] : t) {
      const std::string key = where + "." + std::string(k.str());
      const std::string_view name = k.str();
      if (name == "name") {
        item.timing.name = text(node, key);
        if (item.timing.name.empty()) fail(node, key, "takes a name, got an empty one");
      } else if (name == "folder") {
        item.folder = path(node, key);
      } else if (name == "program") {
        // A plain string is one path, not a command line: spaces in it do not split off arguments.
        // In a list only the first entry is resolved against the configuration's folder; the
        // arguments go through as written, even when they look like relative paths.
        if (node.is_string()) {
          item.program = {path(node, key).string()};
        } else if (const toml::array* list = node.as_array(); list != nullptr && !list->empty()) {
          for (const toml::node& arg : *list) item.program.push_back(text(arg, key));
          const std::filesystem::path program(item.program[0]);
          if (item.program[0].empty()) fail(node, key, "names an empty program");
          if (!program.is_absolute()) item.program[0] = (folder_ / program).lexically_normal().string();
        } else {
          fail(node, key, "takes the program, or a list of the program and its arguments");
        }
      } else if (name == "page") {
        const std::string value = text(node, key);
        if (value.starts_with("http://") || value.starts_with("https://"))
          item.page = value;
        else if (value.find("://") != std::string::npos)
          fail(node, key, "takes an http or https URL, or the path of a page");
        else
          item.page = "file://" + path(node, key).string();
      } else if (name == "browser") {
        item.browser = path(node, key);
        browser = &node;
      } else if (name == "order") {
        const std::string value = text(node, key);
        if (value != "name" && value != "shuffle") fail(node, key, "takes name or shuffle, got '" + value + "'");
        item.shuffle = value == "shuffle";
        order = &node;
      } else if (name == "every") {
        const double minutes = number(node, key);
        // TOML allows nan and inf. Written as !(minutes > 0), the test also refuses nan, for which
        // each comparison is false; `minutes <= 0` would let it through. The timeout's check below
        // relies on the same form.
        if (!(minutes > 0) || !std::isfinite(minutes) || minutes > 1e6)
          fail(node, key, "takes a number of minutes above 0");
        item.timing.every_s = minutes * 60;
      } else if (name == "at") {
        if (node.is_string()) {
          item.timing.at.push_back(minute(node, key, false));
        } else if (const toml::array* list = node.as_array(); list != nullptr && !list->empty()) {
          for (const toml::node& element : *list) item.timing.at.push_back(minute(element, key, false));
        } else {
          fail(node, key, "takes a time of day \"HH:MM\" or a list of them");
        }
      } else if (name == "days") {
        if (!item.timing.when) item.timing.when = TimeWindow{};
        item.timing.when->days = days(node, key);
      } else if (name == "hours") {
        // days and hours share one window, and hours() returns a new one. The days already read
        // are carried over, or all seven bits (0x7F) are set when there are none, so that neither
        // key undoes the other.
        const std::bitset<7> d = item.timing.when ? item.timing.when->days : std::bitset<7>(0x7F);
        item.timing.when = hours(node, key);
        item.timing.when->days = d;
        hours_given = true;
      } else if (name == "timeout") {
        item.timeout_s = number(node, key);
        if (!(item.timeout_s > 0) || item.timeout_s > 24 * 3600)
          fail(node, key, "takes a number of seconds above 0 (up to a day)");
        timeout = &node;
      } else {
        fail(node, key,
             "unknown key (a playlist item has name, folder, program or page, order, every or at, days, "
             "hours, timeout, browser)");
      }
    }
    const std::string at = location(t) + where + ": ";
    if (item.timing.name.empty()) throw ConfigError(at + "a playlist item needs a name");
    if ((item.folder.empty() ? 0 : 1) + (item.program.empty() ? 0 : 1) + (item.page.empty() ? 0 : 1) != 1)
      throw ConfigError(at + "a playlist item shows a folder, a program or a page (one of them)");
    // Equal sides mean both or neither were given: with every and at it is true == true, with
    // neither it is false == false. every_s can stand for "given" because zero and negative
    // intervals were refused above.
    if ((item.timing.every_s > 0) == !item.timing.at.empty())
      throw ConfigError(at + "a playlist item comes every so many minutes or at times of day (one of them)");
    if (order != nullptr && item.folder.empty()) fail(*order, where + ".order", "goes with a folder");
    if (timeout != nullptr && item.program.empty() && item.page.empty())
      fail(*timeout, where + ".timeout", "goes with a program or a page");
    if (browser != nullptr && item.page.empty()) fail(*browser, where + ".browser", "goes with a page");
    if (hours_given && !item.timing.at.empty())
      fail(t, where + ".hours", "goes with every: times of day choose their own hours");
    return item;
  }

  std::filesystem::path file_;
  std::filesystem::path folder_;
  std::vector<std::pair<int, const toml::node*>> button_pins_;  // each line with where it stood
};

}  // namespace

ScheduleRules Config::rules() const {
  ScheduleRules rules;
  for (const PlaylistItem& item : playlist) rules.items.push_back(item.timing);
  rules.quiet = quiet;
  rules.min_interval_s = service.panel.care.min_interval_s;
  // The interval counts from a refresh's end, the planner from its start.
  const bool full = service.mode == epd75::Mode::full;
  // Power-on, the refresh itself, power-off and the margin are added before rounding up to whole
  // seconds, so the planner's figure is not below their sum. Busy times of 4.3 s in all would give
  // 6.3, hence 7. The service's mode picks the full or the fast refresh time.
  rules.refresh_s =
      std::ceil(epd75::driver::expected_busy_seconds(full ? epd75::driver::BusyFor::full_refresh
                                                          : epd75::driver::BusyFor::fast_refresh) +
                epd75::driver::expected_busy_seconds(epd75::driver::BusyFor::power_on) +
                epd75::driver::expected_busy_seconds(epd75::driver::BusyFor::power_off) + kRefreshMarginS);
  rules.refresh_every_s = service.refresh_every_hours * 3600;
  return rules;
}

// `file` is used for messages and as the base of relative paths; the text itself comes from the
// caller. A bare "show.toml" has no parent, so "." stands in and is made absolute, which keeps the
// paths valid if the working directory changes later. If that fails, the folder stays as it was.
ConfigResult parse_config(std::string_view text, const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (!error) folder = absolute;
  try {
    const toml::table root = toml::parse(text, file.string());
    return {Reader(file, folder).read(root), {}};
  } catch (const toml::parse_error& e) {
    // The library's words may quote a control byte of the document.
    return {std::nullopt, printable(file.string() + ":" + std::to_string(e.source().begin.line) + ": " +
                                    std::string(e.description()))};
  } catch (const ConfigError& e) {
    // One line, whatever the keys and values it quotes hold.
    return {std::nullopt, printable(e.what())};
  }
}

ConfigResult load_config(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {std::nullopt, file.string() + ": cannot read the configuration: " + std::strerror(errno)};
  std::error_code error;
  // file_size() returns the largest value when it fails, for instance on something that is not a
  // regular file. The error is therefore looked at after the comparison, and such a file is read
  // rather than called too large. Exactly 1 MiB still passes.
  if (std::filesystem::file_size(file, error) > kConfigMax && !error)
    return {std::nullopt, file.string() + ": larger than 1 MiB: not a configuration"};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_config(text.str(), file);
}

// Returns an empty string on success. `current` is replaced only after the new file has been read
// and checked in full, so a mistake in an edited file leaves the running configuration as it was.
std::string reload_config(Config& current) {
  ConfigResult result = load_config(current.file);
  if (!result.config) return result.error;
  current = std::move(*result.config);
  return {};
}

}  // namespace epd75::show

/*
 * Connects the panel to an MQTT broker: settings from the command line or the [mqtt] section are
 * checked first, then one thread keeps the connection up and turns messages into calls on the
 * service's backend. The library's callbacks hand events to Impl on that thread, where
 * on_message() leads to take_picture() or take_command(), which answer the sender. Status may also
 * be published from other threads, so the connection's flags are shared under one mutex and status
 * publications take turns under a second. start() sets protocol, callbacks, last will, user and
 * TLS before it starts the thread; the destructor joins the thread before it destroys the handle.
 */
#include "tools/epd-show/mqtt.h"

#include <fcntl.h>
#include <limits.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "epd75/names.h"
#include "tools/epd-show/config.h"
#include "tools/epd-show/http_page.h"
#include "tools/epd-show/log.h"
#include "tools/epd-show/service_http.h"

namespace epd75::show {
namespace {

// The ports registered for MQTT, used when the broker's address names none: 1883 plain, 8883 over
// TLS.
constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;
// Delivery at least once, for what is published and what is subscribed to: a message may arrive
// twice.
constexpr int kQos = 1;
// The longest one mosquitto_loop() waits for the network: also how soon the
// client's thread notices that it is to stop.
constexpr int kLoopWaitMs = 1000;
// How long the goodbye ("offline", then DISCONNECT) may take at the stop.
constexpr auto kGoodbyeTime = std::chrono::seconds(2);
// The pause after a first failed try; run() doubles it after each further failure and returns to
// it once a connection has come through.
constexpr double kFirstPauseS = 1;
// The errors kept in the status document.
constexpr std::size_t kStatusErrors = 5;
// The playlists' refreshes to come kept in the status document.
constexpr std::size_t kStatusSchedule = 5;
// In bytes, and for the whole file: read_password_file() asks for one byte more, so that a file
// over the limit can be told from one exactly at it.
constexpr std::size_t kPasswordMax = 4096;

std::string errno_text(int error) { return std::strerror(error); }

// A name that may stand in a topic level and in Home Assistant's ids.
bool good_name(std::string_view name) {
  // The ranges are spelled out so that the process's locale cannot let other letters in. A dot is
  // refused too, so a host name such as "panel.local" does not pass.
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A topic (or prefix of one) others may publish to: no wildcards, no empty
// levels at its ends, valid UTF-8.
bool good_topic(const std::string& topic) {
  // The test for an empty topic has to come first, since front() and back() need at least one
  // character. The library's check refuses the wildcards '+' and '#'.
  return !topic.empty() && topic.front() != '/' && topic.back() != '/' &&
         mosquitto_pub_topic_check(topic.c_str()) == MOSQ_ERR_SUCCESS &&
         mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size())) == MOSQ_ERR_SUCCESS;
}

// Whole numbers only, which also keeps a locale's decimal comma out of the JSON. round() goes
// first because "%.0f" alone takes halves to the even neighbour: 2.5 gives "3" here, not "2".
std::string json_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", std::round(value));
  return text;
}

// Always in UTC, with the offset written out: 0 gives "1970-01-01T00:00:00+00:00". gmtime_r()
// fills the caller's own buffer, which matters because status is built on more than one thread.
std::string iso_time(std::int64_t unix_s) {
  const auto t = static_cast<std::time_t>(unix_s);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  return text;
}

// Text made only of blanks comes back empty.
std::string trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A property's value in a log line: printable, and short.
std::string in_quotes(std::string_view text) {
  // Counted in bytes and cut before printable() runs, so a huge payload or property costs no more
  // than its first 40 bytes; the dots after them show that something was left out.
  constexpr std::size_t kShown = 40;
  return "'" + printable(text.substr(0, kShown)) + (text.size() > kShown ? "...'" : "'");
}

}  // namespace

// ---- settings ----

std::optional<std::string> parse_mqtt_url(const std::string& url, MqttConfig& config) {
  std::string_view rest = url;
  bool tls = false;
  if (rest.starts_with("mqtts://")) {
    tls = true;
    rest.remove_prefix(8);
  } else if (rest.starts_with("mqtt://")) {
    rest.remove_prefix(7);
  } else {
    return "the broker's address is mqtt://HOST[:PORT] or mqtts://HOST[:PORT], got " + in_quotes(url);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string user;
  // The last '@' divides, so a user may hold one itself: "a@b@host" is user "a@b" on "host".
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    user = std::string(rest.substr(0, at));
    if (user.find(':') != std::string::npos)
      return "no password in the broker's address: it would show in the process list (password_file in [mqtt])";
    rest.remove_prefix(at + 1);
  }
  std::string_view host = rest;
  // The scheme's default, which from_chars() below overwrites where the address gives a port.
  int port = tls ? kTlsPort : kPlainPort;
  std::optional<std::string_view> port_text;
  // An IPv6 address holds colons of its own, so it stands in brackets and is taken out before a
  // port is looked for.
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return "the broker's address " + in_quotes(url) + " has no ']'";
    // For "[::1]:8884" `close` is 4, so three characters from index 1 give "::1", and ":8884" is
    // left for the port.
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return "the broker's address " + in_quotes(url) + " has something after ']'";
      port_text = rest.substr(1);
    }
  } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  }
  if (port_text) {
    const std::string_view p = *port_text;
    const auto [end, error] = std::from_chars(p.data(), p.data() + p.size(), port);
    // The number must use up the whole text: "18x" stops at the 'x' and is refused, and so is a
    // value too large for an int. An address that ends in ':' has an empty port text and is
    // refused as well, not given the default.
    if (p.empty() || error != std::errc() || end != p.data() + p.size() || port < 1 || port > 65535)
      return "the broker's port is a number from 1 to 65535, got " + in_quotes(p);
  }
  if (host.empty() || host.find_first_of("/?# ") != std::string_view::npos)
    return "the broker's address " + in_quotes(url) + " names no host";
  config.host = std::string(host);
  config.port = port;
  config.tls = tls;
  // An address without a user leaves one that `config` already holds in place.
  if (!user.empty()) config.user = user;
  return std::nullopt;
}

// Takes the section key by key and stops at the first mistake, named with file, line and key.
// `config` may then be half filled, so the caller has to drop it, as mqtt_settings() does. Whether
// the settings fit together is left to mqtt_config_problem().
std::optional<std::string> read_mqtt_section(const toml::table& section, const std::filesystem::path& file,
                                             MqttConfig& config) {
  // Relative paths in the section start at the configuration file's own folder, not at the
  // directory the process runs in.
  const std::filesystem::path folder = file.parent_path();
  std::optional<std::string> error;
  // Keeps the first error. The readers below return a stand-by value after calling it, which goes
  // no further because the loop tests `error` after each key.
  const auto fail = [&](const toml::node& node, std::string_view key, const std::string& what) {
    if (!error)
      error =
          file.string() + ":" + std::to_string(node.source().begin.line) + ": mqtt." + std::string(key) + ": " + what;
  };
  const auto text = [&](const toml::node& node, std::string_view key) -> std::optional<std::string> {
    if (!node.is_string()) {
      fail(node, key, "takes a string in quotes");
      return std::nullopt;
    }
    return node.as_string()->get();
  };
  // With the file in /etc/epd, "../ca.pem" becomes /etc/ca.pem. This works on the text alone:
  // whether the file exists shows when it is opened.
  const auto path = [&](const toml::node& node, std::string_view key) -> std::filesystem::path {
    const std::optional<std::string> value = text(node, key);
    if (!value) return {};
    if (value->empty()) {
      fail(node, key, "takes a path, got an empty one");
      return {};
    }
    const std::filesystem::path p(*value);
    return (p.is_absolute() ? p : folder / p).lexically_normal();
  };
  // Both bounds are allowed. A refused value comes back as `least`, so the callers' casts stay in
  // range even then.
  const auto whole = [&](const toml::node& node, std::string_view key, std::int64_t least,
                         std::int64_t most) -> std::int64_t {
    if (!node.is_integer() || node.as_integer()->get() < least || node.as_integer()->get() > most) {
      fail(node, key, "takes a whole number from " + std::to_string(least) + " to " + std::to_string(most));
      return least;
    }
    return node.as_integer()->get();
  };
  const auto flag = [&](const toml::node& node, std::string_view key) {
    if (!node.is_boolean()) {
      fail(node, key, "takes true or false");
      return false;
    }
    return node.as_boolean()->get();
  };
  for (auto&& [k, node] : section) {
    const std::string_view key = k.str();
    if (key == "url") {
      if (const auto value = text(node, key)) {
        // parse_mqtt_url() knows nothing of the file, so its text is wrapped here with the line
        // and the key.
        if (auto wrong = parse_mqtt_url(*value, config)) fail(node, key, *wrong);
      }
    } else if (key == "name") {
      if (const auto value = text(node, key)) config.name = *value;
    } else if (key == "ca_file") {
      config.ca_file = path(node, key);
    } else if (key == "user") {
      if (const auto value = text(node, key)) config.user = *value;
    } else if (key == "password_file") {
      config.password_file = path(node, key);
    } else if (key == "client_id") {
      if (const auto value = text(node, key)) config.client_id = *value;
    } else if (key == "prefix") {
      if (const auto value = text(node, key)) config.prefix = *value;
    } else if (key == "group") {
      if (const auto value = text(node, key)) config.group = *value;
    } else if (key == "discovery") {
      config.discovery = flag(node, key);
    } else if (key == "discovery_prefix") {
      if (const auto value = text(node, key)) config.discovery_prefix = *value;
    } else if (key == "keepalive") {
      // The upper bound is the protocol's: the keep-alive travels as a 16-bit number of seconds.
      config.keepalive_s = static_cast<int>(whole(node, key, 5, 65535));
    } else if (key == "max_picture_mib") {
      // From MiB to bytes: 16 becomes 16,777,216. The most, 256, becomes 268,435,456, which still
      // fits the int in which the library gives a payload's length.
      config.picture_max = static_cast<std::size_t>(whole(node, key, 1, 256)) << 20;
    } else {
      // An unknown key is an error rather than passed over, so a misspelt setting does not quietly
      // leave its default in force.
      fail(node, key,
           "not a setting of [mqtt] (url, name, ca_file, user, password_file, client_id, prefix, group, discovery, "
           "discovery_prefix, keepalive, max_picture_mib)");
    }
    if (error) return error;
  }
  return std::nullopt;
}

// The checks that need the finished settings, whichever way they came. mqtt_settings() runs them
// before the panel is opened, and start() runs them again on what it is given.
std::optional<std::string> mqtt_config_problem(const MqttConfig& config) {
  if (config.host.empty()) return "no broker: give mqtt://HOST[:PORT] (--mqtt, or url in [mqtt])";
  if (!good_name(config.name))
    return "the panel's name " + in_quotes(config.name) +
           " is not one a topic takes: letters, digits, '-' and '_', at most 64 (--name, or name in [mqtt])";
  if (!good_topic(config.topic_prefix()))
    return "the topic prefix " + in_quotes(config.topic_prefix()) + " is not a topic (no '+', '#', or '/' at its ends)";
  if (!config.group.empty() && !good_topic(config.group))
    return "the group " + in_quotes(config.group) + " is not a topic (no '+', '#', or '/' at its ends)";
  // With discovery off nothing is published or subscribed to under this prefix, so it may hold
  // anything.
  if (config.discovery && !good_topic(config.discovery_prefix))
    return "the discovery prefix " + in_quotes(config.discovery_prefix) + " is not a topic";
  if (!config.ca_file.empty() && !config.tls) return "a CA file goes with mqtts:// (TLS)";
  // start() hands the password to the library only together with a user, so without one the file
  // would have no effect.
  if (!config.password_file.empty() && config.user.empty()) return "a password file goes with a user";
  return std::nullopt;
}

// Returns the file's first line, or nullopt with the reason in `error`. The checks are made on the
// open descriptor, not on the path, so the file checked is the file read even if the path changes
// meanwhile.
std::optional<std::string> read_password_file(const std::filesystem::path& file, std::string& error) {
  // O_NOFOLLOW refuses a path whose last part is a symbolic link. O_NONBLOCK keeps open() from
  // waiting for a writer if the path is a FIFO; the test for a regular file then turns it away.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read the password file " + file.string() + ": " + errno_text(errno);
    return std::nullopt;
  }
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "the password file " + file.string() + " is not a regular file";
    return std::nullopt;
  }
  // No bit for group or others may be set: 0640 & 077 is 040 and is refused, while 0600 and 0400
  // give 0 and pass.
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = "the password file " + file.string() + " may be read by others (mode " + mode + "): chmod 600 it";
    return std::nullopt;
  }
  // Room for 4097 bytes: a read that fills it all means the file is over the limit of 4096. The
  // limit is tested before the first line is cut out, so it counts later lines too.
  std::string content(kPasswordMax + 1, '\0');
  const ssize_t n = ::read(fd, content.data(), content.size());
  ::close(fd);
  if (n < 0) {
    error = "cannot read the password file " + file.string() + ": " + errno_text(errno);
    return std::nullopt;
  }
  content.resize(static_cast<std::size_t>(n));
  if (content.size() > kPasswordMax) {
    error = "the password file " + file.string() + " is longer than a password";
    return std::nullopt;
  }
  // The line's end is not part of the password, whether "\n" or "\r\n". Blanks are kept, since
  // they may belong to it.
  if (const std::size_t end = content.find('\n'); end != std::string::npos) content.resize(end);
  if (!content.empty() && content.back() == '\r') content.pop_back();
  if (content.empty()) {
    error = "the password file " + file.string() + " holds no password on its first line";
    return std::nullopt;
  }
  return content;
}

// Three results: a text is an error; nullopt with `out` filled means MQTT is wanted; nullopt with
// `out` untouched means it is not. With a configuration file its [mqtt] alone decides, otherwise
// the command line's address and name.
std::optional<std::string> mqtt_settings(const Options& command_line, const Config* file, const std::string& version,
                                         std::optional<MqttConfig>& out) {
  MqttConfig c;
  c.version = version;
  if (file != nullptr) {
    if (file->mqtt.empty()) return std::nullopt;
    if (auto wrong = read_mqtt_section(file->mqtt, file->file, c)) return wrong;
    // Tested here, ahead of mqtt_config_problem(), so that the message can name the file and the
    // key.
    if (c.host.empty()) return file->file.string() + ": mqtt.url: the broker is missing (url = \"mqtt://HOST:PORT\")";
  } else {
    if (command_line.mqtt.empty()) {
      // A name without a broker would have no effect, so it is an error and not dropped silently.
      if (!command_line.name.empty()) return "--name goes with --mqtt";
      return std::nullopt;
    }
    if (auto wrong = parse_mqtt_url(command_line.mqtt, c)) return "--mqtt: " + *wrong;
    c.name = command_line.name;
  }
  if (c.name.empty()) {
    // Zeroed and one byte longer than what gethostname() may fill, so the name ends in a null even
    // if it is cut. A failed call leaves the name empty, which good_name() refuses.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) c.name = host;
    if (!good_name(c.name))
      return "the host's name " + in_quotes(c.name) + " cannot be the panel's in its topics: give it a name (--name)";
  }
  if (auto wrong = mqtt_config_problem(c)) return wrong;
  // Read here only to find a bad file before the service starts; the password is dropped, and
  // start() reads the file again.
  if (!c.password_file.empty()) {
    std::string error;
    if (!read_password_file(c.password_file, error)) return error;
  }
  // Last, so `out` is filled only with settings that passed every check.
  out = std::move(c);
  return std::nullopt;
}

// ---- what the topics carry ----

std::variant<PictureOptions, std::string> picture_options(const std::vector<std::pair<std::string, std::string>>& named,
                                                          PictureOptions defaults) {
  // Properties not named keep the service's defaults. Where one is named twice the later value
  // counts, and one bad value refuses the whole set instead of showing the picture with part of
  // what was asked.
  PictureOptions options = defaults;
  // Generic over the name table and the field it fills, so the words accepted and the words listed
  // in the error come from the same table.
  const auto take = [](const std::string& name, const std::string& value, const auto& names,
                       auto& into) -> std::optional<std::string> {
    if (const auto found = epd75::named(names, value)) {
      into = *found;
      return std::nullopt;
    }
    return "the property " + name + " takes " + epd75::words(names) + ", got " + in_quotes(value);
  };
  for (const auto& [name, value] : named) {
    std::optional<std::string> wrong;
    if (name == "mode")
      wrong = take(name, value, epd75::kModeNames, options.mode);
    else if (name == "fit")
      wrong = take(name, value, epd75::kFitNames, options.import.fit);
    else if (name == "background")
      wrong = take(name, value, epd75::kColorNames, options.import.background);
    else if (name == "rotate")
      wrong = take(name, value, epd75::kRotationNames, options.import.rotation);
    else if (name == "dither")
      wrong = take(name, value, epd75::kDitherNames, options.import.dither);
    else if (name == "palette")
      wrong = take(name, value, epd75::kPaletteNames, options.import.palette);
    else if (name == "red")
      wrong = take(name, value, epd75::kRedNames, options.import.red);
    else
      wrong = "no property " + in_quotes(name) + " (takes mode, fit, background, rotate, dither, palette, red)";
    if (wrong) return *wrong;
  }
  return options;
}

std::string status_json(const PanelReport& r, const MqttConfig& config, std::int64_t unix_now) {
  std::string j = "{";
  const auto field = [&](const char* name, const std::string& value) {
    // A length above 1 means that a field already follows the opening brace. `value` goes in as it
    // is, so callers pass finished JSON.
    if (j.size() > 1) j += ",";
    j += json_string(name) + ":" + value;
  };
  const auto text_or_null = [](const std::string& s) { return s.empty() ? std::string("null") : json_string(s); };
  field("name", json_string(config.name));
  field("version", json_string(config.version));
  field("shown", text_or_null(r.shown));
  field("refreshing", text_or_null(r.refreshing));
  field("refresh_count", std::to_string(r.refresh_count));
  // The keys stay, with null, so a reader finds the same fields before the first refresh as after
  // it.
  if (r.refreshes.empty()) {
    field("last_refresh", "null");
    field("last_refresh_kind", "null");
    field("last_refresh_error", "null");
  } else {
    const PanelReport::Refresh& last = r.refreshes.back();
    field("last_refresh", json_string(iso_time(last.unix_s)));
    field("last_refresh_kind", json_string(last.kind));
    field("last_refresh_error", text_or_null(last.error));
  }
  // The next refresh: what waits, else what the service plans (a
  // playlist's picture, the daily refresh), else the one a period after the last.
  double in_s = r.next_daily_in_s;
  std::string why = r.shown.empty() ? "the daily refresh (white)" : "the daily refresh (" + r.shown + " again)";
  // A waiting picture goes before the plan, and the plan before the daily refresh; time and reason
  // are replaced together so that they always describe the same refresh.
  if (r.waiting) {
    in_s = r.waiting->due_in_s;
    why = "the picture from " + r.waiting->from + (r.waiting->why.empty() ? "" : " (" + r.waiting->why + ")");
  } else if (r.planned) {
    in_s = r.planned->due_in_s;
    why = r.planned->what;
  }
  // A refresh that is overdue counts as due now, so the time published is not in the past.
  in_s = std::max(0.0, in_s);
  // Rounded up here, to the nearest second in the next field: with 12.3 s to go the time is 13 s
  // ahead and next_refresh_in_s says 12.
  field("next_refresh", json_string(iso_time(unix_now + static_cast<std::int64_t>(std::ceil(in_s)))));
  field("next_refresh_in_s", json_number(in_s));
  field("next_refresh_why", json_string(why));
  field("waiting", r.waiting ? json_string(r.waiting->from) : "null");
  // The playlists' next refreshes (none without playlists).
  std::string schedule = "[";
  // The first five entries, in the order the report gives them.
  for (std::size_t i = 0; i < std::min(r.schedule.size(), kStatusSchedule); ++i) {
    const PanelReport::Coming& c = r.schedule[i];
    if (i > 0) schedule += ",";
    schedule += "{\"at\":" + json_string(iso_time(c.unix_s)) + ",\"source\":" + json_string(c.source) +
                ",\"rule\":" + json_string(c.rule) + "}";
  }
  field("schedule", schedule + "]");
  std::string care = "{\"min_interval_s\":" + json_number(r.min_interval_s) +
                     ",\"refresh_every_s\":" + json_number(r.refresh_every_s) +
                     ",\"last_refresh_ago_s\":" + (r.last_refresh_ago_s ? json_number(*r.last_refresh_ago_s) : "null") +
                     "}";
  field("care", care);
  field("panel_failed", r.panel_failed ? "true" : "false");
  std::string errors = "[";
  // The last five of the list: with 8 errors it starts at index 3. The test also keeps the
  // unsigned subtraction from wrapping when there are fewer than five.
  const std::size_t first = r.errors.size() > kStatusErrors ? r.errors.size() - kStatusErrors : 0;
  for (std::size_t i = first; i < r.errors.size(); ++i) {
    if (i > first) errors += ",";
    errors +=
        "{\"at\":" + json_string(iso_time(r.errors[i].unix_s)) + ",\"text\":" + json_string(r.errors[i].text) + "}";
  }
  field("errors", errors + "]");
  return j + "}";
}

// Pairs of topic and JSON body in Home Assistant's MQTT discovery format. All entities share one
// device block, so they appear there as one device.
std::vector<std::pair<std::string, std::string>> discovery_messages(const MqttConfig& config) {
  const std::string prefix = config.topic_prefix();
  // Stands in the topics, the device's identifier and every unique_id. Changing how it is built
  // makes Home Assistant see a new device beside the old one, whose retained messages stay on the
  // broker.
  const std::string node = "epd75_" + config.name;
  const std::string device = "{\"identifiers\":[" + json_string(node) + "],\"name\":" + json_string(config.name) +
                             ",\"manufacturer\":\"epd75\",\"model\":\"7.5-inch e-paper panel, 800 x 480, "
                             "black/white/red\",\"sw_version\":" +
                             json_string(config.version) + "}";
  // `own` holds the members special to the entity, without a comma at either end, as they are
  // placed between two. For the panel "hall" the last refresh goes to
  // PREFIX/sensor/epd75_hall/last_refresh/config.
  const auto entity = [&](const std::string& component, const std::string& object, const std::string& name,
                          const std::string& own) {
    const std::string topic = config.discovery_prefix + "/" + component + "/" + node + "/" + object + "/config";
    const std::string body = "{\"name\":" + json_string(name) + ",\"unique_id\":" + json_string(node + "_" + object) +
                             ",\"availability_topic\":" + json_string(prefix + "/availability") +
                             ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"," + own +
                             ",\"device\":" + device + "}";
    return std::pair{topic, body};
  };
  // Already quoted and escaped, so the bodies below join them in without further quotes.
  const std::string status = json_string(prefix + "/status");
  const std::string command = json_string(prefix + "/command");
  // The value templates read field names from status_json(), and payload_press has to be a word
  // take_command() knows: a change there needs one here.
  return {
      entity("image", "screen", "Screen",
             "\"image_topic\":" + json_string(prefix + "/screen") + ",\"content_type\":\"image/png\""),
      entity("sensor", "last_refresh", "Last refresh",
             "\"state_topic\":" + status +
                 ",\"value_template\":\"{{ value_json.last_refresh }}\",\"device_class\":\"timestamp\""),
      entity("sensor", "next_refresh", "Next refresh",
             "\"state_topic\":" + status +
                 ",\"value_template\":\"{{ value_json.next_refresh }}\",\"device_class\":\"timestamp\","
                 "\"json_attributes_topic\":" +
                 status + ",\"json_attributes_template\":\"{{ {'why': value_json.next_refresh_why} | tojson }}\""),
      entity("button", "next", "Next", "\"command_topic\":" + command + ",\"payload_press\":\"next\""),
      entity("button", "clear", "Clear", "\"command_topic\":" + command + ",\"payload_press\":\"clear\""),
  };
}

// ---- the client ----

struct MqttClient::Impl {
  MqttConfig config;
  // Not owned: the backend must outlive the client, whose thread calls it until stop() has joined
  // it.
  ServiceBackend& backend;
  Log log;
  std::string password;
  // Made by start() and destroyed by ~MqttClient once the thread has ended.
  mosquitto* mosq = nullptr;
  std::thread thread;

  std::mutex mutex;  // guards what follows, and the pause
  // Cuts run()'s pause between two tries short when stop() is called.
  std::condition_variable wake;
  bool stopping = false;
  bool connected = false;
  bool ever_connected = false;
  std::string last_trouble;             // the last reason logged for not being connected
  bool attempt_told = false;            // the broker answered this try (connected, or refused it)
  std::string library_error;            // libmosquitto's last error line (OpenSSL's reason, say)
  std::uint32_t broker_packet_max = 0;  // from the broker's CONNACK; 0: no limit said
  // -1 matches no report, so the next status brings the screen with it; on_connect() puts it back
  // to -1 for every connection.
  std::int64_t screen_published = -1;   // the refresh count of the screen last published
  // The pictures taken, by topic: a retained one that comes again at a
  // reconnect is not shown again.
  std::map<std::string, std::size_t> taken;
  // Separate from `mutex`, which publish() takes itself while this one is held. Where both are
  // needed, this one is taken first.
  std::mutex publish_mutex;  // one status publication at a time

  Impl(MqttConfig c, ServiceBackend& b, Log l) : config(std::move(c)), backend(b), log(std::move(l)) {}

  std::string where() const { return config.host + ":" + std::to_string(config.port); }
  std::string topic(const char* leaf) const { return config.topic_prefix() + "/" + leaf; }

  void say(Priority p, const std::string& text) const {
    if (log) log(p, "mqtt: " + text);
  }

  // Logs why the broker cannot be reached, once for each new reason.
  void trouble(const std::string& why) {
    {
      // Comparing and storing under one lock lets a single thread report a new reason; the log is
      // called after the lock is released. A successful connection clears the reason, so the same
      // trouble later is logged again.
      const std::lock_guard lock(mutex);
      if (why == last_trouble) return;
      last_trouble = why;
    }
    say(Priority::warning, why);
  }

  // Publishes; false with a log line where it cannot (too large, not connected).
  bool publish(const std::string& topic, const void* data, std::size_t size, bool retain, const char* what) {
    // The limit is copied under the lock and the library called without it, since on_library_log()
    // may take the same mutex from inside that call. With a limit of 100,000 bytes and a topic of
    // 20, a payload of up to 99,964 bytes is tried.
    std::uint32_t most = 0;
    {
      const std::lock_guard lock(mutex);
      most = broker_packet_max;
    }
    // The packet's own bytes on top of the payload: the topic and a few more.
    if (most != 0 && size + topic.size() + 16 > most) {
      say(Priority::warning, std::string(what) + " (" + std::to_string(size) + " bytes) is larger than the broker at " +
                                 where() + " allows (" + std::to_string(most) + " bytes a message): not published");
      return false;
    }
    // Success means that the library has taken the message, not that the broker has it: the
    // sending goes on in mosquitto_loop().
    const int rc = mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(size), data, kQos, retain);
    // The size test above is an estimate, so the library may still find the packet too large.
    if (rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_PAYLOAD_SIZE) {
      say(Priority::warning, std::string(what) + " (" + std::to_string(size) + " bytes) is larger than the broker at " +
                                 where() + " allows: not published");
      return false;
    }
    return rc == MOSQ_ERR_SUCCESS;
  }
  bool publish(const std::string& topic, const std::string& text, bool retain, const char* what) {
    return publish(topic, text.data(), text.size(), retain, what);
  }

  // Runs on the client's thread and, through the service's listener, on others. Without a
  // connection there is nothing to do, because on_connect() publishes a fresh status itself.
  void publish_status() {
    {
      const std::lock_guard lock(mutex);
      if (!connected) return;
    }
    // Taken before the report is fetched, so that a thread holding an older report cannot publish
    // it after a newer one.
    const std::lock_guard one(publish_mutex);
    const PanelReport report = backend.status();
    const auto unix_now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    publish(topic("status"), status_json(report, config, unix_now), true, "the status");
    // The screen, after each refresh.
    bool new_screen = false;
    {
      const std::lock_guard lock(mutex);
      // The count is noted before the picture is sent, so a screen too large for the broker brings
      // one warning per refresh and not one with every status.
      new_screen = screen_published != report.refresh_count;
      screen_published = report.refresh_count;
    }
    if (new_screen) {
      // Encoding takes a while and is done without `mutex`, so the client's other work does not
      // wait for it.
      const std::vector<std::uint8_t> png = backend.screen().encode_png();
      publish(topic("screen"), png.data(), png.size(), true, "the screen's picture");
    }
  }

  // Where a request asked for an answer (MQTT 5's response topic), it gets one.
  void answer(const mosquitto_property* props, const std::string& text) {
    char* response = nullptr;
    // Without a response topic nobody waits for an answer, and nothing has been allocated yet.
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false) == nullptr) return;
    mosquitto_property* out = nullptr;
    void* correlation = nullptr;
    std::uint16_t length = 0;
    // The sender's correlation data goes back unchanged, so that it can tell which of its requests
    // is answered.
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false) != nullptr)
      mosquitto_property_add_binary(&out, MQTT_PROP_CORRELATION_DATA, correlation, length);
    // The topic is the sender's choice, so one with wildcards, to which nothing can be published,
    // is dropped here.
    if (mosquitto_pub_topic_check(response) == MOSQ_ERR_SUCCESS)
      mosquitto_publish_v5(mosq, nullptr, response, static_cast<int>(text.size()), text.data(), kQos, false, out);
    // The read functions hand out copies that the caller must free. free() takes null, which is
    // what a request without correlation data leaves.
    mosquitto_property_free_all(&out);
    std::free(correlation);
    std::free(response);
  }

  // Called from inside mosquitto_loop() with the broker's reply, good or bad. Either way the try
  // is marked as answered, so run() does not report the broker as out of reach on top.
  void on_connect(int reason, const mosquitto_property* props) {
    {
      const std::lock_guard lock(mutex);
      attempt_told = true;
    }
    if (reason != 0) {
      trouble("the broker at " + where() + " refused the connection: " + mosquitto_reason_string(reason));
      return;
    }
    // Stays 0, which means no limit, where the broker sends no maximum.
    std::uint32_t most = 0;
    mosquitto_property_read_int32(props, MQTT_PROP_MAXIMUM_PACKET_SIZE, &most, false);
    bool again = false;
    {
      const std::lock_guard lock(mutex);
      connected = true;
      again = ever_connected;
      ever_connected = true;
      last_trouble.clear();
      broker_packet_max = most;
      screen_published = -1;
    }
    say(Priority::info, std::string(again ? "connected again to " : "connected to ") + where() + " as " + config.id() +
                            ", on " + config.topic_prefix() + "/#" +
                            (config.group.empty() ? "" : " and " + config.group + "/#"));
    // Made anew at every connection: start() asks for a clean session, so the broker keeps no
    // subscriptions from the one before.
    std::vector<std::string> subscriptions{topic("show"), topic("command")};
    if (!config.group.empty()) {
      subscriptions.push_back(config.group + "/show");
      subscriptions.push_back(config.group + "/command");
    }
    // Home Assistant announces its own start here; on_message() then sends the discovery messages
    // again.
    if (config.discovery) subscriptions.push_back(config.discovery_prefix + "/status");
    // A retained command is never sent: it would run at every connection.
    for (const std::string& s : subscriptions) {
      const bool command = s.ends_with("/command");
      // Pictures do come retained, so that one left on the broker reaches a panel that connects
      // later; take_picture() sorts out those already taken.
      mosquitto_subscribe_v5(mosq, nullptr, s.c_str(), kQos, command ? MQTT_SUB_OPT_SEND_RETAIN_NEVER : 0, nullptr);
    }
    // Retained, so it replaces the "offline" that the last will or an earlier stop() left on the
    // broker.
    publish(topic("availability"), std::string("online"), true, "the availability");
    if (config.discovery) publish_discovery();
    publish_status();
  }

  // Retained, so that a Home Assistant that connects later finds the panel too.
  void publish_discovery() {
    for (const auto& [t, body] : discovery_messages(config)) publish(t, body, true, "a discovery message");
  }

  void on_disconnect(int reason) {
    bool stopping_now = false;
    {
      const std::lock_guard lock(mutex);
      if (!connected) return;  // a try that did not come through: run() tells why
      connected = false;
      // Read under the same lock as `connected`: the end of a connection that stop() asked for is
      // no loss to report.
      stopping_now = stopping;
    }
    if (!stopping_now) trouble("lost the broker at " + where() + " (" + mosquitto_strerror(reason) + "); trying again");
  }

  void on_library_log(int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    // The library may call this from within its own functions, on whichever thread is in them. The
    // mutex is not recursive, so it must not be held across calls such as mosquitto_publish().
    const std::lock_guard lock(mutex);
    library_error = text;
  }

  void on_message(const mosquitto_message* m, const mosquitto_property* props) {
    const std::string t = m->topic != nullptr ? m->topic : "";
    // The payload has no null at its end, so its length must go with it everywhere; it belongs to
    // the library and is valid during this call only.
    const std::string_view payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
    // The subscriptions hold no wildcards, so comparing whole topics is enough. The group's topics
    // reach every panel in the group and are handled as the panel's own.
    const bool show = t == topic("show") || (!config.group.empty() && t == config.group + "/show");
    const bool command = t == topic("command") || (!config.group.empty() && t == config.group + "/command");
    if (show) {
      take_picture(t, payload, m->retain, props);
    } else if (command) {
      take_command(t, payload, props);
    } else if (config.discovery && t == config.discovery_prefix + "/status" && trimmed(payload) == "online") {
      // Home Assistant started again: it hears of the panel anew.
      publish_discovery();
      publish_status();
    }
  }

  void take_picture(const std::string& t, std::string_view payload, bool retained, const mosquitto_property* props) {
    // An empty message removes a retained picture from the broker: nothing to show.
    if (payload.empty()) return;
    // The one way out for a bad picture: a log line, an answer if one was asked for, and a new
    // status.
    const auto refuse = [&](const std::string& why) {
      say(Priority::warning, "picture on " + t + " not shown: " + why);
      answer(props, "error " + why);
      publish_status();  // its errors
    };
    // Tested before hashing and decoding, so an oversized message costs little.
    if (payload.size() > config.picture_max) {
      refuse(std::to_string(payload.size()) + " bytes, more than the " + std::to_string(config.picture_max >> 20) +
             " MiB a picture may have (max_picture_mib in [mqtt])");
      return;
    }
    std::vector<std::pair<std::string, std::string>> named;
    // The properties are a linked list, null when there are none. User properties may repeat, and
    // their order is kept for picture_options().
    for (const mosquitto_property* p = props; p != nullptr; p = mosquitto_property_next(p)) {
      if (mosquitto_property_identifier(p) != MQTT_PROP_USER_PROPERTY) continue;
      char* name = nullptr;
      char* value = nullptr;
      if (mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, false) != nullptr)
        named.emplace_back(name != nullptr ? name : "", value != nullptr ? value : "");
      // Both strings are copies made for the caller; free() takes the null left by a failed read.
      std::free(name);
      std::free(value);
    }
    const auto options = picture_options(named, {backend.import_options(), backend.mode()});
    if (const std::string* wrong = std::get_if<std::string>(&options)) {
      refuse(*wrong);
      return;
    }
    // Over the payload alone: a retained picture that returns with the same bytes but other
    // properties counts as the same. The digests live in memory, so a new process shows a retained
    // picture again.
    const std::size_t digest = std::hash<std::string_view>{}(payload);
    // A picture published while the panel is connected arrives without the retained mark, even if
    // its sender set it, and is always shown. Its digest is noted below, so when the broker sends
    // the same picture as retained at the next connection, it stops here.
    if (retained) {
      const std::lock_guard lock(mutex);
      if (const auto it = taken.find(t); it != taken.end() && it->second == digest) return;
    }
    const PictureOptions& o = std::get<PictureOptions>(options);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    auto frame = backend.import(bytes, o.import);
    if (const std::string* wrong = std::get_if<std::string>(&frame)) {
      refuse(*wrong);
      return;
    }
    {
      // Noted once the picture could be read, whatever show_frame() then says: one that cannot be
      // read is refused again at every reconnect, one the service turned down is not tried again.
      const std::lock_guard lock(mutex);
      taken[t] = digest;
    }
    const ShowAnswer a = backend.show_frame(std::get<epd75::Frame>(std::move(frame)), o.mode,
                                            "mqtt " + t + (retained ? " (retained)" : ""));
    // "ok" says that the picture is queued, not that it is on the panel yet.
    answer(props, (a.outcome == ShowAnswer::Outcome::queued ? "ok " : "error ") + a.text);
  }

  void take_command(const std::string& t, std::string_view payload, const mosquitto_property* props) {
    // Many tools send a line's end with the word: "next\n" has to count as "next".
    const std::string word = trimmed(payload);
    const std::string from = "mqtt " + t;
    std::string text;
    bool ok = true;
    if (word == "clear") {
      const ShowAnswer a = backend.clear(from);
      text = a.text;
      ok = a.outcome == ShowAnswer::Outcome::queued;
    } else if (word == "refresh") {
      // Sends what the panel shows through the queue once more, as a full refresh.
      const ShowAnswer a = backend.show_frame(backend.screen(), epd75::Mode::full, from + " (refresh)");
      text = a.text;
      ok = a.outcome == ShowAnswer::Outcome::queued;
    } else if (word == "next" || word == "previous") {
      // As the button does: the playlists' next picture, or the one before.
      const ShowAnswer a = backend.press(word == "next", from);
      text = a.text;
      ok = a.outcome == ShowAnswer::Outcome::queued;
    } else {
      text = "unknown command " + in_quotes(word) + " (takes clear, next, previous, refresh)";
      ok = false;
    }
    // Tells the log's levels apart: "next" or "previous" that could not be done is a notice, any
    // other failure a warning.
    const bool known = ok || word == "next" || word == "previous";
    say(ok      ? Priority::info
        : known ? Priority::notice
                : Priority::warning,
        "command " + in_quotes(word) + " on " + t + ": " + text);
    answer(props, (ok ? "ok " : "error ") + text);
    if (!ok) publish_status();
  }

  // The thread: connects, runs the connection, and where it fails waits a
  // pause that doubles up to the most, then tries again.
  void run() {
    // Grows only across failures in a row. With a most of 60 s the pauses are 1, 2, 4, 8, 16, 32,
    // then 60 s.
    double pause = kFirstPauseS;
    bool first = true;
    for (;;) {
      {
        const std::lock_guard lock(mutex);
        if (stopping) break;
        // Both describe one try; left from the try before, they would hide or falsify its reason.
        attempt_told = false;
        library_error.clear();
      }
      // Without waiting for the TCP connection: a stop never waits for a broker that does not answer.
      int rc = first ? mosquitto_connect_async(mosq, config.host.c_str(), config.port, config.keepalive_s)
                     : mosquitto_reconnect_async(mosq);
      // Saved at once, because later calls may change errno; it is used where the library answers
      // MOSQ_ERR_ERRNO.
      int error = errno;
      // From the second try on, the library reconnects with the host, port and keep-alive it was
      // given at the first.
      first = false;
      std::optional<std::chrono::steady_clock::time_point> goodbye_end;
      while (rc == MOSQ_ERR_SUCCESS) {
        // All network traffic and the connect, disconnect and message callbacks happen in here,
        // without the mutex held, as the callbacks take it themselves.
        rc = mosquitto_loop(mosq, kLoopWaitMs, 1);
        error = errno;
        const std::lock_guard lock(mutex);
        if (stopping) {
          // The goodbye (stop()) is on its way out: the loop sends it, then the connection ends.
          if (!goodbye_end) goodbye_end = std::chrono::steady_clock::now() + kGoodbyeTime;
          // Ends the wait for a broker that does not take the goodbye. The two seconds count from
          // the first look at `stopping`, and one more loop of up to a second may come on top.
          // Normally the disconnect makes mosquitto_loop() fail sooner, which ends the inner loop.
          if (std::chrono::steady_clock::now() > *goodbye_end) return;
          continue;
        }
        // Only a connection the broker accepted resets the pause, so one that keeps refusing is
        // asked ever more rarely.
        if (connected) pause = kFirstPauseS;
      }
      std::unique_lock lock(mutex);
      connected = false;
      if (stopping) return;
      // Where the broker said nothing (no TCP, no TLS), the library's reason.
      if (!attempt_told) {
        std::string why = rc == MOSQ_ERR_ERRNO ? errno_text(error) : mosquitto_strerror(rc);
        if (!library_error.empty()) why += " (" + library_error + ")";
        // trouble() takes the mutex itself, so it has to be released for the call; the wait below
        // needs it again.
        lock.unlock();
        trouble("cannot reach the broker at " + where() + ": " + why + "; trying again");
        lock.lock();
      }
      // The condition is tested before waiting as well, so a stop that came just earlier, while
      // the lock was released, is not missed.
      wake.wait_for(lock, std::chrono::duration<double>(pause), [&] { return stopping; });
      // The inner max() keeps a configured most of less than a second from making the pause
      // shorter than the first one.
      pause = std::min(pause * 2, std::max(kFirstPauseS, config.reconnect_max_s));
    }
  }

  // Ends the thread: "offline" where the broker can still hear it, then a
  // clean disconnect, which wakes the loop at once.
  void stop() {
    bool was_connected = false;
    {
      const std::lock_guard lock(mutex);
      stopping = true;
      // Taken together with setting `stopping`, so the goodbye goes out only for a connection that
      // was up when the stop began.
      was_connected = connected;
    }
    wake.notify_all();
    if (was_connected) {
      // A clean disconnect makes the broker discard the last will, so "offline" has to be
      // published here, and before the disconnect.
      publish(topic("availability"), std::string("offline"), true, "the availability");
      mosquitto_disconnect(mosq);
    }
    // There is no thread to join where start() failed before starting it.
    if (thread.joinable()) thread.join();
  }
};

namespace {

// The library's C interface takes plain functions, so these forward to the Impl that start() gave
// to mosquitto_new() as `obj`.
void on_connect_cb(mosquitto*, void* obj, int reason, int, const mosquitto_property* props) {
  static_cast<MqttClient::Impl*>(obj)->on_connect(reason, props);
}
void on_disconnect_cb(mosquitto*, void* obj, int reason, const mosquitto_property*) {
  static_cast<MqttClient::Impl*>(obj)->on_disconnect(reason);
}
void on_message_cb(mosquitto*, void* obj, const mosquitto_message* m, const mosquitto_property* props) {
  static_cast<MqttClient::Impl*>(obj)->on_message(m, props);
}

void on_log_cb(mosquitto*, void* obj, int level, const char* text) {
  static_cast<MqttClient::Impl*>(obj)->on_library_log(level, text);
}

// libmosquitto's own setup, once for the process.
void init_library() {
  // A local static is set up once even if several threads arrive together.
  static const int once = mosquitto_lib_init();
  (void)once;
}

}  // namespace

MqttClient::MqttClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::variant<std::unique_ptr<MqttClient>, std::string> MqttClient::start(const MqttConfig& config,
                                                                         ServiceBackend& backend, Log log) {
  // Returns the running client, or the reason as text. A broker that cannot be reached is no error
  // here: the thread goes on trying.
  if (auto wrong = mqtt_config_problem(config)) return *wrong;
  auto impl = std::make_unique<Impl>(config, backend, std::move(log));
  if (!config.password_file.empty()) {
    std::string error;
    std::optional<std::string> password = read_password_file(config.password_file, error);
    if (!password) return error;
    impl->password = std::move(*password);
  }
  init_library();
  // `true` asks for a clean session. The callbacks receive the Impl's address, which stays the
  // same when the unique_ptr is moved below.
  impl->mosq = mosquitto_new(config.id().c_str(), true, impl.get());
  if (impl->mosq == nullptr) return "cannot set up the MQTT client: " + errno_text(errno);
  // From here the client owns the library's handle.
  std::unique_ptr<MqttClient> client(new MqttClient(std::move(impl)));
  // Every return below this point destroys `client`, whose destructor also copes with a thread
  // that was never started.
  Impl& i = *client->impl_;
  mosquitto* m = i.mosq;
  // Version 5 carries the response topics, user properties, per-subscription options and packet
  // limit used above; it has to be chosen before connecting.
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // Tells the library that several threads use the handle: other threads publish while run()
  // drives the loop itself.
  mosquitto_threaded_set(m, true);
  mosquitto_connect_v5_callback_set(m, on_connect_cb);
  mosquitto_disconnect_v5_callback_set(m, on_disconnect_cb);
  mosquitto_message_v5_callback_set(m, on_message_cb);
  mosquitto_log_callback_set(m, on_log_cb);
  // Published by the broker, retained, if the connection ends without a disconnect, such as after
  // a crash or a power cut. It has to be set before connecting, as it travels with the connection
  // request.
  const std::string will = "offline";
  if (mosquitto_will_set_v5(m, i.topic("availability").c_str(), static_cast<int>(will.size()), will.data(), kQos, true,
                            nullptr) != MOSQ_ERR_SUCCESS)
    return "cannot set the last will on " + i.topic("availability");
  if (!config.user.empty() &&
      mosquitto_username_pw_set(m, config.user.c_str(), i.password.empty() ? nullptr : i.password.c_str()) !=
          MOSQ_ERR_SUCCESS)
    return "cannot set the user " + in_quotes(config.user);
  // Without a CA file the broker's certificate is checked against the system's own certificates.
  if (config.tls) {
    int rc = MOSQ_ERR_SUCCESS;
    if (config.ca_file.empty())
      rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    else
      rc = mosquitto_tls_set(m, config.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
      return "cannot use the CA file " + config.ca_file.string() + ": " + mosquitto_strerror(rc);
  }
  // Last, because everything it uses has to be set by now. The reference stays good: the Impl is
  // on the heap, and the destructor joins the thread before the Impl goes.
  i.thread = std::thread([&i] { i.run(); });
  return client;
}

MqttClient::~MqttClient() {
  // The order matters: the thread is inside the library until stop() has joined it, and only then
  // may the handle go.
  impl_->stop();
  mosquitto_destroy(impl_->mosq);
}

void MqttClient::publish_status() { impl_->publish_status(); }

}  // namespace epd75::show

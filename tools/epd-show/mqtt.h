// The service on an MQTT broker, through libmosquitto (docs/fleet.md): it
// takes pictures and commands from its topics and from its fleet's group,
// and publishes what it shows and how it is, retained, with its
// availability and a last will. The client runs on a thread of its own,
// reconnecting with a growing pause while the broker is away; the panel and
// the service's loop never wait for the network, and the network never for
// a refresh.
#pragma once

#include <toml++/toml.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "epd75/panel.h"
#include "epd75/picture.h"
#include "tools/epd-show/http_server.h"
#include "tools/epd-show/log.h"
#include "tools/epd-show/options.h"

namespace epd75::show {

class ServiceBackend;
struct Config;

struct MqttConfig {
  std::string host;
  int port = 1883;
  // TLS: with the CA's certificates from `ca_file`, else the system's.
  bool tls = false;
  std::filesystem::path ca_file;
  // The login; the password is read from `password_file` (mode 0600) at the start.
  std::string user;
  std::filesystem::path password_file;
  // The panel's name: in its topics, its client id and its Home Assistant device.
  std::string name;
  std::string client_id;  // empty: "epd75-<name>"
  std::string prefix;     // empty: "epd75/<name>"
  // The fleet's topics every panel takes (<group>/show, <group>/command); empty: none.
  std::string group = "epd75/all";
  // Home Assistant's MQTT discovery, and the prefix its broker listens on.
  bool discovery = false;
  std::string discovery_prefix = "homeassistant";
  int keepalive_s = 60;
  // The largest picture taken; a larger one is refused with a log line.
  std::size_t picture_max = std::size_t{64} << 20;
  // The longest pause between two tries to reach the broker.
  double reconnect_max_s = 30;
  std::string version;  // the program's, in the status

  std::string topic_prefix() const { return prefix.empty() ? "epd75/" + name : prefix; }
  std::string id() const { return client_id.empty() ? "epd75-" + name : client_id; }
};

// "mqtt://[USER@]HOST[:PORT]" or "mqtts://..." (8883) into the config; an
// error names what is wrong. A password in it is refused: it would show in
// the process list.
std::optional<std::string> parse_mqtt_url(const std::string& url, MqttConfig& config);
// The [mqtt] section of the configuration file (the keys in docs/fleet.md),
// relative paths from `folder`; an error is "FILE:LINE: mqtt.KEY: what".
std::optional<std::string> read_mqtt_section(const toml::table& section, const std::filesystem::path& file,
                                             MqttConfig& config);
// The client's settings from the command line (--mqtt, --name) or from the
// configuration file's [mqtt] (with --config), checked, the password file
// read once; `out` stays empty where neither asks for MQTT.
std::optional<std::string> mqtt_settings(const Options& command_line, const Config* file, const std::string& version,
                                         std::optional<MqttConfig>& out);
// What can be wrong with the config before a connection is tried: no
// broker, a name or prefix that cannot be a topic.
std::optional<std::string> mqtt_config_problem(const MqttConfig& config);
// The password: the first line of a regular file that only its owner may
// read or write; `error` says why not (never with the file's contents).
std::optional<std::string> read_password_file(const std::filesystem::path& file, std::string& error);

// A picture's options from its MQTT 5 user properties (named as epd-show's
// options: mode, fit, background, rotate, dither, palette, red), over the
// service's own; an error names the property at fault.
struct PictureOptions {
  epd75::ImportOptions import;
  epd75::Mode mode = epd75::Mode::full;
};
std::variant<PictureOptions, std::string> picture_options(const std::vector<std::pair<std::string, std::string>>& named,
                                                          PictureOptions defaults);

// The retained status document, and Home Assistant's discovery messages
// (topic, JSON), for the panel the config names.
std::string status_json(const PanelReport& report, const MqttConfig& config, std::int64_t unix_now);
std::vector<std::pair<std::string, std::string>> discovery_messages(const MqttConfig& config);

class MqttClient {
 public:
  // Reads the password, sets the client up and starts its thread, which
  // connects and keeps connecting; an error in the settings comes back.
  static std::variant<std::unique_ptr<MqttClient>, std::string> start(const MqttConfig& config, ServiceBackend& backend,
                                                                      Log log);
  // Publishes "offline", disconnects and ends the thread.
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // The status (and the screen) published again: after each of the service's events.
  void publish_status();

  struct Impl;

 private:
  explicit MqttClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace epd75::show

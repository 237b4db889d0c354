// The service's configuration file (TOML, /etc/epd75/epd-show.toml): the
// panel and how pictures become frames, the care of the panel, the spool
// and the socket, the HTTP interface, MQTT's settings, quiet hours and the
// playlists.
// A mistake comes back as one line naming the file, the line and the key;
// a reload that fails leaves the caller's configuration as it was, since
// loading only ever returns a new one.
#pragma once

#include <toml++/toml.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/epd-show/options.h"
#include "tools/epd-show/schedule.h"

namespace epd75::show {

struct PlaylistItem {
  ItemTiming timing;  // its name, its interval or times of day, its own days and hours
  // A folder of pictures, shown by name or shuffled; or a program whose
  // standard output is the picture.
  std::filesystem::path folder;
  bool shuffle = false;
  std::vector<std::string> program;  // the program (a path) and its arguments
  // Or a web page rendered by headless Chromium at the panel's size: its
  // URL (http, https, or file for a page of the configuration's own), and
  // the browser (empty: chromium on PATH).
  std::string page;
  std::filesystem::path browser;
  double timeout_s = 60;
};

// A button's GPIO lines (as the chip numbers them, the BCM numbers on a Pi;
// -1: none) for the playlists' next and previous picture, and how long a
// line keeps its level before a press counts.
struct ButtonConfig {
  int next_pin = -1;
  int previous_pin = -1;
  int debounce_ms = 50;
};

struct Config {
  std::filesystem::path file;
  // The service's options as the command line has them (action serve): the
  // panel, the picture import, the mode, the care of the panel, the spool
  // and the socket.
  Options service;
  std::vector<PlaylistItem> playlist;
  std::vector<TimeWindow> quiet;
  std::optional<ButtonConfig> button;
  // Read and kept for MQTT, whose keys are its own.
  toml::table mqtt;

  // The playlists' timing, quiet hours and the care of the panel, for the planner.
  ScheduleRules rules() const;
};

// Exactly one of the two is set: the configuration, or the error, one line
// "FILE:LINE: KEY: what is wrong".
struct ConfigResult {
  std::optional<Config> config;
  std::string error;
};

ConfigResult load_config(const std::filesystem::path& file);
// Reads `current.file` again: the new configuration replaces `current`, or
// `current` stays as it was and the error comes back (empty: reloaded).
std::string reload_config(Config& current);
// The same from text; relative paths in it are taken from `file`'s folder.
ConfigResult parse_config(std::string_view text, const std::filesystem::path& file);

}  // namespace epd75::show

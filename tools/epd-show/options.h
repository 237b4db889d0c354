// epd-show's command line: what to show and how, read from the arguments
// without a word, without exiting; a wrong command line comes back as one
// line of text.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "epd75/panel.h"
#include "epd75/picture.h"

namespace epd75::show {

// --help's text: every option, the virtual board's settings, the exit statuses.
extern const char* const kHelp;

// Exit statuses, the same for every tool of the project.
inline constexpr int kExitOk = 0;
inline constexpr int kExitPanel = 1;  // the board or the panel failed
inline constexpr int kExitUsage = 2;  // a wrong command line, or input that cannot be read

enum class Action {
  help,        // --help (wherever it stands): print kHelp
  version,     // --version
  show,        // a PICTURE: shown, or written with --preview
  clear,       // --clear COLOUR
  sleep,       // --sleep
  serve,       // --serve: the service (service.h)
  to_service,  // --to-service PICTURE: hands it to the service
  schedule,    // --config FILE --schedule [HOURS]: prints what the service will do
  token,       // --token: prints the HTTP interface's token
};

struct Options {
  Action action = Action::show;
  std::string picture;
  epd75::ImportOptions import;
  epd75::Mode mode = epd75::Mode::full;
  std::optional<epd75::Window> window;
  std::string preview;
  epd75::Color clear = epd75::Color::white;
  epd75::PanelConfig panel;
  // The service, and its socket for --to-service.
  std::filesystem::path spool = "/var/spool/epd75";
  std::filesystem::path socket;  // empty: the default (default_socket())
  bool white_on_stop = false;
  double refresh_every_hours = 24;
  // The HTTP interface: ADDRESS:PORT, empty for none; the largest body it takes.
  std::string http;
  std::size_t http_max_body_mib = 64;
  // MQTT (docs/fleet.md): the broker, mqtt://HOST[:PORT] or mqtts://..., empty
  // for none; the panel's name in its topics, empty for the host's name.
  std::string mqtt;
  std::string name;
  // How long --to-service waits for the service, from its connection to the answer.
  double timeout_s = 60;
  // --config FILE: the service's settings and playlists (config.h), for
  // --serve and --schedule.
  std::filesystem::path config;
  double schedule_hours = 24;
};

// Exactly one of the two is set: the options, or the error, one line
// without its newline naming the argument at fault (control bytes in it
// written \xNN).
struct ParseResult {
  std::optional<Options> options;
  std::string error;
};

// The arguments after the program's name. Options take their value as the
// next argument or after '=' (--fit cover, --fit=cover).
ParseResult parse_options(std::span<const std::string> args);

// The service's socket when none is given: the user's service's
// ($XDG_RUNTIME_DIR/epd75/epd-show.sock) where it exists, else the system's
// (/run/epd75/epd-show.sock).
std::filesystem::path default_socket();

}  // namespace epd75::show

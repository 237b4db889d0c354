/*
 * Turns the arguments into one Options value or one line of error text. parse() looks for a help
 * request first, then walks the arguments once, storing each value and noting in Given which group
 * its option belongs to. Only after the walk, when the single action is known, does it refuse the
 * groups that do not fit that action, so these checks do not depend on where the options stand.
 * Errors travel as UsageError up to parse_options(), which turns them into text. A new option
 * therefore needs a branch in the walk, a group in Given and a line in the help.
 */
#include "tools/epd-show/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "epd75/names.h"
#include "tools/args.h"

namespace epd75::show {

// The defaults in this text are written by hand, not taken from Options: changing timeout_s from
// 60 or http_max_body_mib from 64 means changing the words here as well.
const char* const kHelp =
    "usage: epd-show PICTURE [IMPORT] [--mode full|fast] [--window X,Y,W,H] [--preview OUT.png] [PANEL]\n"
    "       epd-show --clear white|black|red [PANEL]\n"
    "       epd-show --sleep [PANEL]\n"
    "       epd-show --serve [--spool DIR] [--socket PATH] [--white-on-stop] [--refresh-every HOURS]\n"
    "                        [--http ADDRESS:PORT [--http-max-body MIB]] [--mqtt URL [--name NAME]]\n"
    "                        [IMPORT] [--mode full|fast] [PANEL]\n"
    "       epd-show --serve --config FILE\n"
    "       epd-show --config FILE --schedule [HOURS]\n"
    "       epd-show --to-service PICTURE [--socket PATH] [--mode full|fast] [--timeout SECONDS]\n"
    "       epd-show --token [--state-file PATH]\n"
    "       epd-show --help | --version\n"
    "\n"
    "Shows a picture (PNG, JPEG or WebP, any size) on the 7.5-inch black/white/red panel, clears the\n"
    "panel or puts it into deep sleep; or runs the panel service, which owns the panel and shows what\n"
    "arrives in its spool folder or on its socket (docs/service.md). Options take their value as the\n"
    "next argument or after '=' (--fit cover, --fit=cover).\n"
    "\n"
    "  --mode full|fast      full: three colours, about 17 s; fast: black and white, about 6 s\n"
    "  --window X,Y,W,H      a partial refresh of that rectangle (black and white), widened to whole\n"
    "                        banks of 8 pixels\n"
    "  --preview OUT.png     writes the frame as the panel would show it, instead of showing it\n"
    "  --clear COLOUR        the whole panel in one colour\n"
    "  --sleep               deep sleep (the panel keeps its picture without power)\n"
    "\n"
    "IMPORT (how a picture becomes a frame):\n"
    "  --fit contain|cover|stretch        the whole picture (default), the panel filled, or stretched\n"
    "  --background white|black|red       around a contained picture and under transparency\n"
    "  --rotate 0|90|180|270              clockwise, before fitting\n"
    "  --dither floyd-steinberg|atkinson|ordered|none\n"
    "  --palette bwr|bw                   black/white/red, or black and white only\n"
    "  --red none|less|normal|more        how strongly warm colours take red (greys never do)\n"
    "\n"
    "PANEL (how the panel is wired and cared for):\n"
    "  --spi-device N --spi-channel N     the SPI device /dev/spidevN.N (0, 0; a second panel: 1)\n"
    "  --reset-pin N --dc-pin N --busy-pin N  its GPIO lines (17, 25, 24)\n"
    "  --spi-hz N                         the link clock (8000000)\n"
    "  --border white|black|red|floating  the rim around the picture (white)\n"
    "  --care wait|warn|refuse            a refresh sooner than the interval after the last one waits\n"
    "                                     (default), refreshes with a note, or is refused\n"
    "  --min-interval SECONDS             between refreshes (180, the panel's data sheet)\n"
    "  --state-file PATH|none             where the last refresh's time is kept across runs\n"
    "\n"
    "The service:\n"
    "  --spool DIR           pictures dropped here are shown (/var/spool/epd75)\n"
    "  --socket PATH         its socket (the user's service's, else /run/epd75/epd-show.sock)\n"
    "  --white-on-stop       shows white when it stops, as the panel should be stored\n"
    "  --refresh-every HOURS the longest the panel goes without a refresh (24)\n"
    "  --timeout SECONDS     how long --to-service waits for the service's answer (60)\n"
    "  --config FILE         the service's settings and playlists from a TOML file (docs/service.md)\n"
    "  --schedule [HOURS]    prints the refreshes of the next HOURS (24) as the service will run them\n"
    "  --http ADDRESS:PORT   its web page and HTTP API (docs/http.md), e.g. 127.0.0.1:8075; beyond\n"
    "                        loopback (0.0.0.0:8075) every request needs the token\n"
    "  --http-max-body MIB   the largest picture it takes over HTTP (64)\n"
    "  --token               prints that token, kept beside the panel's state file\n"
    "  --mqtt URL            its MQTT broker (docs/fleet.md), mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n"
    "  --name NAME           the panel's name in its topics, epd75/NAME/... (the host's name)\n"
    "\n"
    "On the virtual board (epd-show-sim) the board's settings come from the environment:\n"
    "  EPD_SIM_OUT         output folder for frames, screen.png, report.html, trace.txt (epd-sim-out)\n"
    "  EPD_SIM_FAULT       faults to inject: no-gpiochip, no-spi, busy-stuck, no-panel (comma list)\n"
    "  EPD_SIM_REALTIME    1: sleeps and refreshes take wall time\n"
    "  EPD_SIM_IDLE_EXIT   seconds of only sleeping that end the run (600; 0: never)\n"
    "  EPD_SIM_PANELS      the panels' wiring, e.g. \"0.0:17,25,24 0.1:27,22,23\"\n"
    "  EPD75_STATE_DIR     the folder of the panels' state files\n"
    "\n"
    "Exit status: 0 done; 1 the board or the panel failed; 2 a wrong command line, or a picture\n"
    "that cannot be read; 128 + N stopped by signal N (after the refresh under way).\n";

namespace {

// A wrong command line, on its way out of the parse.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An argument as the error line shows it: quoted, control bytes as \xNN, so
// that the message stays one line.
std::string shown(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and so count as below
    // 0x20. As an unsigned value it is 195 and passes unchanged, which keeps accented file names
    // readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // Room for a backslash, the x, two hex digits and the closing NUL: a newline comes out as
      // \x0A.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "'";
}

// T and N are deduced from the table, so the result has the enum type that the table names. The
// error line draws its words from the same table, and a name added there needs no change here.
template <typename T, std::size_t N>
T choice(const std::string& option, const std::string& value, const epd75::Name<T> (&names)[N]) {
  if (const std::optional<T> named = epd75::named(names, value)) return *named;
  throw UsageError(option + " takes " + epd75::words(names) + ", got " + shown(value));
}

// A whole number in decimal, nothing else, from `least` up.
int whole_number(const std::string& option, const std::string& text, int least) {
  int value = 0;
  // from_chars skips no blanks, takes no leading plus sign and ignores the locale. It stops at the
  // first character that does not fit, so for "12a" end points at the a and the comparison with
  // the text's end refuses it. A number too large for int, such as 99999999999, comes back as an
  // error instead of wrapping.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < least)
    throw UsageError(option + " takes a whole number from " + std::to_string(least) + ", got " + shown(text));
  return value;
}

// A number of seconds or hours: finite, from 0 up.
double amount(const std::string& option, const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan" as numbers, hence the test for a finite value. Exponents
  // are accepted: "1e3" is 1000. Zero passes here, so callers that need more than zero test that
  // themselves.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value) || value < 0)
    throw UsageError(option + " takes a number from 0, got " + shown(text));
  return value;
}

// X,Y,W,H: four whole numbers in decimal, an optional minus sign each,
// nothing else.
epd75::Window parse_window(const std::string& text) {
  epd75::Window w;
  // In the order of the text, so that the loop can fill the window's fields by index.
  int* const fields[] = {&w.x, &w.y, &w.width, &w.height};
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [next, error] = std::from_chars(p, end, *fields[i]);
    // The first three numbers must be followed by a comma and the fourth by the end of the text.
    // "0,0,80" fails at its third number, which ends the text where a comma is due; "0,0,80,40,1"
    // fails at its fourth, which is followed by a comma. The end is tested before next is read, as
    // next may point past the last character.
    const bool separated = i == 3 ? next == end : next != end && *next == ',';
    if (error != std::errc() || !separated) {
      throw UsageError("--window takes X,Y,W,H in panel pixels, got " + shown(text));
    }
    // Steps over the comma; after the last number there is none.
    p = next + (i == 3 ? 0 : 1);
  }
  // The loop checks only the form, and negative numbers get through it. The range is judged here,
  // once all four fields are known, with a message of its own.
  if (!epd75::window_fits(w))
    throw UsageError("--window " + shown(text) + " is not a rectangle inside the 800 x 480 panel");
  return w;
}

// Which groups of options a command line used, to say where they do not apply.
struct Given {
  // Each list holds the options as they were given, in order. An empty list means that the group
  // was not used, and front() is the option that an error names. A default value in Options cannot
  // tell this, as the user may have typed that same value.
  std::vector<std::string> import, panel, service, socket, client, mode, window, preview, config;
};

// Throws UsageError at the first thing wrong. Values are checked during the walk, combinations
// after it, so a bad value is reported before an option that does not fit the action.
Options parse(std::span<const std::string> raw) {
  const std::vector<std::string> args = epd75::tools::split_equals(raw);
  Options o;
  // A pass of its own before any value is checked, so that help is still given on a line with
  // mistakes: "--fit nonsense --help" prints the help instead of an error.
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      o.action = Action::help;
      return o;
    }
  }
  Given given;
  // One entry for each action option met, repeats included: "--sleep --sleep" makes two entries
  // and is refused below like two different actions.
  std::vector<Action> actions;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Bound before value() moves i on, so arg still names the option, not its value, in messages
    // made afterwards.
    const std::string& arg = args[i];
    // Takes the next argument whatever it looks like and moves i past it, so the walk does not see
    // it again. In "--fit --sleep" the second word becomes the value of --fit, and choice()
    // refuses it. Call it once for each value: a second call would take yet another argument.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    const auto note = [&](std::vector<std::string>& group) { group.push_back(arg); };
    epd75::driver::Wiring& wiring = o.panel.wiring;
    if (arg == "--version") {
      actions.push_back(Action::version);
    } else if (arg == "--fit") {
      note(given.import);
      o.import.fit = choice(arg, value(), epd75::kFitNames);
    } else if (arg == "--background") {
      note(given.import);
      o.import.background = choice(arg, value(), epd75::kColorNames);
    } else if (arg == "--rotate") {
      note(given.import);
      o.import.rotation = choice(arg, value(), epd75::kRotationNames);
    } else if (arg == "--dither") {
      note(given.import);
      o.import.dither = choice(arg, value(), epd75::kDitherNames);
    } else if (arg == "--palette") {
      note(given.import);
      o.import.palette = choice(arg, value(), epd75::kPaletteNames);
    } else if (arg == "--red") {
      note(given.import);
      o.import.red = choice(arg, value(), epd75::kRedNames);
    } else if (arg == "--mode") {
      note(given.mode);
      o.mode = choice(arg, value(), epd75::kModeNames);
    } else if (arg == "--window") {
      note(given.window);
      o.window = parse_window(value());
    } else if (arg == "--preview") {
      note(given.preview);
      o.preview = value();
      if (o.preview.empty()) throw UsageError("--preview needs the name of the PNG file to write");
    } else if (arg == "--clear") {
      actions.push_back(Action::clear);
      o.clear = choice(arg, value(), epd75::kColorNames);
    } else if (arg == "--sleep") {
      actions.push_back(Action::sleep);
    } else if (arg == "--serve") {
      actions.push_back(Action::serve);
    } else if (arg == "--to-service") {
      actions.push_back(Action::to_service);
      // Fills the same field as a bare PICTURE, so a bare argument that follows is refused as a
      // second picture.
      o.picture = value();
      if (o.picture.empty()) throw UsageError("--to-service needs a PICTURE");
    } else if (arg == "--config") {
      note(given.config);
      o.config = value();
      if (o.config.empty()) throw UsageError("--config needs the configuration file");
    } else if (arg == "--schedule") {
      actions.push_back(Action::schedule);
      // HOURS is optional: the next argument where it is a number.
      if (i + 1 < args.size() && !args[i + 1].empty() && !args[i + 1].starts_with("-")) {
        // A next argument that is neither empty nor begins with a dash is read as HOURS, so
        // "--schedule photo.png" fails in amount(). With nothing to take, schedule_hours keeps its
        // 24.
        o.schedule_hours = amount(arg, args[++i]);
        if (o.schedule_hours <= 0) throw UsageError("--schedule takes a number of hours above 0");
      }
    } else if (arg == "--token") {
      actions.push_back(Action::token);
    } else if (arg == "--http") {
      note(given.service);
      o.http = value();
      if (o.http.empty()) throw UsageError("--http takes ADDRESS:PORT, e.g. 127.0.0.1:8075");
    } else if (arg == "--http-max-body") {
      note(given.service);
      // The least value of 1 rules out negative numbers before the cast to an unsigned type, where
      // -1 would become a huge size.
      o.http_max_body_mib = static_cast<std::size_t>(whole_number(arg, value(), 1));
      if (o.http_max_body_mib > 1024) throw UsageError("--http-max-body takes at most 1024 (MiB)");
    } else if (arg == "--mqtt") {
      note(given.service);
      o.mqtt = value();
      if (o.mqtt.empty()) throw UsageError("--mqtt takes the broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    } else if (arg == "--name") {
      note(given.service);
      o.name = value();
      if (o.name.empty()) throw UsageError("--name takes the panel's name");
    } else if (arg == "--spool") {
      note(given.service);
      o.spool = value();
    } else if (arg == "--socket") {
      note(given.socket);
      o.socket = value();
    } else if (arg == "--timeout") {
      note(given.client);
      o.timeout_s = amount(arg, value());
      // amount() lets 0 through, so it is refused here.
      if (o.timeout_s <= 0) throw UsageError("--timeout takes a number of seconds above 0");
    } else if (arg == "--white-on-stop") {
      note(given.service);
      o.white_on_stop = true;
    } else if (arg == "--refresh-every") {
      note(given.service);
      o.refresh_every_hours = amount(arg, value());
      if (o.refresh_every_hours <= 0) throw UsageError("--refresh-every takes a number of hours above 0");
    } else if (arg == "--spi-device") {
      note(given.panel);
      wiring.spi_device = whole_number(arg, value(), 0);
    } else if (arg == "--spi-channel") {
      note(given.panel);
      wiring.spi_channel = whole_number(arg, value(), 0);
    } else if (arg == "--reset-pin") {
      note(given.panel);
      wiring.reset_pin = whole_number(arg, value(), 0);
    } else if (arg == "--dc-pin") {
      note(given.panel);
      wiring.dc_pin = whole_number(arg, value(), 0);
    } else if (arg == "--busy-pin") {
      note(given.panel);
      wiring.busy_pin = whole_number(arg, value(), 0);
    } else if (arg == "--spi-hz") {
      note(given.panel);
      wiring.spi_hz = whole_number(arg, value(), 1);
    } else if (arg == "--border") {
      note(given.panel);
      o.panel.border = choice(arg, value(), epd75::kBorderNames);
    } else if (arg == "--care") {
      note(given.panel);
      o.panel.care.interval_rule = choice(arg, value(), epd75::kIntervalRuleNames);
    } else if (arg == "--min-interval") {
      note(given.panel);
      o.panel.care.min_interval_s = amount(arg, value());
    } else if (arg == "--state-file") {
      note(given.panel);
      const std::string& file = value();
      // The word none becomes an empty path. A file that really has this name can be given as
      // ./none.
      o.panel.care.state_file = file == "none" ? std::filesystem::path() : std::filesystem::path(file);
    } else if (arg.starts_with("-") && arg != "-") {
      // A lone "-" does not end up here: it goes on to the branches below and is taken as a
      // picture's name.
      throw UsageError("unknown option " + shown(arg));
    } else if (o.picture.empty()) {
      // An empty argument leaves the field empty and so counts as no picture.
      o.picture = arg;
    } else {
      throw UsageError("one picture at a time, got " + shown(o.picture) + " and " + shown(arg));
    }
  }

  // What the command line asks for: one action.
  const bool serving = std::find(actions.begin(), actions.end(), Action::serve) != actions.end();
  // Tested before the actions are counted, so that "--serve a.png" gets the hint about the spool
  // and not the general message.
  if (serving && !o.picture.empty()) throw UsageError("--serve takes no PICTURE: drop it into its spool");
  // A picture is an action of its own, except where it came with --to-service as the only action.
  // "a.png" alone gives one action, show; "a.png --sleep" gives two and is refused.
  const bool picture = !o.picture.empty() && !(actions.size() == 1 && actions[0] == Action::to_service);
  if (picture) actions.push_back(Action::show);
  if (actions.size() != 1)
    throw UsageError(
        "give a PICTURE, --clear COLOUR, --sleep, --serve, --to-service PICTURE, --token or --version (one of "
        "them)");
  // From here on exactly one action is known, which the checks below rely on.
  o.action = actions[0];
  if (o.action == Action::schedule && given.config.empty())
    throw UsageError("--schedule needs --config FILE: the schedule is the configuration's");
  if (!given.config.empty()) {
    if (o.action != Action::serve && o.action != Action::schedule)
      throw UsageError("--config goes with --serve or --schedule");
    // With --config these settings come from the file alone, so the command line cannot contradict
    // it. The client, window and preview groups are not listed because the later checks refuse
    // them for both --serve and --schedule.
    for (const auto* group : {&given.import, &given.panel, &given.service, &given.socket, &given.mode}) {
      if (!group->empty()) throw UsageError(group->front() + " goes into the configuration file with --config");
    }
  }

  // Options where they apply.
  const auto refuse = [](const std::vector<std::string>& used, const std::string& where) {
    // Does nothing for an unused group; otherwise it names the first option of the group that was
    // given.
    if (!used.empty()) throw UsageError(used.front() + " " + where);
  };
  const bool shows = o.action == Action::show || o.action == Action::serve;
  if (o.action == Action::version) {
    for (const auto* group : {&given.import, &given.panel, &given.service, &given.socket, &given.client, &given.mode,
                              &given.window, &given.preview, &given.config})
      refuse(*group, "does not go with --version");
  }
  if (!shows) refuse(given.import, "goes with a PICTURE or --serve, not with this action");
  if (o.action != Action::show && o.action != Action::serve && o.action != Action::to_service)
    refuse(given.mode, "goes with a PICTURE, --serve or --to-service");
  if (o.action == Action::to_service) refuse(given.panel, "is the service's own: give it to epd-show --serve");
  if (o.action == Action::token) {
    // The panel group is left out on purpose: --state-file belongs to it, and --token accepts that
    // option. Of the others missing here, --config has been refused above and --timeout is refused
    // below.
    for (const auto* group : {&given.import, &given.service, &given.socket, &given.mode, &given.window, &given.preview})
      refuse(*group, "does not go with --token");
  }
  if (o.action != Action::serve) refuse(given.service, "goes with --serve");
  if (o.action != Action::serve && o.action != Action::to_service)
    refuse(given.socket, "goes with --serve or --to-service");
  if (o.action != Action::to_service) refuse(given.client, "goes with --to-service");
  // A window or a preview concerns one picture shown directly, so even --serve and --to-service
  // refuse them.
  if (o.action != Action::show) {
    refuse(given.window, "goes with a PICTURE");
    refuse(given.preview, "goes with a PICTURE");
  }
  if (o.window && o.mode == epd75::Mode::fast) throw UsageError("--window is a partial refresh: no --mode with it");
  if (o.window && !o.preview.empty()) throw UsageError("--preview shows the whole frame: no --window with it");
  // Looks at what was given, not at the values: a panel option that repeats its default is refused
  // too.
  if (!o.preview.empty() && !given.panel.empty())
    throw UsageError(given.panel.front() + " is about the panel: --preview does not use it");
  // Checked last, since the wiring is complete only when each option has been read. It runs for
  // the default wiring as well, whichever action was chosen.
  if (const std::string problem = epd75::driver::wiring_problem(o.panel.wiring); !problem.empty())
    throw UsageError(problem);
  return o;
}

}  // namespace

// Catches UsageError alone; other exceptions, such as a failed allocation, pass on to the caller.
// The message is copied into the result, because the exception ends with its handler.
ParseResult parse_options(std::span<const std::string> args) {
  try {
    return {parse(args), {}};
  } catch (const UsageError& e) {
    return {std::nullopt, e.what()};
  }
}

// Looks at the file system on each call, so the answer can change when the user's service starts
// or stops. An unset or empty XDG_RUNTIME_DIR leads straight to the system's path.
std::filesystem::path default_socket() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    std::filesystem::path user = std::filesystem::path(runtime) / "epd75" / "epd-show.sock";
    std::error_code error;
    // The overload with an error code does not throw: a missing file or an unreadable folder just
    // counts as no socket.
    if (std::filesystem::is_socket(user, error)) return user;
  }
  return "/run/epd75/epd-show.sock";
}

}  // namespace epd75::show

#include "tools/epd-show/options.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace epd_show {

const char* const kUsage =
    "usage: epd-show PICTURE [--fit contain|cover|stretch] [--background white|black|red]\n"
    "                        [--rotate 0|90|180|270] [--dither floyd-steinberg|atkinson|ordered|none]\n"
    "                        [--palette bwr|bw] [--red none|less|normal|more] [--mode full|fast]\n"
    "                        [--window X,Y,W,H] [--preview OUT.png]\n"
    "       epd-show --clear white|black|red\n"
    "       epd-show --sleep\n";

namespace {

using epd75::Color;

// A wrong command line, on its way out of the parse.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An argument as the error line shows it: quoted, control bytes as \xNN, so
// that the message stays one line.
std::string shown(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "'";
}

template <typename T>
T choice(const std::string& option, const std::string& value, const std::vector<std::pair<const char*, T>>& names) {
  std::string known;
  for (const auto& [name, v] : names) {
    if (value == name) return v;
    known += (known.empty() ? "" : ", ") + std::string(name);
  }
  throw UsageError(option + " takes " + known + ", got " + shown(value));
}

const std::vector<std::pair<const char*, Color>> kColors = {
    {"white", Color::white}, {"black", Color::black}, {"red", Color::red}};

// X,Y,W,H: four whole numbers in decimal, an optional minus sign each,
// nothing else.
epd75::Window parse_window(const std::string& text) {
  epd75::Window w;
  int* const fields[] = {&w.x, &w.y, &w.width, &w.height};
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [next, error] = std::from_chars(p, end, *fields[i]);
    const bool separated = i == 3 ? next == end : next != end && *next == ',';
    if (error != std::errc() || !separated) {
      throw UsageError("--window takes X,Y,W,H in panel pixels, got " + shown(text));
    }
    p = next + (i == 3 ? 0 : 1);
  }
  if (!epd75::window_fits(w))
    throw UsageError("--window " + shown(text) + " is not a rectangle inside the 800 x 480 panel");
  return w;
}

Options parse(std::span<const std::string> args) {
  Options o;
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    o.help = true;
    return o;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--fit") {
      o.import.fit = choice<epd75::Fit>(
          arg, value(),
          {{"contain", epd75::Fit::contain}, {"cover", epd75::Fit::cover}, {"stretch", epd75::Fit::stretch}});
    } else if (arg == "--background") {
      o.import.background = choice(arg, value(), kColors);
    } else if (arg == "--rotate") {
      o.import.rotation = choice<int>(arg, value(), {{"0", 0}, {"90", 90}, {"180", 180}, {"270", 270}});
    } else if (arg == "--dither") {
      o.import.dither = choice<epd75::Dither>(arg, value(),
                                              {{"floyd-steinberg", epd75::Dither::floyd_steinberg},
                                               {"atkinson", epd75::Dither::atkinson},
                                               {"ordered", epd75::Dither::ordered},
                                               {"none", epd75::Dither::none}});
    } else if (arg == "--palette") {
      o.import.palette = choice<epd75::Palette>(
          arg, value(), {{"bwr", epd75::Palette::black_white_red}, {"bw", epd75::Palette::black_white}});
    } else if (arg == "--red") {
      o.import.red = choice<epd75::Red>(arg, value(),
                                        {{"none", epd75::Red::none},
                                         {"less", epd75::Red::less},
                                         {"normal", epd75::Red::normal},
                                         {"more", epd75::Red::more}});
    } else if (arg == "--mode") {
      o.mode = choice<epd75::Mode>(arg, value(), {{"full", epd75::Mode::full}, {"fast", epd75::Mode::fast}});
    } else if (arg == "--window") {
      o.window = parse_window(value());
    } else if (arg == "--preview") {
      o.preview = value();
    } else if (arg == "--clear") {
      o.clear = choice(arg, value(), kColors);
    } else if (arg == "--sleep") {
      o.sleep = true;
    } else if (arg.starts_with("-") && arg != "-") {
      throw UsageError("unknown option " + shown(arg));
    } else if (o.picture.empty()) {
      o.picture = arg;
    } else {
      throw UsageError("one picture at a time, got " + shown(o.picture) + " and " + shown(arg));
    }
  }
  const int actions = !o.picture.empty() + o.clear.has_value() + o.sleep;
  if (actions != 1) throw UsageError("give a PICTURE, --clear COLOUR or --sleep (one of them)");
  if (o.picture.empty() && (o.window || !o.preview.empty())) {
    throw UsageError("--window and --preview go with a PICTURE");
  }
  if (o.window && o.mode == epd75::Mode::fast) throw UsageError("--window is a partial refresh: no --mode with it");
  if (o.window && !o.preview.empty()) throw UsageError("--preview shows the whole frame: no --window with it");
  return o;
}

}  // namespace

ParseResult parse_options(std::span<const std::string> args) {
  try {
    return {parse(args), {}};
  } catch (const UsageError& e) {
    return {std::nullopt, e.what()};
  }
}

}  // namespace epd_show

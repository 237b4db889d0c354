// epd-show's command line: what to show and how, read from the arguments
// without a word, without exiting; a wrong command line comes back as one
// line of text.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "epd75/panel.h"
#include "epd75/picture.h"

namespace epd_show {

extern const char* const kUsage;

struct Options {
  bool help = false;  // -h or --help alone: print kUsage
  std::string picture;
  epd75::ImportOptions import;
  epd75::Mode mode = epd75::Mode::full;
  std::optional<epd75::Window> window;
  std::string preview;
  std::optional<epd75::Color> clear;
  bool sleep = false;
};

// Exactly one of the two is set: the options, or the error, one line
// without its newline naming the argument at fault (control bytes in it
// written \xNN).
struct ParseResult {
  std::optional<Options> options;
  std::string error;
};

// The arguments after the program's name.
ParseResult parse_options(std::span<const std::string> args);

}  // namespace epd_show

// epd-show's command line read without the program: errors come back as one
// line naming the argument, numbers of a window are read strictly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/epd-show/options.h"

namespace {

// One command line without the program's name, and the exact text expected back; the texts are
// compared whole, not by a part.
struct OptionsCase {
  std::vector<std::string> args;
  std::string error;  // empty: the options are taken
};

TEST(ShowOptions, ErrorsAreOneLineNamingTheArgument) {
  // A newline in "b\nc.png" comes back as the four characters \x0A, which keeps the message on one
  // line. "-8,0,16,8" reads as four numbers and fails only on the bounds, while a leading space, a
  // trailing comma or eleven digits fail as malformed.
  const std::vector<OptionsCase> cases = {
      {{"a.png", "b\nc.png"}, "one picture at a time, got 'a.png' and 'b\\x0Ac.png'"},
      {{"--mode", "fa\rst", "a.png"}, "--mode takes full, fast, got 'fa\\x0Dst'"},
      {{"a.png", "--window", "99999999999,0,8,8"}, "--window takes X,Y,W,H in panel pixels, got '99999999999,0,8,8'"},
      {{"a.png", "--window", " 8,0,8,8"}, "--window takes X,Y,W,H in panel pixels, got ' 8,0,8,8'"},
      {{"a.png", "--window", "8,0,8,8,"}, "--window takes X,Y,W,H in panel pixels, got '8,0,8,8,'"},
      {{"a.png", "--window", "-8,0,16,8"}, "--window '-8,0,16,8' is not a rectangle inside the 800 x 480 panel"},
      {{"--sleep", "--preview", "p.png"}, "--window and --preview go with a PICTURE"},
      {{"a.png", "--red", "lots"}, "--red takes none, less, normal, more, got 'lots'"},
      {{"a.png", "--window", "8,0,16,8"}, ""},
  };
  for (const OptionsCase& c : cases) {
    // back() needs at least one argument, so a row with empty args cannot be added here.
    SCOPED_TRACE(c.args.back());
    const epd_show::ParseResult parsed = epd_show::parse_options(c.args);
    EXPECT_EQ(parsed.error, c.error);
    // Options are present exactly when the error is empty: never both, never neither.
    EXPECT_EQ(parsed.options.has_value(), c.error.empty());
  }
}

TEST(ShowOptions, HelpAndAWindowComeBackAsOptions) {
  const std::vector<std::string> help = {"--help"};
  // Stops the test before the next line dereferences an empty optional.
  ASSERT_TRUE(epd_show::parse_options(help).options);
  EXPECT_TRUE(epd_show::parse_options(help).options->help);
  const std::vector<std::string> window = {"a.png", "--window", "203,100,50,50"};
  const epd_show::ParseResult parsed = epd_show::parse_options(window);
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->picture, "a.png");
  // 203 is not a multiple of 8, yet the window comes back as typed, not rounded.
  EXPECT_EQ(parsed.options->window, (epd75::Window{203, 100, 50, 50}));
  const std::vector<std::string> red = {"a.webp", "--red", "more"};
  ASSERT_TRUE(epd_show::parse_options(red).options);
  EXPECT_EQ(epd_show::parse_options(red).options->import.red, epd75::Red::more);
}

}  // namespace

// epd-show's command line read without the program: errors come back as one
// line naming the argument, numbers of a window are read strictly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/epd-show/options.h"

namespace {

// One row of the table. The arguments are given as parse_options() takes them, without the
// program's name in front, and the error is compared word for word.
struct OptionsCase {
  std::vector<std::string> args;
  std::string error;  // empty: the options are taken
};

// The full message is compared, so rewording an error or adding a value to a list such as "full,
// fast" means changing its row here too.
TEST(ShowOptions, ErrorsAreOneLineNamingTheArgument) {
  // A control character in an argument comes back escaped, which keeps the error on one line: the
  // newline in "b\nc.png" is printed as the four characters \x0A. The window rows separate syntax
  // from range: a leading blank, a trailing comma or 99999999999 is not read as four numbers at
  // all, while -8,0,16,8 is read and then refused because it starts left of the panel.
  const std::vector<OptionsCase> cases = {
      {{"a.png", "b\nc.png"}, "one picture at a time, got 'a.png' and 'b\\x0Ac.png'"},
      {{"--mode", "fa\rst", "a.png"}, "--mode takes full, fast, got 'fa\\x0Dst'"},
      {{"a.png", "--window", "99999999999,0,8,8"}, "--window takes X,Y,W,H in panel pixels, got '99999999999,0,8,8'"},
      {{"a.png", "--window", " 8,0,8,8"}, "--window takes X,Y,W,H in panel pixels, got ' 8,0,8,8'"},
      {{"a.png", "--window", "8,0,8,8,"}, "--window takes X,Y,W,H in panel pixels, got '8,0,8,8,'"},
      {{"a.png", "--window", "-8,0,16,8"}, "--window '-8,0,16,8' is not a rectangle inside the 800 x 480 panel"},
      {{"--sleep", "--preview", "p.png"}, "--preview goes with a PICTURE"},
      {{"a.png", "--red", "lots"}, "--red takes none, less, normal, more, got 'lots'"},
      {{"a.png", "--window", "8,0,16,8"}, ""},
      // One syntax: --opt value and --opt=value alike.
      {{"a.png", "--dither=atkinson", "--fit=cover"}, ""},
      {{"a.png", "--dither=sparkle"}, "--dither takes floyd-steinberg, atkinson, ordered, none, got 'sparkle'"},
      {{"a.png", "--preview", ""}, "--preview needs the name of the PNG file to write"},
      {{"a.png", "--preview="}, "--preview needs the name of the PNG file to write"},
      // Options where they do not apply are errors, not silently ignored.
      {{"--clear", "red", "--mode", "fast"}, "--mode goes with a PICTURE, --serve or --to-service"},
      {{"--sleep", "--fit", "cover"}, "--fit goes with a PICTURE or --serve, not with this action"},
      {{"--clear", "red", "--red", "less"}, "--red goes with a PICTURE or --serve, not with this action"},
      {{"a.png", "--spool", "/tmp/s"}, "--spool goes with --serve"},
      {{"--to-service", "a.png", "--spi-channel", "1"},
       "--spi-channel is the service's own: give it to epd-show --serve"},
      {{"--serve", "a.png"}, "--serve takes no PICTURE: drop it into its spool"},
      {{"--sleep", "--clear", "red"},
       "give a PICTURE, --clear COLOUR, --sleep, --serve, --to-service PICTURE, --token or "
       "--version (one of them)"},
      {{"--clear", "red", "--reset-pin", "25"},
       "the reset, data/command and busy lines must be three different lines, "
       "not GPIO 25, GPIO 25 and GPIO 24"},
      {{"--clear", "red", "--spi-channel", "one"}, "--spi-channel takes a whole number from 0, got 'one'"},
      {{"--clear", "red", "--care", "maybe"}, "--care takes wait, warn, refuse, got 'maybe'"},
      {{"--serve", "--spool", "/tmp/s", "--white-on-stop", "--border=red"}, ""},
      {{"--to-service", "a.png", "--mode=fast"}, ""},
      {{"a.png", "--http", "127.0.0.1:8075"}, "--http goes with --serve"},
      {{"--token", "--fit", "cover"}, "--fit goes with a PICTURE or --serve, not with this action"},
      {{"--serve", "--http-max-body", "0"}, "--http-max-body takes a whole number from 1, got '0'"},
      {{"--serve", "--http=[::1]:8075", "--http-max-body=8"}, ""},
      {{"--token", "--state-file", "/tmp/s/spidev0.0.state"}, ""},
      {{"--serve", "--mqtt", "mqtt://broker:1883", "--name=door1"}, ""},
      {{"a.png", "--mqtt", "mqtt://broker"}, "--mqtt goes with --serve"},
      {{"--serve", "--config", "f.toml", "--name", "door1"}, "--name goes into the configuration file with --config"},
  };
  for (const OptionsCase& c : cases) {
    // The last argument labels a failure, so each row needs at least one: back() on an empty
    // vector is undefined. Rows can share a label, as the two ending in "cover" do.
    SCOPED_TRACE(c.args.back());
    const epd75::show::ParseResult parsed = epd75::show::parse_options(c.args);
    EXPECT_EQ(parsed.error, c.error);
    // Options and error exclude each other. A parser that reported the right error but still
    // handed out options would pass the line above and fail here.
    EXPECT_EQ(parsed.options.has_value(), c.error.empty());
  }
}

TEST(ShowOptions, HelpAndAWindowComeBackAsOptions) {
  // --help wins wherever it stands, whatever else is there.
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"--help"}, {"--sleep", "--help"}, {"--bogus", "-h"}}) {
    // The last of the three holds an unknown option, so help has to be found before a bad argument
    // ends the parse.
    const epd75::show::ParseResult parsed = epd75::show::parse_options(help);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->action, epd75::show::Action::help);
  }
  // The window comes back as typed. 203 is no multiple of 8, and the parser neither refuses nor
  // widens it: that happens later, when the picture is shown.
  const std::vector<std::string> window = {"a.png", "--window", "203,100,50,50"};
  const epd75::show::ParseResult parsed = epd75::show::parse_options(window);
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->picture, "a.png");
  EXPECT_EQ(parsed.options->window, (epd75::Window{203, 100, 50, 50}));
  const std::vector<std::string> red = {"a.webp", "--red", "more"};
  // The options are checked here because the next line dereferences them, from a second parse of
  // the same arguments.
  ASSERT_TRUE(epd75::show::parse_options(red).options);
  EXPECT_EQ(epd75::show::parse_options(red).options->import.red, epd75::Red::more);
  // Both syntaxes are mixed on purpose, and the three pins differ, since equal lines are refused
  // as an error.
  const std::vector<std::string> second = {
      "--clear=black", "--spi-channel", "1",          "--reset-pin=5", "--dc-pin", "6", "--busy-pin", "13",
      "--state-file",  "none",          "--care=warn"};
  const epd75::show::ParseResult panel = epd75::show::parse_options(second);
  ASSERT_TRUE(panel.options) << panel.error;
  EXPECT_EQ(panel.options->action, epd75::show::Action::clear);
  EXPECT_EQ(panel.options->clear, epd75::Color::black);
  // 1, 5, 6 and 13 come from the arguments above. The leading 0 and the SPI speed are not given
  // there, so they check that the defaults survive when other parts of the wiring are set.
  EXPECT_EQ(panel.options->panel.wiring, (epd75::driver::Wiring{0, 1, EPD_SPI_SPEED_HZ, 5, 6, 13}));
  // "none" is a keyword here, not a file name: it comes back as an empty path.
  EXPECT_EQ(panel.options->panel.care.state_file, std::filesystem::path());
  EXPECT_EQ(panel.options->panel.care.interval_rule, epd75::IntervalRule::warn);
}

}  // namespace

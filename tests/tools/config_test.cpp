// epd-show's configuration file: the example as it stands, each kind of
// mistake named by its line and key, and a reload that fails keeping the
// configuration it had.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <string>

#include "epd75/care.h"

#include "tests/support/process.h"
#include "tools/epd-show/config.h"

namespace {

using epd75::show::Config;
using epd75::show::ConfigResult;
using epd75::show::parse_config;

// The settings that the other tests read from small texts are checked here in a whole file loaded
// from disk. Relative paths in that file count from its own folder, so the expected ones are built
// from the absolute examples folder.
TEST(ConfigTest, TheExampleReadsAsItSays) {
  const std::filesystem::path file = std::filesystem::path(EPD_EXAMPLES_DIR) / "epd-show.toml";
  const ConfigResult result = epd75::show::load_config(file);
  // An assertion rather than an expectation, since the next line dereferences the configuration,
  // which is not there when loading failed. The loader's error is printed in that case.
  ASSERT_TRUE(result.config) << result.error;
  const Config& c = *result.config;
  const std::filesystem::path folder = std::filesystem::absolute(EPD_EXAMPLES_DIR);
  ASSERT_EQ(c.playlist.size(), 2u);
  EXPECT_EQ(c.playlist[0].timing.name, "photos");
  EXPECT_EQ(c.playlist[0].folder, folder / "photos");
  EXPECT_TRUE(c.playlist[0].shuffle);
  // The file gives minutes and the configuration holds seconds: 60 minutes become 3600.
  EXPECT_EQ(c.playlist[0].timing.every_s, 3600);
  EXPECT_EQ(c.playlist[1].program, (std::vector<std::string>{(folder / "dashboard").string(), "--city", "Berlin"}));
  ASSERT_TRUE(c.playlist[1].timing.when);
  // Bit 0 is Sunday and bit 6 Saturday. 0b0111110 sets bits 1 to 5 and leaves both weekend days
  // clear.
  EXPECT_EQ(c.playlist[1].timing.when->days.to_ulong(), 0b0111110u);  // Monday to Friday
  // Times of day are minutes since midnight, so 07:00 is 420 and 09:00 is 540.
  EXPECT_EQ(c.playlist[1].timing.when->from, 7 * 60);
  EXPECT_EQ(c.playlist[1].timing.when->to, 9 * 60);
  ASSERT_EQ(c.quiet.size(), 1u);
  // The start, 1320, is greater than the end, 420: the quiet hours run past midnight, and the
  // reader keeps both numbers as written instead of swapping or refusing them.
  EXPECT_EQ(c.quiet[0].from, 22 * 60);
  EXPECT_EQ(c.quiet[0].to, 7 * 60);
  EXPECT_EQ(c.service.import.fit, epd75::Fit::cover);
  EXPECT_TRUE(c.service.white_on_stop);
  EXPECT_EQ(c.service.spool, folder / "spool");
  EXPECT_EQ(c.service.http, "127.0.0.1:8075");
  // rules() gives seconds whatever unit the setting has: 180 is 3 minutes, and the refresh period
  // is a day, 86400.
  EXPECT_EQ(c.rules().min_interval_s, 180);
  EXPECT_EQ(c.rules().refresh_every_s, 24 * 3600);
}

// The system unit starts the service on the file the package installs: as
// installed, it must run the service as the unit's command line used to.
TEST(ConfigTest, TheSystemServicesFileKeepsTheUnitsCommandLine) {
  const ConfigResult result = epd75::show::load_config(std::filesystem::path(EPD_SYSTEMD_DIR) / "epd-show.toml");
  ASSERT_TRUE(result.config) << result.error;
  const Config& c = *result.config;
  // These options are the standard the file is held to. A deliberate change to the installed
  // file's service settings needs the same change here.
  const std::vector<std::string> args{
      "--serve",         "--spool", "/var/spool/epd75", "--socket", "/run/epd75/epd-show.sock",
      "--white-on-stop", "--http",  "127.0.0.1:8075"};
  const epd75::show::ParseResult parsed = epd75::show::parse_options(args);
  ASSERT_TRUE(parsed.options) << parsed.error;
  const epd75::show::Options& o = *parsed.options;
  // Both sides are compared field by field, including settings that args does not name, such as
  // border, wiring and dither. For those parse_options supplies its defaults, so a default changed
  // for the command line but not for the file shows up here.
  EXPECT_EQ(c.service.spool, o.spool);
  EXPECT_EQ(c.service.socket, o.socket);
  EXPECT_EQ(c.service.white_on_stop, o.white_on_stop);
  EXPECT_EQ(c.service.http, o.http);
  EXPECT_EQ(c.service.http_max_body_mib, o.http_max_body_mib);
  EXPECT_EQ(c.service.refresh_every_hours, o.refresh_every_hours);
  EXPECT_EQ(c.service.mode, o.mode);
  EXPECT_EQ(c.service.import.fit, o.import.fit);
  EXPECT_EQ(c.service.import.dither, o.import.dither);
  EXPECT_EQ(c.service.panel.care.min_interval_s, o.panel.care.min_interval_s);
  EXPECT_EQ(c.service.panel.care.state_file, o.panel.care.state_file);
  EXPECT_EQ(c.service.panel.border, o.panel.border);
  EXPECT_EQ(c.service.panel.wiring, o.panel.wiring);
  // The command line above has no playlist or quiet hours, so the installed file must not bring
  // its own: either would change when the panel is updated.
  EXPECT_TRUE(c.playlist.empty());
  EXPECT_TRUE(c.quiet.empty());
}

TEST(ConfigTest, AMistakeNamesItsLineAndKey) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[panel]\nborder = \"pink\"\n", "t.toml:2: panel.border: takes white, black, red, floating, got 'pink'"},
      {"[panel]\n\nspi_hz = \"fast\"\n", "t.toml:3: panel.spi_hz: takes a whole number"},
      {"[panel]\ncolour = 1\n",
       "t.toml:2: panel.colour: unknown key (panel has spi_device, spi_channel, reset_pin, dc_pin, busy_pin, "
       "spi_hz, border, mode)"},
      {"[care]\nmin_interval = -1\n", "t.toml:2: care.min_interval: takes a number from 0, got '-1'"},
      {"[care]\nwhite_on_stop = \"yes\"\n", "t.toml:2: care.white_on_stop: takes true or false"},
      {"[colours]\nred = 1\n",
       "t.toml:1: colours: not a setting of epd-show (panel, picture, care, service, http, mqtt, quiet, playlist, "
       "button)"},
      {"[button]\nnext_pin = 54\n", "t.toml:2: button.next_pin: takes a GPIO line from 0 to 53"},
      {"[button]\nnext_pin = 5\nprevious_pin = 5\n", "t.toml:3: button.previous_pin: is next_pin's line"},
      {"[panel]\nbusy_pin = 6\n[button]\nprevious_pin = 6\n",
       "t.toml:4: button.previous_pin: line 6 is one of the panel's (reset 17, data/command 25, busy 6)"},
      {"[button]\ndebounce_ms = 20\n", "t.toml:1: button: needs next_pin, previous_pin or both"},
      {"[button]\nnext_pin = 5\ndebounce_ms = 2000\n",
       "t.toml:3: button.debounce_ms: takes milliseconds from 0 to 1000"},
      {"panel = 3\n", "t.toml:1: panel: is a section: [panel]"},
      {"[http]\nlisten = 8075\n", "t.toml:2: http.listen: takes a string in quotes"},
      {"[http]\nlisten = \"\"\n", "t.toml:2: http.listen: takes ADDRESS:PORT, e.g. 127.0.0.1:8075"},
      {"[panel\n", "t.toml:1: "},  // the TOML library's own words follow
      {"[panel]\n\"bor\\nder\" = 1\n", "t.toml:2: panel.bor\\x0Ader: unknown key"},
      {"[[playlist]]\nname = \"a\"\nfolder = \"p\"\nevery = 5\norder = \"by\\u001b[31mname\"\n",
       "t.toml:5: playlist[1].order: takes name or shuffle, got 'by\\x1B[31mname'"},
      {"[[quiet]]\nfrom = \"25:00\"\nto = \"07:00\"\n",
       "t.toml:2: quiet[1].from: takes a time of day HH:MM, got '25:00'"},
      {"[[quiet]]\nfrom = \"22:00\"\nto = \"07:00\"\ndays = [\"mon\", \"funday\"]\n",
       "t.toml:4: quiet[1].days: takes days sun, mon, tue, wed, thu, fri, sat (or ranges such as mon-fri), got "
       "'funday'"},
      {"[[quiet]]\nfrom = \"22:00\"\n", "t.toml:1: quiet[1]: quiet hours need from and to"},
      {"[[playlist]]\nname = \"a\"\nfolder = \"p\"\nevery = 0\n",
       "t.toml:4: playlist[1].every: takes a number of minutes above 0"},
      {"[[playlist]]\nname = \"a\"\nfolder = \"p\"\n",
       "t.toml:1: playlist[1]: a playlist item comes every so many minutes or at times of day (one of them)"},
      {"[[playlist]]\nname = \"a\"\nfolder = \"p\"\nprogram = \"q\"\nevery = 5\n",
       "t.toml:1: playlist[1]: a playlist item shows a folder, a program or a page (one of them)"},
      {"[[playlist]]\nname = \"a\"\npage = \"ftp://x/\"\nevery = 5\n",
       "t.toml:3: playlist[1].page: takes an http or https URL, or the path of a page"},
      {"[[playlist]]\nname = \"a\"\nfolder = \"p\"\nbrowser = \"/usr/bin/chromium\"\nevery = 5\n",
       "t.toml:4: playlist[1].browser: goes with a page"},
      {"[[playlist]]\nname = \"a\"\nfolder = \"p\"\nevery = 5\n[[playlist]]\nname = \"b\"\nprogram = \"q\"\n"
       "at = [\"04:00\", \"4pm\"]\n",
       "t.toml:8: playlist[2].at: takes a time of day HH:MM, got '4pm'"},
      {"[[playlist]]\nname = \"a\"\nfolder = \"p\"\nevery = 5\ntimeout = 3\n",
       "t.toml:5: playlist[1].timeout: goes with a program or a page"},
      {"[[playlist]]\nname = \"a\"\nfolder = \"p\"\nevery = 5\n[[playlist]]\nname = \"a\"\nfolder = \"q\"\nevery = 5\n",
       "t.toml: two playlist items are named 'a'"},
  };
  for (const Case& c : cases) {
    // The text is parsed from memory. The second argument only supplies the name that starts each
    // message, so no file t.toml has to exist.
    const ConfigResult result = parse_config(c.text, "t.toml");
    EXPECT_FALSE(result.config) << c.text;
    // Only the start is compared, because some messages go on with words this table does not fix,
    // such as the TOML library's. A new case should therefore spell out as much of its message as
    // matters: a shortened text passes as well.
    EXPECT_TRUE(result.error.starts_with(c.error)) << c.text << "\n got: " << result.error;
    // Each message must fit on one line. The key with a line feed in it would break this if it
    // were printed unescaped.
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
  }
}

// Four states of one file are tried in turn: good, bad, good again, and gone. Each step relies on
// what the one before left in current, so their order matters.
TEST(ConfigTest, AReloadThatFailsKeepsTheLastGoodConfiguration) {
  const test_process::TempDir dir("epd-show-config");
  const std::filesystem::path file = dir / "epd-show.toml";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the next load. Opening it also empties the file, and nothing of a longer earlier text remains.
  const auto write = [&](const std::string& text) { std::ofstream(file) << text; };
  write("[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\nevery = 60\n");
  ConfigResult loaded = epd75::show::load_config(file);
  ASSERT_TRUE(loaded.config) << loaded.error;
  // The reloads below work on this copy. They are given no path, so the configuration itself has
  // to carry the file it came from.
  Config current = *loaded.config;

  write("[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\nevery = \"often\"\n");
  // A failed reload returns the message and leaves current alone: every stays at 3600 seconds,
  // from the 60 minutes read first.
  EXPECT_EQ(epd75::show::reload_config(current), file.string() + ":4: playlist[1].every: takes a number");
  ASSERT_EQ(current.playlist.size(), 1u);
  EXPECT_EQ(current.playlist[0].timing.every_s, 3600);

  write("[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\nevery = 30\n");
  // An empty string means success, and only then is the configuration replaced: 30 minutes give
  // 1800 seconds.
  EXPECT_EQ(epd75::show::reload_config(current), "");
  EXPECT_EQ(current.playlist[0].timing.every_s, 1800);

  std::filesystem::remove(file);
  // A file that has vanished is treated like one with a mistake. The 1800 of the last good reload
  // stays, not the 3600 of the first load.
  EXPECT_NE(epd75::show::reload_config(current).find("cannot read the configuration"), std::string::npos);
  EXPECT_EQ(current.playlist[0].timing.every_s, 1800);
}

TEST(ConfigTest, TheCommandLineTakesTheFileWhereItBelongs) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The first four cases must parse, so their error is empty. They show that the hours after
  // --schedule may be left out, follow as the next argument or be joined with '='. The others show
  // that --config needs --serve or --schedule, and that a setting such as --spool or --border may
  // not come from both the command line and the file.
  const Case cases[] = {
      {{"--config", "f.toml", "--schedule"}, ""},
      {{"--config", "f.toml", "--schedule", "48"}, ""},
      {{"--schedule=1.5", "--config=f.toml"}, ""},
      {{"--serve", "--config", "f.toml"}, ""},
      {{"--schedule"}, "--schedule needs --config FILE: the schedule is the configuration's"},
      {{"--config", "f.toml", "--schedule", "0"}, "--schedule takes a number of hours above 0"},
      {{"--config", "f.toml", "--schedule", "soon"}, "--schedule takes a number from 0, got 'soon'"},
      {{"--config", "f.toml", "a.png"}, "--config goes with --serve or --schedule"},
      {{"--serve", "--config", "f.toml", "--spool", "s"}, "--spool goes into the configuration file with --config"},
      {{"--config", "f.toml", "--schedule", "--border", "red"},
       "--border goes into the configuration file with --config"},
  };
  for (const Case& c : cases) {
    const epd75::show::ParseResult parsed = epd75::show::parse_options(c.args);
    // Unlike the file's mistakes above, the whole message is compared, so extra words at the end
    // fail too. The last argument is printed to tell the cases apart.
    EXPECT_EQ(parsed.error, c.error) << c.args.back();
  }
  // An empty error would not show that 48 was taken as the hours of --schedule; the parsed value
  // does.
  EXPECT_EQ(
      epd75::show::parse_options(std::vector<std::string>{"--config", "f", "--schedule", "48"}).options->schedule_hours,
      48);
}

// --schedule as a user runs it: one line a refresh, from the panel's last
// refresh as its state file has it; a mistake in the file is status 2.
TEST(ConfigTest, ScheduleIsPrintedFromTheFileAndThePanelsState) {
  const test_process::TempDir dir("epd-show-schedule");
  const std::filesystem::path file = dir / "epd-show.toml";
  const std::filesystem::path state = dir / "panel.state";
  epd75::CareState last;
  // Ten seconds ago is well within the 3 minutes that must lie between updates, so the first
  // planned one has to wait about 170 seconds more.
  last.last_refresh_unix = static_cast<double>(std::time(nullptr) - 10);
  ASSERT_EQ(epd75::write_care_state(state, last), "");
  // The state file is named without a folder and was written beside the configuration, so it is
  // found by resolving the name against the configuration's folder.
  std::ofstream(file) << "[care]\nstate_file = \"panel.state\"\n"
                         "[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\nevery = 60\n";
  test_process::Options options;
  // A fixed time zone makes the printed abbreviation predictable: CET in winter, CEST in summer.
  options.env = {{"TZ", "Europe/Berlin"}};
  // Five hours hold five updates: the first comes about 3 minutes from now and the others at
  // hourly steps, the last about 4 h 3 min from now. A sixth would fall just after the end.
  test_process::Result r = test_process::run({EPD_SHOW_SIM, "--config", file.string(), "--schedule", "5"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  // Splits the output at line feeds. Text after the last one is dropped, so a final line that is
  // not ended would make the count below too small.
  for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 5u) << r.out;
  // CES?T matches both CET and CEST. The open end leaves room for the note on a delayed update,
  // which is checked separately below.
  const std::regex line(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d CES?T  playlist photos  every 60 min.*)");
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // Only the first update is held back by the minimum interval, so only its line gives that
  // reason. The second follows an hour later and must end without it.
  EXPECT_TRUE(lines[0].ends_with("every 60 min, 3 min after the last update")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("every 60 min")) << lines[1];

  std::ofstream(file) << "[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\n\nevery = 0\n";
  r = test_process::run({EPD_SHOW_SIM, "--config", file.string(), "--schedule"}, options);
  EXPECT_EQ(r.status, 2);
  // Nothing may reach standard output when the file has a mistake, so a reader of the schedule
  // never takes an error for a line of it.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "epd-show: " + file.string() + ":5: playlist[1].every: takes a number of minutes above 0\n");
}

}  // namespace

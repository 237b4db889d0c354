// Settings read from the environment: defaults and accepted forms. (Malformed
// ones end the process: board_run_test.cpp.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/settings.h"

namespace {

// Checks how settings are parsed from EPD_SIM_ environment variables. A test sets variables with
// setenv, calls settings_from_environment and compares either the parsed value or the exact error
// text. The process environment is shared by the whole test program, so the fixture clears the
// nine listed variables before and after each test; otherwise a value from the shell or an earlier
// test would leak in. On success the result holds a value; on failure value is empty and error
// starts with the variable's name. Loops overwrite the same variable on each pass.
class BoardSettings : public testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // A setting read from a further variable needs its name added here, or its value would outlive
  // the test that set it. Unsetting a name that isn't set is no error, so this can run at any
  // time.
  static void clear() {
    for (const char* name : {"EPD_SIM_OUT", "EPD_SIM_FAULT", "EPD_SIM_REALTIME", "EPD_SIM_IDLE_EXIT", "EPD_SIM_PANELS",
                             "EPD_SIM_WALL_STEPS", "EPD_SIM_TRACE_LIMIT", "EPD_SIM_FRAMES_LIMIT", "EPD_SIM_PRESSES"})
      unsetenv(name);
  }
};

TEST_F(BoardSettings, DefaultsWithTheVirtualClock) {
  const auto parsed = epd75::sim::settings_from_environment();
  ASSERT_TRUE(parsed.value) << parsed.error;
  EXPECT_EQ(parsed.value->out_dir, "epd-sim-out");
  EXPECT_FALSE(parsed.value->faults.any());
  EXPECT_FALSE(parsed.value->realtime);
  // This default belongs to the virtual clock; AcceptedValues expects 0 once real time is on and
  // no idle time is given.
  EXPECT_EQ(parsed.value->idle_exit, 600.0);
  EXPECT_TRUE(parsed.value->from_environment);
  // The fields are device, channel, reset, data/command and busy line, so the default board has
  // two panels, on spidev0.0 and spidev0.1, which share no line.
  EXPECT_EQ(parsed.value->panels, (std::vector<epd75::sim::Wiring>{{0, 0, 17, 25, 24}, {0, 1, 27, 22, 23}}));
  EXPECT_EQ(parsed.value->trace_limit, 256u << 20);
  EXPECT_EQ(parsed.value->frames_limit, 10'000u);
}

TEST_F(BoardSettings, TheFramesLimitIsACount) {
  setenv("EPD_SIM_FRAMES_LIMIT", " 250 ", 1);
  auto parsed = epd75::sim::settings_from_environment();
  ASSERT_TRUE(parsed.value) << parsed.error;
  EXPECT_EQ(parsed.value->frames_limit, 250u);
  // A unit is refused here, though the trace limit takes one: this setting counts frames, not
  // bytes.
  for (const char* bad : {"2.5", "-1", "1K", "x"}) {
    setenv("EPD_SIM_FRAMES_LIMIT", bad, 1);
    parsed = epd75::sim::settings_from_environment();
    EXPECT_FALSE(parsed.value) << bad;
    EXPECT_EQ(parsed.error, std::string("EPD_SIM_FRAMES_LIMIT: not a count: \"") + bad + "\"");
  }
  // All digits, so the form is right, but the number is above 2^64 - 1 (about 1.8e19) and must be
  // reported as out of range instead of wrapping to some small limit.
  setenv("EPD_SIM_FRAMES_LIMIT", "99999999999999999999", 1);
  EXPECT_EQ(epd75::sim::settings_from_environment().error,
            "EPD_SIM_FRAMES_LIMIT: count out of range: \"99999999999999999999\"");
}

TEST_F(BoardSettings, TheTraceLimitIsBytesWithAnOptionalUnit) {
  struct Case {
    const char* text;
    std::uint64_t bytes;  // 0 with an error: refused
    const char* error;
  };
  // Units are powers of 1024, so 5K is 5 * 1024 = 5120. The digits of 9999999999G fit in 64 bits,
  // but times 2^30 they give about 1.07e19 and are refused, so the accepted range ends below what
  // a uint64_t could hold.
  const Case cases[] = {
      {"1000", 1000, ""},
      {" 64M ", 64u << 20, ""},
      {"2G", 2ull << 30, ""},
      {"0", 0, ""},  // no limit
      {"5K", 5120, ""},
      {"1.5M", 0, "not a size in bytes (digits, then K, M or G): \"1.5M\""},
      {"-1", 0, "not a size in bytes (digits, then K, M or G): \"-1\""},
      {"10MB", 0, "not a size in bytes (digits, then K, M or G): \"10MB\""},
      {"9999999999G", 0, "size out of range: \"9999999999G\""},
  };
  for (const Case& c : cases) {
    setenv("EPD_SIM_TRACE_LIMIT", c.text, 1);
    const auto parsed = epd75::sim::settings_from_environment();
    // The empty error text marks an accepted row. Testing bytes for 0 would not do, because "0" is
    // a valid setting whose result is 0.
    if (*c.error == '\0') {
      ASSERT_TRUE(parsed.value) << c.text << ": " << parsed.error;
      EXPECT_EQ(parsed.value->trace_limit, c.bytes) << c.text;
    } else {
      EXPECT_FALSE(parsed.value) << c.text;
      EXPECT_EQ(parsed.error, std::string("EPD_SIM_TRACE_LIMIT: ") + c.error);
    }
  }
}

TEST_F(BoardSettings, AcceptedValues) {
  struct Case {
    const char* out;
    const char* faults;
    const char* realtime;
    const char* idle;
    std::string want_faults;
    bool want_realtime;
    double want_idle;
  };
  // An empty string acts like an unset variable: idle falls back to 600, or to 0 in real time,
  // while an explicit 30 holds in real time too. Fault names come back in a fixed order with
  // blanks and empty items dropped, whatever order they were given in.
  const Case cases[] = {
      {"x", "", "", "", "none", false, 600},
      {"x", "busy-stuck", "0", "2.5", "busy-stuck", false, 2.5},
      {"x", "no-panel, no-gpiochip,,", "1", "", "no-gpiochip,no-panel", true, 0},  // real time: idle end off
      {"x", "no-spi", "1", "30", "no-spi", true, 30},
      {"x", "", "", "0", "none", false, 0},
  };
  for (const Case& c : cases) {
    clear();
    setenv("EPD_SIM_OUT", c.out, 1);
    setenv("EPD_SIM_FAULT", c.faults, 1);
    setenv("EPD_SIM_REALTIME", c.realtime, 1);
    setenv("EPD_SIM_IDLE_EXIT", c.idle, 1);
    const auto parsed = epd75::sim::settings_from_environment();
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_EQ(parsed.value->faults.names(), c.want_faults) << c.faults;
    EXPECT_EQ(parsed.value->realtime, c.want_realtime) << c.realtime;
    EXPECT_EQ(parsed.value->idle_exit, c.want_idle) << c.idle;
  }
}

TEST_F(BoardSettings, PanelsAreWiringsSeparatedByBlanks) {
  struct Case {
    const char* text;
    std::vector<epd75::sim::Wiring> panels;
  };
  const Case cases[] = {
      {"0.0:17,25,24", {{0, 0, 17, 25, 24}}},
      {"  0.0:17,25,24 \t 0.1:27,22,23 ", {{0, 0, 17, 25, 24}, {0, 1, 27, 22, 23}}},
      {"1.2:5,6,7 0.0:0,53,24", {{1, 2, 5, 6, 7}, {0, 0, 0, 53, 24}}},
  };
  for (const Case& c : cases) {
    setenv("EPD_SIM_PANELS", c.text, 1);
    const auto parsed = epd75::sim::settings_from_environment();
    ASSERT_TRUE(parsed.value) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.value->panels, c.panels) << c.text;
  }
}

TEST_F(BoardSettings, MalformedPanelsAreNamedWithTheVariable) {
  // The common tail of the message for an entry that doesn't match the pattern; the offending
  // entry is quoted in front of it.
  const std::string form =
      " is not <device>.<channel>:<reset>,<data/command>,<busy> (as in \"0.0:17,25,24 0.1:27,22,23\")";
  struct Case {
    const char* text;
    std::string error;
  };
  // The value is split at blanks before an entry is parsed, so "0.0:17, 25,24" is reported as the
  // piece "0.0:17,". The first nine rows break the form; the last four are well formed but clash
  // with another panel, use one line twice or name a line past 53. Blanks alone are an error, not
  // a request for the default panels.
  const Case cases[] = {
      {"0.0:17,25", "\"0.0:17,25\"" + form},
      {"0.0:17,25,24,1", "\"0.0:17,25,24,1\"" + form},
      {"0.0:17, 25,24", "\"0.0:17,\"" + form},
      {"0:17,25,24", "\"0:17,25,24\"" + form},
      {"0.0:-1,25,24", "\"0.0:-1,25,24\"" + form},
      {"0.0:+17,25,24", "\"0.0:+17,25,24\"" + form},
      {"0.0:17,25,24x", "\"0.0:17,25,24x\"" + form},
      {"0.0;17,25,24", "\"0.0;17,25,24\"" + form},
      {"0.0:17,25,24 0.1:27,,23", "\"0.1:27,,23\"" + form},
      {"   ", "no panel in \"   \""},
      {"0.0:17,25,24 0.0:27,22,23", "spidev0.0 has two panels"},
      {"0.0:17,25,24 0.1:17,22,23", "spidev0.1: reset line 17 is already the reset line of the panel on spidev0.0"},
      {"0.1:27,22,22", "spidev0.1: data/command and busy are both line 22"},
      {"0.0:17,25,99", "spidev0.0: busy line 99 is not a line of the GPIO chip (0-53)"},
  };
  for (const Case& c : cases) {
    setenv("EPD_SIM_PANELS", c.text, 1);
    const auto parsed = epd75::sim::settings_from_environment();
    EXPECT_FALSE(parsed.value) << c.text;
    EXPECT_EQ(parsed.error, "EPD_SIM_PANELS: " + c.error);
  }
}

TEST_F(BoardSettings, WallStepsAreTimesAndStepsSeparatedByBlanks) {
  using Steps = std::vector<epd75::sim::WallStep>;
  struct Case {
    const char* text;
    Steps steps;
  };
  // Steps are sorted by their time, so 0:-86400 comes before 40:1e9 although written after it. 1e9
  // is the largest step allowed and is itself accepted.
  const Case cases[] = {
      {"20:-5 40:+120", {{20, -5}, {40, 120}}},
      {" 40:1e9\t0:-86400 ", {{0, -86400}, {40, 1e9}}},  // in the order of the board's clock
      {"2.5:0.25", {{2.5, 0.25}}},
  };
  for (const Case& c : cases) {
    setenv("EPD_SIM_WALL_STEPS", c.text, 1);
    const auto parsed = epd75::sim::settings_from_environment();
    ASSERT_TRUE(parsed.value) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.value->wall_steps, c.steps) << c.text;
  }
  // "nan" needs its own care: strtod takes it as a number, and its comparisons with a bound are
  // false. "-1:5" names a time before the clock starts at 0.
  for (const char* bad : {"20", "20:", ":5", "-1:5", "20:5x", "20:nan", "20:1e10", "20;5"}) {
    setenv("EPD_SIM_WALL_STEPS", bad, 1);
    const auto parsed = epd75::sim::settings_from_environment();
    EXPECT_FALSE(parsed.value) << bad;
    EXPECT_EQ(parsed.error,
              "EPD_SIM_WALL_STEPS: \"" + std::string(bad) +
                  "\" is not <at>:<by> in seconds, a time of the board's clock and a step of at most 1e+09 "
                  "s either way (as in \"20:-5 40:+120\")");
  }
}

TEST_F(BoardSettings, PressesAreLinesTimesAndHeldSpans) {
  using Presses = std::vector<epd75::sim::Press>;
  struct Case {
    const char* text;
    Presses presses;
  };
  const Case cases[] = {
      {"5@600 6@900+0.01", {{5, 600, 0.2}, {6, 900, 0.01}}},
      {" 6@30\t5@2.5+3 ", {{5, 2.5, 3}, {6, 30, 0.2}}},  // in the order of the board's clock
  };
  for (const Case& c : cases) {
    setenv("EPD_SIM_PRESSES", c.text, 1);
    const auto parsed = epd75::sim::settings_from_environment();
    ASSERT_TRUE(parsed.value) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.value->presses, c.presses) << c.text;
  }
  for (const char* bad : {"5", "@5", "5@", "54@1", "x@1", "5@-1", "5@1+0", "5@1+", "5@1+x", "1234@1"}) {
    setenv("EPD_SIM_PRESSES", bad, 1);
    const auto parsed = epd75::sim::settings_from_environment();
    EXPECT_FALSE(parsed.value) << bad;
    EXPECT_EQ(parsed.error, "EPD_SIM_PRESSES: \"" + std::string(bad) +
                                "\" is not <line>@<at>[+<held>], a line of the chip below 54 and seconds of the "
                                "board's clock (as in \"5@600 6@900+0.01\")");
  }
}

}  // namespace

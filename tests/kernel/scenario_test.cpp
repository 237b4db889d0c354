// The emulated Pi under each EPD_SIM_KERNEL scenario, as a program finds it
// (tests/kernel/probe.cpp), and the settings the emulator refuses.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"

namespace {

// Runs the probe as a child process, since the scenario reaches the emulator through the
// environment. The simulator settings are unset first, so that values left in the caller's shell
// can't alter the findings.
test_process::Result probe(const std::string& scenario) {
  test_process::Options options;
  options.unset = test_process::sim_settings();
  options.unset.emplace_back("EPD_SIM_KERNEL_DIR");  // a Pi of its own
  options.env = {{"EPD_SIM_KERNEL", scenario}};
  return test_process::run({EPD_KERNEL_PROBE}, options);
}

constexpr const char* kPi4Chips =
    "gpiochip0: pinctrl-bcm2711, 58 lines\n"
    "line 24: free\n"
    "request 17 24 25: granted\n"
    "gpiochip1: raspberrypi-exp-gpio, 8 lines\n"
    "other gpiochips: ENOENT\n";
// The limit is inclusive: with a buffer size of 4096, a transfer of 4096 bytes passes and one of
// 4097 fails.
constexpr const char* kDefaultSpi =
    "/dev/spidev0.0: opens; 1024=ok 1025=ok 4096=ok 4097=EMSGSIZE 65536=EMSGSIZE\n"
    "/dev/spidev0.1: opens; 1024=ok 1025=ok 4096=ok 4097=EMSGSIZE 65536=EMSGSIZE\n"
    "bufsiz: 4096\n";
constexpr const char* kPi4 = "model: Raspberry Pi 4 Model B Rev 1.5\n";
constexpr const char* kPi5 = "model: Raspberry Pi 5 Model B Rev 1.0\n";
// Starts at the colon because the chip's number depends on the scenario: "gpiochip4" + kRp1 gives
// "gpiochip4: pinctrl-rp1, 54 lines".
constexpr const char* kRp1 =
    ": pinctrl-rp1, 54 lines\n"
    "line 24: free\n"
    "request 17 24 25: granted\n";

// `name` is the value given to EPD_SIM_KERNEL, and `found` is the probe's whole standard output,
// compared exactly.
struct Scenario {
  const char* name;
  std::string found;
};

class Scenarios : public testing::TestWithParam<Scenario> {};

TEST_P(Scenarios, AProgramFindsThePiTheScenarioDescribes) {
  const test_process::Result run = probe(GetParam().name);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, GetParam().found);
}

// Each expected text is joined in the order the probe prints: chips by number, the other chips'
// errors, the two spidev devices, bufsiz, then the model. Under no-access, EACCES precedes ENOENT
// because errors are listed as first met from chip 0 upward. With line-held=24 the whole request
// for 17, 24 and 25 fails, though only one of them is held. The entry with stray spaces and a
// trailing comma checks that the setting is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Kernel, Scenarios,
    testing::Values(
        Scenario{"", std::string(kPi4Chips) + kDefaultSpi + kPi4},
        Scenario{"pi5-gpiochip4", std::string("gpiochip0: gpio-brcmstb@107d508500, 32 lines\n"
                                              "gpiochip1: gpio-brcmstb@107d508520, 4 lines\n"
                                              "gpiochip2: gpio-brcmstb@107d517c00, 17 lines\n"
                                              "gpiochip3: gpio-brcmstb@107d517c20, 6 lines\n"
                                              "gpiochip4") +
                                      kRp1 + "other gpiochips: ENOENT\n" + kDefaultSpi + kPi5},
        Scenario{"pi5-gpiochip0", std::string("gpiochip0") + kRp1 +
                                      "gpiochip10: gpio-brcmstb@107d508500, 32 lines\n"
                                      "gpiochip11: gpio-brcmstb@107d508520, 4 lines\n"
                                      "gpiochip12: gpio-brcmstb@107d517c00, 17 lines\n"
                                      "gpiochip13: gpio-brcmstb@107d517c20, 6 lines\n"
                                      "other gpiochips: ENOENT\n" +
                                      kDefaultSpi + kPi5},
        Scenario{"no-spidev",
                 std::string(kPi4Chips) + "/dev/spidev0.0: ENOENT\n/dev/spidev0.1: ENOENT\nbufsiz: (ENOENT)\n" + kPi4},
        Scenario{"no-access", std::string("other gpiochips: EACCES ENOENT\n"
                                          "/dev/spidev0.0: EACCES\n/dev/spidev0.1: EACCES\nbufsiz: 4096\n") +
                                  kPi4},
        Scenario{"line-held=24", std::string("gpiochip0: pinctrl-bcm2711, 58 lines\n"
                                             "line 24: lg\n"
                                             "request 17 24 25: EBUSY\n"
                                             "gpiochip1: raspberrypi-exp-gpio, 8 lines\n"
                                             "other gpiochips: ENOENT\n") +
                                     kDefaultSpi + kPi4},
        Scenario{" spi-bufsiz=1024 ,", std::string(kPi4Chips) +
                                           "/dev/spidev0.0: opens; 1024=ok 1025=EMSGSIZE 4096=EMSGSIZE "
                                           "4097=EMSGSIZE 65536=EMSGSIZE\n"
                                           "/dev/spidev0.1: opens; 1024=ok 1025=EMSGSIZE 4096=EMSGSIZE "
                                           "4097=EMSGSIZE 65536=EMSGSIZE\n"
                                           "bufsiz: 1024\n" +
                                           kPi4},
        Scenario{"spi-bufsiz=65536,pi5-gpiochip4",
                 std::string("gpiochip0: gpio-brcmstb@107d508500, 32 lines\n"
                             "gpiochip1: gpio-brcmstb@107d508520, 4 lines\n"
                             "gpiochip2: gpio-brcmstb@107d517c00, 17 lines\n"
                             "gpiochip3: gpio-brcmstb@107d517c20, 6 lines\n"
                             "gpiochip4") +
                     kRp1 +
                     "other gpiochips: ENOENT\n"
                     "/dev/spidev0.0: opens; 1024=ok 1025=ok 4096=ok 4097=ok 65536=ok\n"
                     "/dev/spidev0.1: opens; 1024=ok 1025=ok 4096=ok 4097=ok 65536=ok\n"
                     "bufsiz: 65536\n" +
                     kPi5}),
    [](const testing::TestParamInfo<Scenario>& info) {
      // GoogleTest takes only letters, digits and underscores in these names, and they must be
      // unique within the suite. " spi-bufsiz=1024 ," becomes "_spi_bufsiz_1024__".
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      // A name with nothing but underscores, or no characters, becomes "pi4", as GoogleTest
      // rejects an empty one. A second such scenario would clash with it.
      return name.find_first_not_of('_') == std::string::npos ? std::string("pi4") : name;
    });

// A refused setting must give exit status 2, no findings on standard output and exactly one line
// on standard error.
TEST(ScenarioSettings, AMalformedOneStopsTheProgramAtItsFirstDeviceWithOneLine) {
  struct Case {
    const char* setting;
    const char* error;
  };
  // The numeric cases sit at the edges of the ranges: 54 is one past the last header line, -1 one
  // below the first, and 0 one below the smallest buffer size. "4k" checks that digits followed by
  // a letter are refused.
  const Case cases[] = {
      {"pi3",
       "unknown scenario \"pi3\" (known: pi5-gpiochip4, pi5-gpiochip0, no-spidev, no-access, line-held=N "
       "(0-53), spi-bufsiz=N (1-4194304))"},
      {"pi5-gpiochip4,pi5-gpiochip0", "pi5-gpiochip4 and pi5-gpiochip0 exclude each other"},
      {"no-spidev,no-spidev", "\"no-spidev\" given twice"},
      {"line-held", "\"line-held\" needs a value: line-held=N"},
      {"line-held=54", "line-held: not a header line 0-53: \"54\""},
      {"line-held=-1", "line-held: not a header line 0-53: \"-1\""},
      {"spi-bufsiz=0", "spi-bufsiz: not a size 1-4194304: \"0\""},
      {"spi-bufsiz=4k", "spi-bufsiz: not a size 1-4194304: \"4k\""},
      {"no-access=1", "\"no-access\" takes no value"},
  };
  for (const Case& c : cases) {
    const test_process::Result run = probe(c.setting);
    EXPECT_EQ(run.status, 2) << c.setting;
    EXPECT_EQ(run.out, "") << c.setting;
    // `error` holds only the part after the common prefix, so a change to that prefix is made here
    // once.
    EXPECT_EQ(run.err, std::string("epd-sim: EPD_SIM_KERNEL: ") + c.error + "\n") << c.setting;
  }
}

}  // namespace

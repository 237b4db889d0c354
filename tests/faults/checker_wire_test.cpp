// The panel's protocol checker fed through the lgpio stand-in, as a driver
// would: line 25 written before each byte, bytes with lgSpiWrite, the reset
// on line 17 and waits with lguSleep and busy reads of line 24. Each
// deliberate mistake raises exactly its own violation; a correct stream none.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/support/lgpio_link.h"

namespace faults {
namespace {

using lgpio_link::kPlaneBytes;
using lgpio_link::Link;

// One faulty byte stream and what it must leave behind. Both callbacks are plain function
// pointers, so the lambdas in the table cannot capture; they reach the panel through the Link
// argument and the sim's global queries. A null effect means that only the violation is checked.
struct MistakeCase {
  const char* name;
  void (*stream)(const Link&);
  const char* violation;  // the start of the one violation's text
  bool (*effect)() = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const MistakeCase& c, std::ostream* os) { *os << c.name; }

class WireMistake : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(WireMistake, RaisesExactlyItsOwnViolation) {
  const MistakeCase& c = GetParam();
  const Link link;
  c.stream(link);
  const std::vector<epd75::sim::Violation>& found = epd75::sim::violations();
  // A stream that raises a second violation fails here too, so each one must be correct apart from
  // its single mistake. The assertion also guards found[0] below.
  ASSERT_EQ(found.size(), 1u) << (found.empty() ? std::string("none") : found[0].text + " ...");
  // rfind with position 0 can match only at the start, so this is a prefix test; a match further
  // on gives npos.
  EXPECT_EQ(found[0].text.rfind(c.violation, 0), 0u) << found[0].text;
  if (c.effect != nullptr) {
    EXPECT_TRUE(c.effect());
  }
}

// The last argument turns each name into part of a test name, so names must be unique and hold
// only letters, digits and underscores. In the deep sleep case, 0x0F is the data of command 0x00,
// not of 0x07.
INSTANTIATE_TEST_SUITE_P(
    Lgpio, WireMistake,
    ::testing::Values(
        MistakeCase{"refresh_with_power_off",
                    [](const Link& l) {
                      // Only a reset pulse, not init(), so power is still off at the refresh; both
                      // planes are filled first, leaving power as the only fault.
                      l.reset_pulse();
                      l.cmd(0x10).fill(kPlaneBytes, 0xFF).cmd(0x13).fill(kPlaneBytes, 0x00).cmd(0x12);
                      lguSleep(0.001);
                      l.wait();
                    },
                    "refresh (0x12) with power off", [] { return epd75::sim::refreshes().empty(); }},
        MistakeCase{"refresh_while_busy",
                    [](const Link& l) {
                      // No wait between the two commands, so the second lands inside the first
                      // one's refresh. The wait afterwards lets that refresh finish.
                      l.init().cmd(0x12).cmd(0x12);
                      l.wait();
                    },
                    "byte 0x12 sent while busy (refresh in progress)",
                    [] { return epd75::sim::refreshes().size() == 1; }},  // the second 0x12 was ignored
        MistakeCase{"data_with_no_command", [](const Link& l) { l.reset_pulse().data({0x12}).cmd(0x00).data({0x0F}); },
                    "data byte 0x12 with no command (none since reset)"},
        MistakeCase{"deep_sleep_without_check_byte", [](const Link& l) { l.init().cmd(0x07).cmd(0x00).data({0x0F}); },
                    "command 0x07 (deep sleep) without its data byte 0xA5", [] { return !epd75::sim::panel_asleep(); }},
        MistakeCase{"reset_pulse_of_one_microsecond",
                    [](const Link& l) {
                      // The panel is brought up first, so finding it still powered afterwards
                      // shows that the short pulse did not reset it.
                      l.init();
                      l.reset_pulse(0.000001);
                    },
                    "reset pulse of 1.000 us is shorter than 10 us", [] { return epd75::sim::panel_powered(); }},
        MistakeCase{"plane_overrun",
                    [](const Link& l) { l.init().cmd(0x10).fill(kPlaneBytes, 0x00).fill(5, 0x55).cmd(0x13); },
                    "command 0x10 (plane 1 load) overflowed by 5 bytes: 48005 sent, the plane holds 48000",
                    [] { return epd75::sim::plane(1)[kPlaneBytes - 1] == 0x00; }},
        MistakeCase{"wrong_data_length",
                    [](const Link& l) {
                      // 0x0320 and 0x01E0 are 800 and 480, a valid resolution in four bytes; the
                      // fifth byte is the mistake. Command 0x15 then ends the run of data.
                      l.init().cmd(0x61).data({0x03, 0x20, 0x01, 0xE0, 0x00}).cmd(0x15).data({0x00});
                    },
                    "command 0x61 (resolution) got 5 data bytes, takes 4"},
        MistakeCase{"bytes_while_asleep",
                    [](const Link& l) {
                      l.init().deep_sleep();
                      // One command and 99 data bytes make 100 ignored bytes, reported as a single
                      // violation rather than one for each byte.
                      l.cmd(0x10).fill(99, 0xFF);
                      l.reset_pulse();  // wakes the panel and ends the run of ignored bytes
                    },
                    "byte 0x10 and 99 more sent while asleep (the panel ignores the link until a reset pulse)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireStream, ACorrectFrameRaisesNoViolation) {
  const Link link;
  link.init();
  // Plane 1 all ones with plane 2 all zeros reads back as white below. Deep sleep comes last
  // because a sleeping panel ignores the link.
  link.cmd(0x10).fill(kPlaneBytes, 0xFF).cmd(0x13).fill(kPlaneBytes, 0x00).update().deep_sleep();
  EXPECT_TRUE(epd75::sim::violations().empty()) << epd75::sim::violations().front().text;
  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  EXPECT_EQ(epd75::sim::refreshes()[0].kind, "full");
  EXPECT_TRUE(epd75::sim::panel_asleep());
  EXPECT_EQ(epd75::sim::pixel(0, 0), epd75::sim::Colour::white);
}

}  // namespace
}  // namespace faults

// The panel emulator's busy line, faults and protocol checker.
#include <algorithm>
#include <cctype>
#include <ostream>
#include <stdexcept>

#include "tests/sim/panel_rig.h"

namespace epd75::sim::test {
namespace {

// Feeds command and data bytes to an emulated panel through Rig and checks what the panel reports
// back: violations, refreshes, the busy level and its power state. The tests carry simulated time
// themselves in rig.t, so a wait of minutes costs nothing, but the clock handed to the panel has
// to move forward. A run of bytes breaking the same rule is held open and raised as one violation,
// so tests call finish or flush_violations before they count. Two tables drive the parameterised
// tests: one stream per checker rule, and one command per busy time.
void clock_window(Rig& r) {
  // Start and end pairs, high byte first: columns 0x00F0 to 0x01DF are 240 to 479, rows 0x00B4 to
  // 0x011B are 180 to 283. That is 240 / 8 = 30 byte columns by 104 rows, 3120 bytes, the size the
  // window_overflow case counts on.
  r.send({C(0x91), C(0x90), D(0x00), D(0xF0), D(0x01), D(0xDF), D(0x00), D(0xB4), D(0x01), D(0x1B), D(0x01)});
}

// Each rule of the checker, from a stream that breaks only that rule.
struct RuleCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture; whatever a case needs has
  // to come from the Rig.
  void (*stream)(Rig&);
  const char* text;                      // the violation, or the part that names its cause
  // Left null where the violation text alone is the check; the test then skips this step.
  bool (*effect)(const Rig&) = nullptr;  // what the panel did about it
};
// A case prints as its name, in test lists and failure messages alike.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class CheckerRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(CheckerRule, RaisesItsOwnViolation) {
  const RuleCase& c = GetParam();
  Rig rig;
  c.stream(rig);
  // Closes a run of bytes that is still open; without it a case whose stream ends in the middle of
  // a run would find no violation. It takes rig.t, so a stream that moves the panel's clock has to
  // move rig.t too.
  rig.panel.finish(rig.t);
  // Exactly one: a second violation means the stream breaks another rule as well, or that one
  // fault is raised twice. It is an ASSERT because the lines below index element 0.
  ASSERT_EQ(rig.events.violations.size(), 1u) << rig.violation_list();
  EXPECT_NE(rig.events.violations[0].text.find(c.text), std::string::npos) << rig.events.violations[0].text;
  // Texts start in lower case. The cast is needed because islower is undefined for a negative
  // char.
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(rig.events.violations[0].text[0])));
  if (c.effect) {
    EXPECT_TRUE(c.effect(rig));
  }
}

// One case a line where it fits: a table to read down.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Panel, CheckerRule,
    ::testing::Values(
        RuleCase{"byte_while_refreshing",
                 [](Rig& r) {
                   r.init();
                   // The first 0x12 starts the refresh and the second arrives while it runs. A
                   // refresh is recorded when it ends, 17.1 s later, so the list is still empty
                   // when the effect is checked.
                   r.send({C(0x12), C(0x12)});
                 },
                 "byte 0x12 sent while busy (refresh in progress)",
                 [](const Rig& r) { return r.events.refreshes.empty(); }},
        RuleCase{"bytes_while_powering_on", [](Rig& r) { r.send({C(0x04), C(0x00), D(0x0F)}); },
                 "byte 0x00 and 1 more sent while busy (power on in progress)"},
        RuleCase{"bytes_while_asleep",
                 [](Rig& r) {
                   r.init();
                   r.deep_sleep();
                   // One command byte and 99 data bytes make a single run: the text names the
                   // first byte and counts the other 99.
                   r.send({C(0x10), Fill(0xFF, 99)});
                 },
                 "byte 0x10 and 99 more sent while asleep (the panel ignores the link until a reset pulse)"},
        RuleCase{"data_before_any_command",
                 [](Rig& r) {
                   // The pulse makes "none since reset" the cause; data after a command that takes
                   // none gets a different text, as in the next case.
                   r.reset_pulse();
                   r.send({D(0x12)});
                 },
                 "data byte 0x12 with no command (none since reset)"},
        RuleCase{"data_after_a_command_without_data", [](Rig& r) { r.send({C(0x91), D(0x01), D(0x02)}); },
                 "data byte 0x01 and 1 more with no command (command 0x91 partial in takes no data)"},
        RuleCase{"unknown_command", [](Rig& r) { r.send({C(0x14), D(0x00)}); }, "unknown command 0x14"},
        RuleCase{"read_command", [](Rig& r) { r.send({C(0x71), D(0x00)}); },
                 "command 0x71 (status) is a read command; this write-only link can't return its data"},
        RuleCase{"too_many_data_bytes", [](Rig& r) { r.send({C(0x00), D(0x0F), D(0x0F)}); },
                 "command 0x00 (panel setting) got 2 data bytes, takes 1"},
        RuleCase{"data_interval_three_bytes", [](Rig& r) { r.send({C(0x50), D(0x11), D(0x07), D(0x00)}); },
                 "command 0x50 (VCOM and data interval) got 3 data bytes, takes 2"},
        RuleCase{"plane_overflow",
                 [](Rig& r) {
                   r.init();  // 800 x 480
                   // 48000 bytes fill 100 bytes x 480 rows and 5 go over. The extra bytes are
                   // 0x55, unlike the 0x00 before them, so the effect would notice one written
                   // over the plane's last byte.
                   r.send({C(0x10), Fill(0x00, kPlaneBytes), Fill(0x55, 5), C(0x13)});
                 },
                 "command 0x10 (plane 1 load) overflowed by 5 bytes: 48005 sent, the plane holds 48000",
                 [](const Rig& r) { return r.panel.plane(1)[kPlaneBytes - 1] == 0x00; }},
        RuleCase{"window_overflow",
                 [](Rig& r) {
                   r.init_part();
                   clock_window(r);
                   // One byte more than the 3120 the window holds.
                   r.send({C(0x13), Fill(0x00, 3121)});
                 },
                 "command 0x13 (plane 2 load) overflowed by 1 byte: 3121 sent, the window holds 3120 (30 byte "
                 "columns x 104 rows)",
                 [](const Rig& r) {
                   // the byte after the window's last one keeps what it held
                   Recorder events;
                   // An untouched panel supplies the expected value, so the test doesn't depend on
                   // what a plane holds at the start.
                   const Panel fresh(events);
                   // Row 284 is the first below the window, 100 bytes make a row, and byte 30 is
                   // column 240, the window's left edge. A 105th window row would start here.
                   constexpr std::size_t after = 284 * 100 + 30;
                   return r.panel.plane(2)[after] == fresh.plane(2)[after];
                 }},
        RuleCase{"window_beyond_the_panel",
                 [](Rig& r) {
                   // The end column 0x0320 is 800, one past the last column, 799. No resolution is
                   // sent, so the active area is 800 x 600 and rows up to 479 are within it.
                   r.send({C(0x90), D(0x00), D(0x00), D(0x03), D(0x20), D(0x00), D(0x00), D(0x01), D(0xDF), D(0x01)});
                 },
                 "partial window (0x90) columns 0..800, rows 0..479 reaches beyond the 800 x 600 active area"},
        RuleCase{"refresh_with_power_off", [](Rig& r) { r.send({C(0x10), Fill(0x00, kPlaneBytes), C(0x12)}); },
                 "refresh (0x12) with power off",
                 [](const Rig& r) { return r.events.refreshes.empty() && !r.panel.busy(); }},
        RuleCase{"short_reset_pulse",
                 [](Rig& r) {
                   // Power on first gives the pulse something to clear: the panel still being
                   // powered afterwards shows that the short pulse reset nothing.
                   r.power_on();
                   r.panel.reset_line(0, r.t);
                   r.panel.reset_line(1, r.t + 5e-6);
                 },
                 "reset pulse of 5.000 us is shorter than 10 us",
                 [](const Rig& r) { return r.panel.powered(); }},
        RuleCase{"deep_sleep_wrong_check_byte", [](Rig& r) { r.send({C(0x07), D(0x5A)}); },
                 "command 0x07 (deep sleep) got data byte 0x5A, takes 0xA5",
                 [](const Rig& r) { return !r.panel.asleep(); }},
        RuleCase{"deep_sleep_without_check_byte", [](Rig& r) { r.send({C(0x07), C(0x00), D(0x0F)}); },
                 "command 0x07 (deep sleep) without its data byte 0xA5",
                 [](const Rig& r) { return !r.panel.asleep(); }},
        RuleCase{"power_left_on",
                 [](Rig& r) {
                   r.power_on();
                   // 120 s is twice the limit, yet one violation is expected.
                   r.panel.advance_to(r.t + 120);
                   // advance_to moves the panel only; rig.t has to follow, or finish would be
                   // called with an earlier time.
                   r.t += 120;
                 },
                 "power left on for more than 60 s without a refresh"},
        RuleCase{"byte_while_reset_low",
                 [](Rig& r) {
                   r.panel.reset_line(0, r.t);
                   r.send({C(0x04)});
                   // Holds the line low for 10 ms, well over the 10 us minimum, so the short pulse
                   // rule stays quiet. The effect then shows that the power on command never
                   // started a busy period.
                   r.pause(0.01);
                   r.panel.reset_line(1, r.t);
                 },
                 "byte 0x04 sent while the reset line is held low",
                 [](const Rig& r) { return !r.panel.busy(); }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(PanelChecker, PowerOnCheckPausesDuringARefreshAndFiresOncePerPowerOn) {
  Rig rig;
  rig.init();
  rig.full_frame(0xFF, 0x00);  // 17.1 s of refresh, then idle
  // The 60 s are counted from the end of the refresh, not from the power on before it. at(0)
  // throws if no refresh has been recorded by now.
  const double idle_from = rig.events.refreshes.at(0).end;
  rig.panel.advance_to(idle_from + 59.9);
  EXPECT_TRUE(rig.events.violations.empty()) << rig.violation_list();
  // Five times the limit, to show that the check doesn't fire again every 60 s.
  rig.panel.advance_to(idle_from + 300);
  ASSERT_EQ(rig.events.violations.size(), 1u);
  // The violation carries the moment the limit was reached, not the later time at which the panel
  // was advanced.
  EXPECT_DOUBLE_EQ(rig.events.violations[0].time, idle_from + 60);
  rig.t = idle_from + 300;
  rig.update();  // a refresh does not start a new power-on period
  rig.panel.advance_to(rig.t + 300);
  EXPECT_EQ(rig.events.violations.size(), 1u);
}

TEST(PanelChecker, EventsComeInTimeOrder) {
  Rig rig;
  rig.init();
  rig.deep_sleep();
  // This run is still open when the pulse comes. It has to be raised before the pulse's own
  // violation, or the list would be out of time order.
  rig.send({C(0x10), Fill(0x00, 10)});  // folded while asleep
  const double pulse_at = rig.t;
  rig.panel.reset_line(0, pulse_at);
  // 1 us is below the 10 us minimum, so the pulse is a violation and wakes nothing, but it does
  // end the run: the next byte counts as a new one.
  rig.panel.reset_line(1, pulse_at + 1e-6);  // too short: still asleep
  rig.t = pulse_at + 1;
  rig.send({C(0x10)});
  rig.panel.finish(rig.t);
  ASSERT_EQ(rig.events.violations.size(), 3u) << rig.violation_list();
  EXPECT_NE(rig.events.violations[0].text.find("byte 0x10 and 10 more sent while asleep"), std::string::npos);
  EXPECT_NE(rig.events.violations[1].text.find("reset pulse"), std::string::npos);
  EXPECT_NE(rig.events.violations[2].text.find("byte 0x10 sent while asleep"), std::string::npos);
  EXPECT_LT(rig.events.violations[0].time, rig.events.violations[1].time);
  EXPECT_LT(rig.events.violations[1].time, rig.events.violations[2].time);
}

// Busy low for exactly the model's time after each command that makes the panel busy.
struct BusyCase {
  const char* name;
  void (*setup)(Rig&);
  // Sent last, after setup; its busy period is the one measured.
  std::uint8_t command;
  double seconds;
  const char* refresh_kind;  // nullptr: not a refresh
};
// A case prints as its name, in test lists and failure messages alike.
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class BusyTime : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyTime, BusyIsLowForTheModelsTime) {
  const BusyCase& c = GetParam();
  Rig rig;
  c.setup(rig);
  const double t0 = rig.t;
  rig.send({C(c.command)});
  // Asking for the level also moves the panel to that time, so these queries have to go forward in
  // time.
  EXPECT_EQ(rig.panel.busy_level(t0), 0);
  // A billionth of the period before its end: for 17.1 s, about 17 ns.
  EXPECT_EQ(rig.panel.busy_level(t0 + c.seconds * (1 - 1e-9)), 0);
  EXPECT_TRUE(rig.events.refreshes.empty());
  // The end instant already reads 1. Reaching it is also what records the refresh, which was
  // missing one line earlier.
  EXPECT_EQ(rig.panel.busy_level(t0 + c.seconds), 1);
  if (c.refresh_kind) {
    ASSERT_EQ(rig.events.refreshes.size(), 1u);
    EXPECT_EQ(rig.events.refreshes[0].kind, c.refresh_kind);
    // Start and end are compared exactly, without a tolerance, so the panel has to work out the
    // end as start plus duration in the same way.
    EXPECT_EQ(rig.events.refreshes[0].start, t0);
    EXPECT_EQ(rig.events.refreshes[0].end, t0 + c.seconds);
  }
  EXPECT_TRUE(rig.events.violations.empty()) << rig.violation_list();
}

// Five cases send the same 0x12; the state left by setup alone decides between 17.1, 6.0, 4.0 and
// 1.5 s.
INSTANTIATE_TEST_SUITE_P(Panel, BusyTime,
                         ::testing::Values(BusyCase{"power_on", [](Rig&) {}, 0x04, 0.133, nullptr},
                                           BusyCase{"power_off", [](Rig& r) { r.power_on(); }, 0x02, 0.025, nullptr},
                                           BusyCase{"full_refresh", [](Rig& r) { r.init(); }, 0x12, 17.1, "full"},
                                           BusyCase{"fast_refresh", [](Rig& r) { r.init_fast(); }, 0x12, 6.0, "fast"},
                                           BusyCase{"black_white_refresh",
                                                    [](Rig& r) {
                                                      r.init_part();
                                                      r.send({C(0xE0), D(0x00)});  // the sensor's temperature
                                                    },
                                                    0x12, 4.0, "full"},
                                           BusyCase{"partial_refresh",
                                                    [](Rig& r) {
                                                      r.init_part();
                                                      // The same init_part as the case above, but the
                                                      // window makes the refresh partial and cuts it from
                                                      // 4.0 to 1.5 s.
                                                      clock_window(r);
                                                    },
                                                    0x12, 1.5, "partial"},
                                           // 0xE0 bit 1 without a 0xE5 value is no forced temperature
                                           BusyCase{"cascade_without_temperature",
                                                    [](Rig& r) {
                                                      r.power_on();
                                                      r.send({C(0xE0), D(0x02)});
                                                    },
                                                    0x12, 17.1, "full"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PanelBusy, PowerStateFollowsTheBusyPeriods) {
  Rig rig;
  EXPECT_FALSE(rig.panel.powered());
  rig.power_on();
  EXPECT_TRUE(rig.panel.powered());
  rig.send({C(0x02)});
  EXPECT_TRUE(rig.panel.busy());
  // The power off takes effect as its busy period ends, so the state is read only after the wait.
  rig.wait_idle();
  EXPECT_FALSE(rig.panel.powered());
}

TEST(PanelFaults, StuckBusyNeverReturnsToOne) {
  Rig rig;
  rig.panel.set_busy_stuck(true);
  rig.send({C(0x04)});
  // Far beyond the 0.133 s a power on takes. The power on never completes either, so the panel
  // doesn't count as powered.
  EXPECT_EQ(rig.panel.busy_level(rig.t + 1000), 0);
  EXPECT_FALSE(rig.panel.powered());
}

TEST(PanelFaults, DisconnectedPanelSeesNothingAndBusyReadsOne) {
  Rig rig;
  // Set before the first byte, so that the received count can stay at 0.
  rig.panel.set_connected(false);
  rig.init();
  rig.send({C(0x12)});
  EXPECT_EQ(rig.panel.busy_level(rig.t), 1);
  rig.panel.finish(rig.t);
  EXPECT_EQ(rig.panel.bytes_received(), 0u);
  EXPECT_FALSE(rig.panel.powered());
  EXPECT_TRUE(rig.events.violations.empty()) << rig.violation_list();
  EXPECT_TRUE(rig.events.refreshes.empty());
}

TEST(PanelInspection, PlaneRejectsOtherNumbers) {
  Rig rig;
  // The valid numbers are 1 and 2; 0 and 3 are the neighbours on either side.
  EXPECT_THROW(rig.panel.plane(0), std::invalid_argument);
  EXPECT_THROW(rig.panel.plane(3), std::invalid_argument);
}

}  // namespace
}  // namespace epd75::sim::test

namespace epd75::sim::test {
namespace {

TEST(PanelChecker, FlushRaisesAnOpenRunWithItsCountSoFar) {
  Rig rig;
  rig.init();
  rig.deep_sleep();
  rig.send({C(0x10), Fill(0x00, 4)});
  EXPECT_TRUE(rig.events.violations.empty()) << "the run is still open";
  // Raises the open run now, as 0x10 and 4 more. The run is closed by this: the 0x13 sent next is
  // reported as a run of its own and not added to the one already raised.
  rig.panel.flush_violations();
  rig.send({C(0x13)});
  rig.panel.finish(rig.t);
  ASSERT_EQ(rig.events.violations.size(), 2u) << rig.violation_list();
  // rfind with position 0 matches only at the start of the text, so this is a prefix check.
  EXPECT_EQ(rig.events.violations[0].text.rfind("byte 0x10 and 4 more sent while asleep", 0), 0u);
  EXPECT_EQ(rig.events.violations[1].text.rfind("byte 0x13 sent while asleep", 0), 0u);
}

TEST(PanelChecker, ALinkOfAnotherProtocolIsOneViolationUntilAResetPulse) {
  Rig rig;
  rig.init();
  // Eight codes that are no command of this controller, a refresh among the bytes after them.
  rig.send({C(0x14), C(0x20), C(0x3C), C(0xFD), C(0xE6), C(0xF1), C(0xC2), C(0x6B), C(0x12), Fill(0x12, 4811)});
  rig.panel.finish(rig.t);
  // Eight unknown codes give one violation each, and everything after the eighth is gathered into
  // a ninth.
  ASSERT_EQ(rig.events.violations.size(), 9u) << rig.violation_list();
  EXPECT_EQ(rig.events.violations[7].text, "unknown command 0x6B");
  // The 0x12 and the 4811 data bytes make 4812, printed with a thousands separator.
  EXPECT_EQ(rig.events.violations[8].text.rfind("4,812 bytes that are no command of this controller, from 0x12 on:", 0),
            0u)
      << rig.events.violations[8].text;
  EXPECT_TRUE(rig.events.refreshes.empty()) << "none of them ran";

  Rig again;
  again.init();
  // After the eighth code even the valid 0x00 and its data byte 0x0F are not run; they are the 2
  // bytes of the ninth violation.
  again.send({C(0x14), C(0x20), C(0x3C), C(0xFD), C(0xE6), C(0xF1), C(0xC2), C(0x6B), C(0x00), D(0x0F)});
  again.init();  // its reset pulse ends the run of bytes of another protocol
  again.update();
  again.panel.finish(again.t);
  // Still nine: the init and the refresh after the pulse add none.
  ASSERT_EQ(again.events.violations.size(), 9u) << again.violation_list();
  EXPECT_EQ(again.events.violations[8].text.rfind("2 bytes that are no command of this controller, from 0x00 on:", 0),
            0u);
  EXPECT_EQ(again.events.refreshes.size(), 1u) << "after the reset the panel runs its commands again";

  // The other side of the limit, one code short of the eight that make the panel stop taking
  // commands.
  Rig fewer;  // seven unknown codes: each its own violation, the commands after them run
  fewer.init();
  fewer.send({C(0x14), C(0x20), C(0x3C), C(0xFD), C(0xE6), C(0xF1), C(0xC2)});
  fewer.update();
  fewer.panel.finish(fewer.t);
  EXPECT_EQ(fewer.events.violations.size(), 7u) << fewer.violation_list();
  EXPECT_EQ(fewer.events.refreshes.size(), 1u);
}

}  // namespace
}  // namespace epd75::sim::test

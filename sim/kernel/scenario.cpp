/*
 * Turns a comma list of settings into a Scenario and answers what the emulated Pi looks like: its
 * chips, line names, cpuinfo text and device tree model. scenario_from_environment passes a
 * non-empty variable to parse_scenario, where the first bad item ends the parse and only its
 * message comes back. names() goes the other way, from a Scenario to a list, and shared_lines.cpp
 * builds its file name from that. No state is kept between calls, so they need no order.
 */
#include "sim/kernel/scenario.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace epd75::kernel {
namespace {

// The chips as Raspberry Pi OS kernels number and label them.
constexpr std::array<ChipSpec, 2> kPi4Chips = {{
    {0, "pinctrl-bcm2711", 58, true},
    {1, "raspberrypi-exp-gpio", 8, false},
}};
// A Pi 5 on kernels before the renumbering: the SoC's own chips first.
constexpr std::array<ChipSpec, 5> kPi5OldChips = {{
    {0, "gpio-brcmstb@107d508500", 32, false},
    {1, "gpio-brcmstb@107d508520", 4, false},
    {2, "gpio-brcmstb@107d517c00", 17, false},
    {3, "gpio-brcmstb@107d517c20", 6, false},
    {4, "pinctrl-rp1", 54, true},
}};
// A Pi 5 on newer kernels: the header's chip (RP1) is gpiochip0.
constexpr std::array<ChipSpec, 5> kPi5NewChips = {{
    {0, "pinctrl-rp1", 54, true},
    {10, "gpio-brcmstb@107d508500", 32, false},
    {11, "gpio-brcmstb@107d508520", 4, false},
    {12, "gpio-brcmstb@107d517c00", 17, false},
    {13, "gpio-brcmstb@107d517c20", 6, false},
}};
// Indexed by line offset in line_name; the eight names match the 8 lines that kPi4Chips gives
// raspberrypi-exp-gpio, so the two must change together.
constexpr std::array<const char*, 8> kPi4ExpanderNames = {"BT_ON",         "WL_ON",    "PWR_LED_OFF", "GLOBAL_RESET",
                                                          "VDD_SD_IO_SEL", "CAM_GPIO", "SD_PWR_ON",   "SD_OC_N"};
constexpr int kHeaderNamedLines = 28;  // ID_SDA, ID_SCL, GPIO2 ... GPIO27

// The result is a view into the caller's text and lives no longer than that. Only spaces and tabs
// go; a blank string gives an empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// A whole decimal number from `low` to `high`.
std::optional<long> number(std::string_view text, long low, long high) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so "12x" is caught only by `end`; a
  // value too big for long sets `error`. Leading blanks and a plus sign are refused too.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

std::string cpu_block(int processor, const char* features, const char* variant, const char* part,
                      const char* revision) {
  // The closing empty line separates this processor's block from what cpuinfo_text appends next.
  return "processor\t: " + std::to_string(processor) + "\nBogoMIPS\t: 108.00\nFeatures\t: " + features +
         "\nCPU implementer\t: 0x41\nCPU architecture: 8\nCPU variant\t: " + variant + "\nCPU part\t: " + part +
         "\nCPU revision\t: " + revision + "\n\n";
}

}  // namespace

// The spans refer to constants with static storage, so the pointers chip() takes from them stay
// valid for the whole program.
std::span<const ChipSpec> Scenario::chips() const {
  switch (model) {
    case Model::pi5_gpiochip4: return kPi5OldChips;
    case Model::pi5_gpiochip0: return kPi5NewChips;
    case Model::pi4: break;
  }
  return kPi4Chips;
}

const ChipSpec* Scenario::chip(int number) const {
  // Compares numbers instead of indexing, since the numbering can have gaps: in kPi5NewChips chip
  // 10 is at index 1.
  for (const ChipSpec& c : chips())
    if (c.number == number) return &c;
  return nullptr;
}

// The order is fixed here and not taken from the setting: "no-access,no-spidev" also gives
// "no-spidev,no-access". Processes with equal scenarios thus share one file in shared_lines.cpp;
// other wording or order here would change that file's name.
std::string Scenario::names() const {
  std::string s;
  const auto add = [&s](const std::string& name) { s += (s.empty() ? "" : ",") + name; };
  if (model == Model::pi5_gpiochip4) add("pi5-gpiochip4");
  if (model == Model::pi5_gpiochip0) add("pi5-gpiochip0");
  if (!spidev) add("no-spidev");
  if (!access) add("no-access");
  if (held_line) add("line-held=" + std::to_string(*held_line));
  // An explicit spi-bufsiz=4096 leaves no trace here, so it counts as the same scenario as the
  // default.
  if (spi_bufsiz != kDefaultSpiBufsiz) add("spi-bufsiz=" + std::to_string(spi_bufsiz));
  return s.empty() ? "pi4" : s;
}

ParsedScenario parse_scenario(std::string_view list) {
  Scenario scenario;
  // Names are kept with a comma on both sides, so the search below matches whole names and not
  // parts of longer ones.
  std::string seen = ",";
  const auto fail = [](const std::string& why) { return ParsedScenario{std::nullopt, why}; };
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view item = trim(list.substr(0, comma));
    // The rest is cut off before the item is looked at, so `continue` for an empty item still
    // moves on; without a comma the list becomes empty and the loop ends.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (item.empty()) continue;
    const auto equals = item.find('=');
    // Without "=", `equals` is npos and substr takes the whole item. For "line-held = 17" the name
    // is "line-held" and the value "17".
    const std::string name(trim(item.substr(0, equals)));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : trim(item.substr(equals + 1));
    if (seen.find("," + name + ",") != std::string::npos) return fail("\"" + name + "\" given twice");
    seen += name + ",";
    const bool valued = name == "line-held" || name == "spi-bufsiz";
    if (valued && equals == std::string_view::npos) return fail("\"" + name + "\" needs a value: " + name + "=N");
    if (!valued && equals != std::string_view::npos) return fail("\"" + name + "\" takes no value");
    if (name == "pi5-gpiochip4" || name == "pi5-gpiochip0") {
      // A model other than pi4 can only come from an earlier Pi 5 name; the same name repeated has
      // already failed as given twice.
      if (scenario.model != Model::pi4) return fail("pi5-gpiochip4 and pi5-gpiochip0 exclude each other");
      scenario.model = name == "pi5-gpiochip4" ? Model::pi5_gpiochip4 : Model::pi5_gpiochip0;
    } else if (name == "no-spidev") {
      scenario.spidev = false;
    } else if (name == "no-access") {
      scenario.access = false;
    } else if (name == "line-held") {
      // An empty value, as in "line-held=", fails in number() and is reported with the range. The
      // message spells out 0-53, so it must follow kHeaderLines.
      const auto line = number(value, 0, kHeaderLines - 1);
      if (!line) return fail("line-held: not a header line 0-53: \"" + std::string(value) + "\"");
      scenario.held_line = static_cast<int>(*line);
    } else if (name == "spi-bufsiz") {
      const auto size = number(value, 1, kMaxSpiBufsiz);
      if (!size) return fail("spi-bufsiz: not a size 1-4194304: \"" + std::string(value) + "\"");
      scenario.spi_bufsiz = static_cast<unsigned>(*size);
    } else {
      return fail("unknown scenario \"" + name + "\" (known: " + std::string(kKnownScenarios) + ")");
    }
  }
  return {scenario, {}};
}

ParsedScenario scenario_from_environment() {
  const char* value = std::getenv("EPD_SIM_KERNEL");
  if (value == nullptr || *value == '\0') return {Scenario{}, {}};
  ParsedScenario parsed = parse_scenario(value);
  if (!parsed.value) parsed.error = "EPD_SIM_KERNEL: " + parsed.error;
  return parsed;
}

std::string cpuinfo_text(Model model) {
  const bool pi5 = model != Model::pi4;
  const char* features = pi5 ? "fp asimd evtstrm aes pmull sha1 sha2 crc32 atomics fphp asimdhp cpuid asimdrdm "
                               "lrcpc dcpop asimddp"
                             : "fp asimd evtstrm crc32 cpuid";
  std::string text;
  for (int cpu = 0; cpu < 4; ++cpu)
    text += pi5 ? cpu_block(cpu, features, "0x4", "0xd0b", "1") : cpu_block(cpu, features, "0x0", "0xd08", "3");
  text +=
      pi5 ? "Revision\t: d04170\nSerial\t\t: 5f3e9a21c0d4b817\n" : "Revision\t: c03115\nSerial\t\t: 100000003b6d2a9c\n";
  // The device tree string ends in a NUL that counts in its size; it is cut off here so that it
  // does not land in the middle of the text.
  text += "Model\t\t: " + device_tree_model(model).substr(0, device_tree_model(model).size() - 1) + "\n";
  return text;
}

std::string device_tree_model(Model model) {
  using namespace std::string_literals;
  // The `s` suffix takes the literal's length, so the written \0 stays in the string; a conversion
  // from const char* would stop before it.
  return model == Model::pi4 ? "Raspberry Pi 4 Model B Rev 1.5\0"s : "Raspberry Pi 5 Model B Rev 1.0\0"s;
}

std::string line_name(const ChipSpec& chip, int offset) {
  if (chip.header) {
    if (offset == 0) return "ID_SDA";
    if (offset == 1) return "ID_SCL";
    if (offset < kHeaderNamedLines) return "GPIO" + std::to_string(offset);
    return "";
  }
  // string_view compares the characters; comparing the label pointers would not.
  if (std::string_view(chip.label) == "raspberrypi-exp-gpio" && offset >= 0 &&
      offset < static_cast<int>(kPi4ExpanderNames.size()))
    return kPi4ExpanderNames[static_cast<std::size_t>(offset)];
  return "";
}

}  // namespace epd75::kernel

// The Raspberry Pi the kernel emulator plays: its model, its GPIO chips as the
// kernel numbers and labels them, which device files exist and may be opened,
// lines other programs hold and spidev's buffer size. Chosen by EPD_SIM_KERNEL.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace epd75::kernel {

enum class Model { pi4, pi5_gpiochip4, pi5_gpiochip0 };

inline constexpr unsigned kDefaultSpiBufsiz = 4096;  // spidev's bufsiz module parameter on Raspberry Pi OS
inline constexpr unsigned kMaxSpiBufsiz = 4u << 20;  // the largest buffer kmalloc gives spidev at open
inline constexpr int kHeaderLines = 54;              // lines of the header chip the virtual board models
inline constexpr const char* kOtherConsumer = "lg";  // lgpio's consumer name: another lgpio program holds the line

struct ChipSpec {
  int number;         // N of /dev/gpiochipN
  const char* label;  // as gpiodetect shows it
  int lines;
  bool header;  // the chip of the 40-pin header, wired to the panel
};

struct Scenario {
  Model model = Model::pi4;
  bool spidev = true;            // SPI enabled: /dev/spidev0.0 and 0.1 exist
  bool access = true;            // the user may open /dev/gpiochip* and /dev/spidev*
  std::optional<int> held_line;  // a header line another program holds
  unsigned spi_bufsiz = kDefaultSpiBufsiz;

  std::span<const ChipSpec> chips() const;
  const ChipSpec* chip(int number) const;  // nullptr: no such /dev/gpiochipN
  // The scenario's names as EPD_SIM_KERNEL takes them, or "pi4".
  std::string names() const;
};

inline constexpr std::string_view kKnownScenarios =
    "pi5-gpiochip4, pi5-gpiochip0, no-spidev, no-access, line-held=N (0-53), spi-bufsiz=N (1-4194304)";

// Either a scenario or what is wrong with the setting.
struct ParsedScenario {
  std::optional<Scenario> value;
  std::string error;
};

// A comma list of scenario names; blanks around names and empty items are
// ignored. Both Pi 5 names together, a repeated name or a value out of range
// are errors.
ParsedScenario parse_scenario(std::string_view list);
// From EPD_SIM_KERNEL (unset or empty: a Pi 4 with SPI enabled); the error
// names the variable.
ParsedScenario scenario_from_environment();

// What the emulated board shows in files the programs read to learn about it.
std::string cpuinfo_text(Model model);       // /proc/cpuinfo
std::string device_tree_model(Model model);  // /proc/device-tree/model, with its NUL
// The name the kernel gives line `offset` of a chip (empty: unnamed).
std::string line_name(const ChipSpec& chip, int offset);

}  // namespace epd75::kernel

// The controller's command table, as its datasheet gives it: every code with
// its name, the data bytes it takes and whether it is a plane load or a read.
// The emulator keeps this table of its own, apart from the driver's codes, so
// that each checks the other.
#pragma once

#include <cstdint>

namespace epd75::sim {

// Codes the emulator acts on, by their datasheet names.
enum Code : std::uint8_t {
  kPsr = 0x00,    // panel setting
  kPof = 0x02,    // power off
  kPon = 0x04,    // power on
  kDslp = 0x07,   // deep sleep
  kDtm1 = 0x10,   // data transmission 1: plane 1
  kDrf = 0x12,    // display refresh
  kDtm2 = 0x13,   // data transmission 2: plane 2
  kDuspi = 0x15,  // dual SPI
  kAuto = 0x17,   // auto sequence
  kCdi = 0x50,    // VCOM and data interval
  kTres = 0x61,   // resolution
  kGsst = 0x65,   // gate/source start
  kPtl = 0x90,    // partial window
  kPtin = 0x91,   // partial in
  kPtout = 0x92,  // partial out
  kPgm = 0xA0,    // program mode
  kApg = 0xA1,    // active programming
  kCcset = 0xE0,  // cascade
  kTsset = 0xE5,  // force temperature
};

// What a command does with the data bytes after it.
enum class Takes {
  parameters,  // up to `count` parameter bytes, latched as they arrive
  plane,       // a plane or window load: as many bytes as the plane or window holds
  read,        // a read command: the controller answers with `count` bytes (0: a number of its own)
};

struct Command {
  std::uint8_t code;
  const char* abbrev;  // datasheet name, as the trace shows it: "DRF"
  const char* name;    // as the checker words it: "refresh"
  Takes takes;
  int count;
};

// The command with this code, or nullptr when the controller has none.
const Command* find_command(std::uint8_t code);
// The datasheet name of a code ("DRF"), or "?" when the controller has no such command.
const char* command_name(std::uint8_t code);

}  // namespace epd75::sim

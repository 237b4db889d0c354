/*
 * Holds the fixed table of command codes and answers lookups in it by code. Both lookups go
 * through one linear scan: find_command hands out a pointer to the matching row, and command_name
 * builds on it to give just the short name. The table is constant and built at compile time, so
 * lookups share no changing state and need no setup call first.
 */
#include "sim/commands.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace epd75::sim {
namespace {

constexpr auto P = Takes::parameters;
// A count of 0 means something else here than with P: POF (P, 0) takes no data bytes, while for
// DTM1 (L, 0) the plane or window sets the length.
constexpr auto L = Takes::plane;
constexpr auto R = Takes::read;

// clang-format off
constexpr Command kTable[] = {
    {0x00, "PSR",    "panel setting",              P, 1},
    {0x01, "PWR",    "power setting",              P, 5},
    {0x02, "POF",    "power off",                  P, 0},
    {0x03, "PFS",    "power off sequence",         P, 1},
    {0x04, "PON",    "power on",                   P, 0},
    {0x05, "PMES",   "power on measure",           P, 0},
    {0x06, "BTST",   "booster soft start",         P, 4},
    {0x07, "DSLP",   "deep sleep",                 P, 1},
    {0x10, "DTM1",   "plane 1 load",               L, 0},
    {0x11, "DSP",    "data stop",                  R, 1},
    {0x12, "DRF",    "refresh",                    P, 0},
    {0x13, "DTM2",   "plane 2 load",               L, 0},
    {0x15, "DUSPI",  "dual SPI",                   P, 1},
    {0x17, "AUTO",   "auto sequence",              P, 1},
    {0x2B, "KWOPT",  "KW LUT option",              P, 3},
    {0x30, "PLL",    "PLL control",                P, 1},
    {0x40, "TSC",    "temperature read",           R, 2},
    {0x41, "TSE",    "temperature sensor select",  P, 1},
    {0x42, "TSW",    "temperature sensor write",   P, 3},
    {0x43, "TSR",    "temperature sensor read",    R, 2},
    {0x44, "PBC",    "panel break check",          R, 1},
    {0x50, "CDI",    "VCOM and data interval",     P, 2},
    {0x51, "LPD",    "low power detect",           R, 1},
    {0x52, "EVS",    "end voltage",                P, 1},
    {0x60, "TCON",   "TCON setting",               P, 1},
    {0x61, "TRES",   "resolution",                 P, 4},
    {0x65, "GSST",   "gate/source start",          P, 4},
    {0x70, "REV",    "revision",                   R, 7},
    {0x71, "FLG",    "status",                     R, 1},
    {0x80, "AMV",    "auto measure VCOM",          P, 1},
    {0x81, "VV",     "VCOM value",                 R, 1},
    {0x82, "VDCS",   "VCOM DC",                    P, 1},
    {0x90, "PTL",    "partial window",             P, 9},
    {0x91, "PTIN",   "partial in",                 P, 0},
    {0x92, "PTOUT",  "partial out",                P, 0},
    {0xA0, "PGM",    "program mode",               P, 0},
    {0xA1, "APG",    "active programming",         P, 0},
    {0xA2, "ROTP",   "read OTP",                   R, 0},
    {0xE0, "CCSET",  "cascade setting",            P, 1},
    {0xE3, "PWS",    "power saving",               P, 1},
    {0xE4, "LVSEL",  "LVD voltage select",         P, 1},
    {0xE5, "TSSET",  "forced temperature",         P, 1},
    {0xE7, "TSBDRY", "temperature boundary",       P, 1},
};
// clang-format on

}  // namespace

const Command* find_command(std::uint8_t code) {
  // The scan does not rely on the rows being sorted, but the first match wins, so a second row
  // with the same code would never be found. Code 0x12 stops at DRF; 0x14 has no row and runs to
  // the end.
  const auto found =
      std::find_if(std::begin(kTable), std::end(kTable), [code](const Command& c) { return c.code == code; });
  // The end must be ruled out before the dereference. The pointer leads into the static table, so
  // it stays valid for the whole run and the caller must not free it.
  return found != std::end(kTable) ? &*found : nullptr;
}

const char* command_name(std::uint8_t code) {
  // An unknown code gives null here, so 0x14 yields "?" and callers always get a printable string.
  const Command* c = find_command(code);
  return c != nullptr ? c->abbrev : "?";
}

}  // namespace epd75::sim

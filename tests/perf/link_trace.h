// A virtual-board trace decoded to what went over the panel link, whichever
// way the driver sent it: each command with the count and CRC-32 of all the
// data bytes that followed it. Byte-at-a-time data arrives as DATA runs; the
// burst link's as one "GPIO 25 1" and SPI chunk lines (an SPIRUN line for
// chunks of one size in a row); both decode alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace link_trace {

// One line per event, without its time: "CMD 0x10 48000 E415B746" for a
// command and its data (count, CRC-32 over the whole run, upper-case hex),
// every other event as it stands. Writes of line 25 are folded into the runs.
std::vector<std::string> decode(std::span<const std::string> lines);

// The data/command line writes and SPI writes the lines stand for.
std::uint64_t link_calls(std::span<const std::string> lines);

// Sizes of the SPI chunk lines of each data run sent with one data/command
// write (burst runs), in order; runs sent byte by byte are not listed.
std::vector<std::vector<std::uint64_t>> burst_chunks(std::span<const std::string> lines);

}  // namespace link_trace

// Test support: lgpio calls counted from the virtual board's trace lines (docs/trace.md).
// A CMD line is one line write and one one-byte SPI write, a DATA run of n
// bytes n of each, an SPI line one write, an SPIRUN its writes, a GPIO line
// one line write, a READ line its count of reads, a WAIT line its reads (and
// the one that ended it) and its sleeps, a SLEEP line one sleep (or its
// count). lguTimestamp is not traced, so the busy wait's clock reads are not
// in these counts.
#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>

struct LgpioCalls {
  std::uint64_t line_writes = 0;
  std::uint64_t spi_writes = 0;
  std::uint64_t line_reads = 0;
  std::uint64_t sleeps = 0;
  std::uint64_t others = 0;      // opens, claims and the rest
  std::uint64_t link_bytes = 0;  // bytes on the panel link: commands and data

  // The calls that carry bytes to the panel: data/command writes and SPI writes.
  std::uint64_t link() const { return line_writes + spi_writes; }
  std::uint64_t total() const { return link() + line_reads + sleeps + others; }

  LgpioCalls& operator+=(const LgpioCalls& more) {
    line_writes += more.line_writes;
    spi_writes += more.spi_writes;
    line_reads += more.line_reads;
    sleeps += more.sleeps;
    others += more.others;
    link_bytes += more.link_bytes;
    return *this;
  }
};

// Counts one trace line: "<t> <EVENT> <args...>". The header, REFRESH and
// VIOLATION lines are the board's own and count nothing.
inline void count_line(const std::string& line, LgpioCalls& calls) {
  if (line.empty() || line[0] == '#') return;
  std::istringstream words(line);
  std::string time, event;
  words >> time >> event;
  std::uint64_t n = 0;
  if (event == "CMD") {
    ++calls.line_writes;
    ++calls.spi_writes;
    ++calls.link_bytes;
  } else if (event == "DATA") {
    words >> n;
    calls.line_writes += n;
    calls.spi_writes += n;
    calls.link_bytes += n;
  } else if (event == "SPI") {
    words >> n;
    ++calls.spi_writes;
    calls.link_bytes += n;
  } else if (event == "SPIRUN") {  // SPIRUN <writes> <size> <n> ...
    std::uint64_t size = 0;
    words >> n >> size;
    calls.spi_writes += n;
    words >> n;
    calls.link_bytes += n;
  } else if (event == "GPIO") {
    ++calls.line_writes;
  } else if (event == "READ") {
    std::string line_number, result;
    words >> line_number >> result >> n;
    calls.line_reads += n;
  } else if (event == "WAIT") {  // WAIT <line> <level> <reads> <sleeps> <asleep> <waited> <then>
    std::string line_number, level, asleep, waited, then;
    std::uint64_t sleeps = 0;
    words >> line_number >> level >> n >> sleeps >> asleep >> waited >> then;
    calls.line_reads += n + (then == "-" ? 0 : 1);
    calls.sleeps += sleeps;
  } else if (event == "SLEEP") {
    std::string seconds;
    words >> seconds;
    calls.sleeps += (words >> n) ? n : 1;
  } else if (event != "REFRESH" && event != "VIOLATION" && event != "WARNING") {
    ++calls.others;
  }
}

inline LgpioCalls count_calls(std::span<const std::string> lines) {
  LgpioCalls calls;
  for (const std::string& line : lines) count_line(line, calls);
  return calls;
}

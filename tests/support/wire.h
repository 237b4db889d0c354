// Test support: the virtual board's trace, reduced to what a driver sent.
//
// Each trace line loses its time stamp; a run of busy-line reads (READ and
// WAIT lines, and the panel's REFRESH lines among and after them, which come
// first) becomes one "WAIT" (or "WAIT-FAILED" when the last read was not 1); a DATA line keeps its
// count and CRC only; a CMD line loses the command's name; hex is lower case. REFRESH lines keep their kind and
// rectangle; VIOLATION and WARNING lines are left out. Expected streams are built with Wire:
//   Wire().cmd(0x04).sleep(0.1).wait().cmd(0x00).data({0x0F})
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace wire {

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// The reduced trace from line `from` (0 = the header) to the end.
std::vector<std::string> reduced_trace(std::size_t from = 0);
// Number of trace lines now: a mark to pass to reduced_trace later.
std::size_t mark();

class Wire {
 public:
  Wire& cmd(std::uint8_t code);
  Wire& data(std::span<const std::uint8_t> bytes);
  Wire& data(std::initializer_list<std::uint8_t> bytes);
  Wire& fill(std::size_t count, std::uint8_t value);
  Wire& sleep(double seconds);
  Wire& wait();
  Wire& gpio(int line, int level);
  Wire& refresh(const std::string& kind, int x0, int y0, int x1, int y1);
  Wire& reset_pulse();  // reset low, 10 ms, high, 10 ms
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Runs `body` in a forked child on a fresh virtual board with `faults`;
// returns the child's exit status, what it wrote to standard output and the
// board clock when it ended.
struct ChildResult {
  int status = -1;
  std::string out;
  double board_seconds = -1;
};
ChildResult run_in_child(const std::string& faults, const std::function<void()>& body);

}  // namespace wire

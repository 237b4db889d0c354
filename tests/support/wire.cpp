/*
 * Brings the board's trace and a test's expectation into one form, lines without times, so that
 * the two can be compared. reduced_trace() strips and merges the trace's lines from a mark
 * onwards, while Wire's chained calls append lines in the same spelling. Separately,
 * run_in_child() runs a body on a fresh board in a forked process and brings back its output, exit
 * status and board clock.
 */
#include "tests/support/wire.h"

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/sim.h"

namespace wire {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
  return text;
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  // The leading :: picks zlib's function; without it the name would find this wrapper.
  return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::size_t mark() { return epd75::sim::trace().size(); }

std::vector<std::string> reduced_trace(std::size_t from) {
  const std::vector<std::string> trace = epd75::sim::trace();
  std::vector<std::string> out;
  // Reads are gathered until the next wire event, so a wait gives one line however often it
  // polled. Only the last level seen decides between WAIT and WAIT-FAILED.
  bool in_wait = false;
  std::string last_level;
  auto close_wait = [&] {
    if (in_wait) out.push_back(last_level == "1" ? "WAIT" : "WAIT-FAILED");
    in_wait = false;
  };
  // Index 0 is the trace's header, which is skipped even when `from` is 0.
  for (std::size_t i = std::max<std::size_t>(from, 1); i < trace.size(); ++i) {
    std::vector<std::string> words = split(trace[i]);
    if (words.size() < 2) continue;
    const std::string event = words[1];
    if (event == "VIOLATION" || event == "WARNING")
      continue;  // the checker's, not the wire's: see epd75::sim::violations()
    if (event == "READ") {
      in_wait = true;
      last_level = words.size() > 3 ? words[3] : "";
      continue;
    }
    if (event == "WAIT") {  // WAIT <line> <level> <reads> <sleeps> <asleep> <waited> <then>
      in_wait = true;
      // The ninth word is the result that ended the wait; for "-" the polled level counts instead.
      // So "WAIT 24 0 3 0 0.000000 0.000300 1" succeeds, while an ending of "-" at level 0, or of
      // -5, gives WAIT-FAILED.
      last_level = words.size() > 8 && words[8] != "-" ? words[8] : words.size() > 3 ? words[3] : "";
      continue;
    }
    if (event == "REFRESH") {
      // kind and rectangle; the duration and frame file are not part of the wire.
      std::string line = "REFRESH";
      // Words 2 to 6 are the kind and four coordinates: "REFRESH partial 0 0 7 0 1.500000 -"
      // becomes "REFRESH partial 0 0 7 0". An open wait is not closed here, so its WAIT line comes
      // after the refresh.
      for (std::size_t w = 2; w < std::min<std::size_t>(words.size(), 7); ++w) line += " " + words[w];
      out.push_back(line);
      continue;
    }
    if (event == "CMD" && words.size() > 3) words.erase(words.begin() + 3);  // the name: the board's, not the wire's
    close_wait();
    if (event == "DATA") {
      // Only count and checksum stay; the bytes shown after them are dropped. The checksum is
      // lowered to match the %08x in Wire::data.
      out.push_back("DATA " + words.at(2) + " " + lower(words.at(3)));
      continue;
    }
    std::string line = event;
    for (std::size_t w = 2; w < words.size(); ++w) line += " " + lower(words[w]);
    out.push_back(line);
  }
  close_wait();
  return out;
}

Wire& Wire::cmd(std::uint8_t code) {
  lines_.push_back("CMD " + hex2(code));
  return *this;
}

Wire& Wire::data(std::span<const std::uint8_t> bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", crc32(bytes));
  lines_.push_back("DATA " + std::to_string(bytes.size()) + " " + text);
  return *this;
}

Wire& Wire::data(std::initializer_list<std::uint8_t> bytes) {
  return data(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
}

Wire& Wire::fill(std::size_t count, std::uint8_t value) {
  // Gives one DATA line for the whole block, however many bytes it has.
  const std::vector<std::uint8_t> bytes(count, value);
  return data(bytes);
}

Wire& Wire::sleep(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "SLEEP %.6f", seconds);
  lines_.emplace_back(text);
  return *this;
}

Wire& Wire::wait() {
  lines_.emplace_back("WAIT");
  return *this;
}

Wire& Wire::gpio(int line, int level) {
  lines_.push_back("GPIO " + std::to_string(line) + " " + std::to_string(level));
  return *this;
}

Wire& Wire::refresh(const std::string& kind, int x0, int y0, int x1, int y1) {
  lines_.push_back("REFRESH " + kind + " " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) +
                   " " + std::to_string(y1));
  return *this;
}

Wire& Wire::reset_pulse() { return gpio(17, 0).sleep(0.010).gpio(17, 1).sleep(0.010); }

namespace {
// An atexit handler takes no arguments, so the pipe's descriptor has to reach it through this
// variable. It stays -1 in the parent.
int g_clock_fd = -1;
void report_clock() {
  if (g_clock_fd < 0) return;
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.6f", epd75::sim::now());
  // Within an exit handler std::exit may not be called again, so a failed write ends the child
  // with _exit.
  if (write(g_clock_fd, text, static_cast<std::size_t>(n)) < 0) _exit(120);
}
}  // namespace

ChildResult run_in_child(const std::string& faults, const std::function<void()>& body) {
  int out_pipe[2];
  int clock_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(clock_pipe) != 0) return {};
  // Text still buffered at the fork would otherwise be written by both processes, the child's copy
  // landing in the captured output.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out_pipe[0]);
    close(clock_pipe[0]);
    dup2(out_pipe[1], STDOUT_FILENO);
    g_clock_fd = clock_pipe[1];
    epd75::sim::Options options;
    options.faults = faults;
    epd75::sim::reset(options);
    // As an exit handler it reports the clock even when the body calls exit itself. A child that
    // dies by a signal reports none, and board_seconds keeps its default.
    std::atexit(report_clock);
    body();
    std::exit(0);
  }
  // A read reports the end only when all write ends are closed; with these still open in the
  // parent, drain would never return.
  close(out_pipe[1]);
  close(clock_pipe[1]);
  ChildResult result;
  auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
  };
  // Both pipes are emptied before waitpid, since a child blocked on a full pipe would never exit.
  // Draining the output first can't stall the child on the clock pipe, whose text is under 64
  // bytes.
  result.out = drain(out_pipe[0]);
  const std::string clock = drain(clock_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!clock.empty()) result.board_seconds = std::strtod(clock.c_str(), nullptr);
  return result;
}

}  // namespace wire

/*
 * Turns trace lines into data runs that can be compared without regard to how the bytes were
 * split. Each line is parsed into an event name and its arguments; decode() then tracks the
 * data/command level and merges the counts and CRCs that follow a command, while burst_chunks()
 * keeps the individual chunk sizes instead. The data bytes themselves are not needed, since the
 * CRCs of the pieces can be combined.
 */
#include "tests/perf/link_trace.h"

#include "tests/support/lgpio_calls.h"

#include <zlib.h>

#include <cstdio>
#include <optional>
#include <sstream>

namespace link_trace {
namespace {

constexpr int kDcLine = 25;

struct Event {
  std::string name;
  std::string args;  // everything after the name
};

// Drops the time and splits the rest: "0.000000 GPIO 25 1" gives the name GPIO and the arguments
// "25 1". Empty lines, # lines and lines without a space give nothing.
std::optional<Event> parse(const std::string& line) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  const std::size_t name_at = line.find(' ');
  if (name_at == std::string::npos) return std::nullopt;
  const std::size_t args_at = line.find(' ', name_at + 1);
  Event e;
  e.name = line.substr(name_at + 1, args_at == std::string::npos ? std::string::npos : args_at - name_at - 1);
  if (args_at != std::string::npos) e.args = line.substr(args_at + 1);
  return e;
}

// "<n> <crc32> <bytes...>" of a DATA or SPI line.
struct Bytes {
  std::uint64_t count = 0;
  std::uint32_t crc = 0;
};

Bytes bytes_of(const std::string& args) {
  std::istringstream in(args);
  Bytes b;
  std::string crc;
  in >> b.count >> crc;
  // std::stoul throws when the CRC field is not hexadecimal, as in "65537 - -43", so decode()
  // screens out failed SPI lines before calling this.
  b.crc = static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16));
  return b;
}

// A CMD line of a byte that went out: "0x10", or "0x10 DTM1" with the
// command's name; a failed one ends in its error code ("0x04 PON -5").
bool sent_command(const Event& e, std::string& code) {
  if (e.name != "CMD") return false;
  const std::size_t last = e.args.rfind(' ');
  if (last != std::string::npos && e.args.compare(last + 1, 1, "-") == 0 && last + 2 < e.args.size()) return false;
  code = e.args.substr(0, e.args.find(' '));
  return true;
}

bool is_dc_write(const Event& e, int& level) {
  if (e.name != "GPIO") return false;
  std::istringstream in(e.args);
  int line = -1;
  std::string extra;
  if (!(in >> line >> level) || line != kDcLine || (in >> extra)) return false;  // a failed write keeps its line
  return true;
}

struct Run {
  std::string command;
  std::uint64_t count = 0;
  std::uint32_t crc = 0;

  void add(const Bytes& b) {
    // Yields the CRC of the joined bytes from the two CRCs and the length of the second part. The
    // initial 0 is the CRC of no bytes, so the first piece needs no special case.
    crc = static_cast<std::uint32_t>(crc32_combine(crc, b.crc, static_cast<z_off_t>(b.count)));
    count += b.count;
  }
  std::string text() const {
    char crc_hex[16];
    std::snprintf(crc_hex, sizeof crc_hex, "%08X", crc);
    return "CMD " + command + ' ' + std::to_string(count) + ' ' + crc_hex;
  }
};

// "<writes> <size> <n> <crc32> <bytes...>" of an SPIRUN line: its writes of
// `size` bytes, the last one shorter or not, and the "<n> <crc32> ..." part.
struct SpiRun {
  std::uint64_t writes = 0;
  std::uint64_t size = 0;
  std::string bytes;
};

SpiRun spi_run(const std::string& args) {
  std::istringstream in(args);
  SpiRun r;
  in >> r.writes >> r.size;
  // Skipping the blank first leaves text that begins with the byte count, the form bytes_of()
  // reads.
  std::getline(in >> std::ws, r.bytes);
  return r;
}

}  // namespace

std::vector<std::string> decode(std::span<const std::string> lines) {
  std::vector<std::string> out;
  Run run;
  bool open = false;  // a command's run is being collected
  int dc = 0;
  const auto flush = [&] {
    if (open) out.push_back(run.text());
    open = false;
  };
  const auto start = [&](const std::string& command) {
    run = Run{command};
    open = true;
  };
  const auto add = [&](const Bytes& b) {
    if (!open) start("none");  // data with no command before it
    run.add(b);
  };
  for (const std::string& line : lines) {
    const std::optional<Event> e = parse(line);
    if (!e) continue;
    int level = 0;
    std::string code;
    if (sent_command(*e, code)) {
      flush();
      start(code);
      dc = 0;
    } else if (e->name == "DATA") {
      add(bytes_of(e->args));
      dc = 1;
    } else if (is_dc_write(*e, level)) {
      dc = level;
    } else if (e->name == "SPI" && dc == 1 && e->args.find(" -") == std::string::npos) {
      add(bytes_of(e->args));
    } else if (e->name == "SPIRUN" && dc == 1) {
      add(bytes_of(spi_run(e->args).bytes));
    } else {
      // Any other event, a failed write included, closes the run and keeps its place in the
      // output; data after it, with no new command, is listed under "none".
      flush();
      out.push_back(e->name + (e->args.empty() ? "" : " " + e->args));
    }
  }
  flush();
  return out;
}

std::uint64_t link_calls(std::span<const std::string> lines) { return count_calls(lines).link(); }

std::vector<std::vector<std::uint64_t>> burst_chunks(std::span<const std::string> lines) {
  std::vector<std::vector<std::uint64_t>> runs;
  bool in_burst = false;
  for (const std::string& line : lines) {
    const std::optional<Event> e = parse(line);
    if (!e) continue;
    int level = 0;
    if (is_dc_write(*e, level) && level == 1) {
      runs.emplace_back();
      in_burst = true;
    } else if (in_burst && e->name == "SPI") {
      runs.back().push_back(bytes_of(e->args).count);
    } else if (in_burst && e->name == "SPIRUN") {
      const SpiRun r = spi_run(e->args);
      const std::uint64_t total = bytes_of(r.bytes).count;
      for (std::uint64_t i = 0; i + 1 < r.writes; ++i) runs.back().push_back(r.size);
      // The last write gets what the full ones leave: 12 writes of 4096 with 48000 bytes in total
      // give eleven of 4096 and one of 48000 - 45056 = 2944.
      runs.back().push_back(total - (r.writes - 1) * r.size);
    } else {
      in_burst = false;
    }
  }
  return runs;
}

}  // namespace link_trace

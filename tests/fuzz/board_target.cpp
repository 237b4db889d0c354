// The virtual board under random lgpio call sequences: a fresh board with
// outputs off and no idle end, then the input decoded as a list of calls with
// any handles, lines, levels, counts and bytes. The board must never crash,
// its clock must never run backwards, and its trace and violations must stay
// in their documented shape.
#include <lgpio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/fuzz/fuzz_input.h"

namespace epd75::fuzz {
namespace {

constexpr std::size_t kMaxCalls = 256;
constexpr int kMaxBuffer = 64;

constexpr std::array<const char*, 5> kFaultSets = {"", "no-panel", "busy-stuck", "no-spi", "no-gpiochip"};
constexpr std::array<int, 8> kPanelLines = {17, 25, 24, 17, 25, 24, 0, 53};

// Handles are small numbers; now and then a wrong one.
int handle(Input& in) {
  const std::uint8_t v = in.take<std::uint8_t>();
  return (v & 0x80u) != 0 ? static_cast<int>(static_cast<std::int8_t>(v)) : v % 6;
}

// Mostly the panel's lines, sometimes any number.
int line(Input& in) {
  const std::uint8_t v = in.take<std::uint8_t>();
  return (v & 0x80u) != 0 ? in.take<std::int32_t>() : kPanelLines[v % kPanelLines.size()];
}

// A count for a buffer of kMaxBuffer bytes: within it, or negative.
int count(Input& in) { return static_cast<int>(in.below(kMaxBuffer + 3)) - 2; }

// Sleeps: mostly short, sometimes any double (NaN, negative, huge).
double seconds(Input& in) {
  const std::uint8_t kind = in.take<std::uint8_t>();
  if (kind % 8 == 0) return in.take<double>();
  return static_cast<double>(in.take<std::uint32_t>() % 20'000'000u) * 1e-6;  // up to 20 s
}

}  // namespace

const char* board(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  epd75::sim::Options options;
  options.faults = kFaultSets[in.below(kFaultSets.size())];
  epd75::sim::reset(options);  // no output folder, no idle end

  std::array<char, kMaxBuffer> buffer{};
  double last_clock = epd75::sim::now();
  for (std::size_t call = 0; call < kMaxCalls && !in.empty(); ++call) {
    // Arguments are read into locals first: C++ leaves their order in a call open.
    const std::uint32_t op = in.below(18);
    const int h = handle(in);
    const int l = line(in);
    const int level = static_cast<int>(in.take<std::int8_t>() % 3);
    const int flags = in.take<std::uint8_t>() % 2 != 0 ? LG_SET_PULL_UP : 0;
    switch (op) {
      case 0: lgGpiochipOpen(static_cast<int>(in.below(6))); break;
      case 1: lgGpioClaimInput(h, flags, l); break;
      case 2: lgGpioClaimOutput(h, flags, l, level); break;
      case 3: lgGpioRead(h, l); break;
      case 4: lgGpioWrite(h, l, level); break;
      case 5: {
        const float frequency = in.take<float>();
        const float duty = in.take<float>();
        const int offset = in.take<std::int16_t>();
        const int cycles = in.take<std::int16_t>();
        lgTxPwm(h, l, frequency, duty, offset, cycles);
        break;
      }
      case 6: {
        const int device = static_cast<int>(in.below(3));
        const int channel = static_cast<int>(in.below(3));
        lgSpiOpen(device, channel, in.take<std::int32_t>(), flags);
        break;
      }
      case 7: {
        const int n = count(in);
        lgSpiRead(h, level == 2 ? nullptr : buffer.data(), n);
        break;
      }
      case 8: {
        const std::vector<std::uint8_t> bytes = in.run(kMaxBuffer);
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        const int n = level == 2 ? count(in) : static_cast<int>(bytes.size());
        lgSpiWrite(h, level == 1 && n == 0 ? nullptr : buffer.data(), n);
        break;
      }
      case 9: {
        const std::string path = in.text(24);
        lgSerialOpen(level == 2 ? nullptr : path.c_str(), 9600, 0);
        break;
      }
      case 10: lgSerialWriteByte(h, in.take<std::int16_t>()); break;
      case 11: lgSerialReadByte(h); break;
      case 12: {
        const std::vector<std::uint8_t> bytes = in.run(kMaxBuffer);
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        const int n = level == 2 ? count(in) : static_cast<int>(bytes.size());
        lgSerialWrite(h, level == 1 ? nullptr : buffer.data(), n);
        break;
      }
      case 13: {
        const int n = count(in);
        lgSerialRead(h, level == 2 ? nullptr : buffer.data(), n);
        break;
      }
      case 14: lgI2cOpen(static_cast<int>(in.below(3)), in.take<std::int16_t>(), 0); break;
      case 15: lguSleep(seconds(in)); break;
      case 16: lguTimestamp(); break;
      default: {
        // A command or data byte as the driver sends it: line 25, then one byte on the link.
        const char byte = static_cast<char>(in.take<std::uint8_t>());
        lgGpioWrite(h, 25, level & 1);
        lgSpiWrite(h, &byte, 1);
        break;
      }
    }
    const double clock = epd75::sim::now();
    if (!(clock >= last_clock)) return "the board clock ran backwards";
    last_clock = clock;
  }

  const std::vector<std::string> trace = epd75::sim::trace();
  if (trace.empty() || trace.front() != "# epd-sim trace 2") return "trace lost its header line";
  for (const epd75::sim::Violation& v : epd75::sim::violations()) {
    if (v.text.empty() || v.text.find('\n') != std::string::npos) return "a violation that is not one line";
  }
  if (epd75::sim::summary().rfind("epd-sim: ", 0) != 0) return "summary lost its prefix";
  return nullptr;
}

}  // namespace epd75::fuzz

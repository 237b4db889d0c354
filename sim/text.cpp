/*
 * Builds the short strings the simulator prints: format does the printf work beneath fixed,
 * clock_text and shown_text, while the rest work on digits or characters directly.
 */
#include "sim/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace epd75::sim {

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style by design; the format attribute has the compiler check every call
std::string format(const char* fmt, ...) {
  char small[128];
  va_list args;
  va_start(args, fmt);
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string text;
  if (n < 0) {
    va_end(again);
    return text;
  }
  // n leaves out the terminating zero: 127 characters still fit in small, 128 take the second
  // pass, whose extra byte for the zero is cut off afterwards.
  if (static_cast<std::size_t>(n) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(n));
  } else {
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return text;
}

std::string fixed(double value, int decimals) { return format("%.*f", decimals, value); }

std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: in 192004 that is at i = 3.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

std::string shown_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped so that a literal \x0A in the input can't pass for an escaped line
    // break; bytes from 0x80 up stay, which keeps UTF-8 whole.
    if (byte < 0x20 || byte == 0x7F || c == '\\')
      out += format("\\x%02X", byte);
    else
      out += c;
  }
  return out;
}

std::string clock_text(int hz) {
  if (hz >= 1'000'000) return format("%g MHz", hz / 1e6);
  if (hz >= 1'000) return format("%g kHz", hz / 1e3);
  return format("%d Hz", hz);
}

}  // namespace epd75::sim

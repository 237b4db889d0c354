// The service's log: one line an event, with the priorities syslog and
// journald number them.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace epd75::show {

enum class Priority { error = 3, warning = 4, notice = 5, info = 6 };
using Log = std::function<void(Priority, const std::string&)>;

// `text` as a log line quotes it: control bytes and backslashes as \xNN, so
// that what comes from outside (a file name, a request) stays one line.
inline std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace epd75::show

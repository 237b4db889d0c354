// What the project's tools share in reading their command lines.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace epd75::tools {

// The arguments with every "--name=value" as two, "--name" and "value", so
// that an option takes its value either way; everything else as it is.
inline std::vector<std::string> split_equals(std::span<const std::string> args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    const auto equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string::npos && equals > 2) {
      out.push_back(arg.substr(0, equals));
      out.push_back(arg.substr(equals + 1));
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

}  // namespace epd75::tools

// Small text helpers for the board's trace, summary and report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace epd75::sim {

// printf-style formatting into a string of any length.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// `value` with `decimals` digits after the point: fixed(1.5, 3) is "1.500".
std::string fixed(double value, int decimals);

// 192004 -> "192,004"
std::string grouped(std::uint64_t value);

// counted(1, "refresh", "refreshes") is "1 refresh", counted(2, ...) "2 refreshes".
std::string counted(std::size_t n, const char* one, const char* many);

// A clock in its unit: clock_text(8000000) is "8 MHz", then "1.25 MHz", "500 kHz", "300 Hz".
std::string clock_text(int hz);

// Line breaks turned into blanks, so the text fits one line of a trace or summary.
std::string one_line(std::string text);

// Control bytes (and the backslash) as \xNN: text from outside (a path from
// the environment, say) shown on one line of the summary or of an error.
std::string shown_text(const std::string& text);

}  // namespace epd75::sim

// The run's report as one self-contained HTML page, and the screen as a PNG.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim.h"

namespace epd_sim {

// The screen as an 800 x 480 indexed PNG: white #FFFFFF, black #000000, red #D00000.
std::vector<std::uint8_t> encode_screen(std::span<const Colour> screen);

std::string base64(std::span<const std::uint8_t> bytes);
std::string html_escape(const std::string& text);

struct ReportInput {
  std::string title;  // the summary line
  int refresh_count = 0;
  int violation_count = 0;
  double board_time = 0;                                   // seconds
  std::vector<std::pair<std::string, std::string>> facts;  // settings and totals, in order
  std::vector<std::string> notes;
  std::span<const Refresh> refreshes;
  std::span<const std::vector<std::uint8_t>> frames;  // the PNG of each refresh, same order
  std::span<const Violation> violations;
};

// One self-contained HTML page: inline CSS, pictures as data URIs, no script.
std::string render_report(const ReportInput& input);

}  // namespace epd_sim

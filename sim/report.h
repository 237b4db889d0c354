// The run's report as one self-contained HTML page: a summary, a timeline,
// a row per refresh with its picture, and the checker's findings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/pictures.h"
#include "sim/sim.h"
#include "sim/timeline.h"

namespace epd_sim {

std::string base64(std::span<const std::uint8_t> bytes);
std::string html_escape(const std::string& text);

// A refresh's pictures, encoded once when it ended.
struct FramePicture {
  std::string png_uri;      // the screen after the refresh, as a data: URI
  std::string changes_uri;  // the pixels it changed marked on it; empty when none changed
  std::uint64_t to_white = 0;
  std::uint64_t to_black = 0;
  std::uint64_t to_red = 0;
};

struct ReportInput {
  std::string title;  // the summary line
  int refresh_count = 0;
  int violation_count = 0;
  int warning_count = 0;
  double board_time = 0;                                   // seconds
  double busy_time = 0;                                    // seconds the busy line was low
  std::vector<std::pair<std::string, std::string>> facts;  // settings and totals, in order
  std::vector<std::string> notes;
  std::span<const Refresh> refreshes;
  std::span<const FramePicture> pictures;  // one for each refresh, same order
  std::span<const Violation> violations;
  std::span<const Warning> warnings;
  const Timeline* timeline = nullptr;
};

// One self-contained HTML page: inline CSS and SVG, pictures as data URIs, no script.
std::string render_report(const ReportInput& input);

}  // namespace epd_sim

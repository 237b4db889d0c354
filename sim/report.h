// The run's report as one self-contained HTML page: a summary, a timeline,
// a row per refresh with its picture, and the checker's findings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/pictures.h"
#include "sim/sim.h"
#include "sim/timeline.h"

namespace epd75::sim {

std::string base64(std::span<const std::uint8_t> bytes);
std::string html_escape(const std::string& text);
// "white (BDV 01)", "floating (BDZ)", ...: the border a refresh drove.
std::string border_text(const Configuration& config);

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
  std::uint64_t refresh_count = 0;
  std::uint64_t violation_count = 0;
  std::uint64_t warning_count = 0;
  double board_time = 0;                                   // seconds
  double busy_time = 0;                                    // seconds the busy line was low
  std::vector<std::pair<std::string, std::string>> facts;  // settings and totals, in order
  std::vector<std::string> notes;
  // The refreshes listed, each with its picture (same order; a picture
  // without a png_uri is left out). In a long run they are the first and
  // the last ones, the rest left out after the first `rows_split`.
  std::span<const Refresh> refreshes;
  std::span<const FramePicture> pictures;
  std::size_t rows_split = 0;
  // Every refresh the board kept (kept.h), listed or not: the kinds of
  // those left out of the list are counted from it.
  std::span<const Refresh> all_refreshes;
  // The violations and warnings kept (the first and the last of a long run).
  std::span<const Violation> violations;
  std::span<const Warning> warnings;
  const Timeline* timeline = nullptr;
  std::optional<PanelCare> care;  // the panel care section; none without
};

// One self-contained HTML page: inline CSS and SVG, pictures as data URIs, no script.
std::string render_report(const ReportInput& input);

}  // namespace epd75::sim

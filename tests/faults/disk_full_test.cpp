// The demo on a disk that fills up (a file size limit, RLIMIT_FSIZE: writes
// past it fail with EFBIG as they would with ENOSPC): the trace keeps whole
// lines, no report contradicts the summary, every lost output is named and
// the run ends with status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "pngio/pngio.h"
#include "tests/faults/demo_process.h"

namespace fs = std::filesystem;

namespace faults {
namespace {

// The demo's frames, as docs/virtual-board.md names them.
const std::vector<std::string> kDemoFrames = {
    "001-full.png",    "002-full.png",    "003-full.png",    "004-fast.png",    "005-full.png",
    "006-partial.png", "007-partial.png", "008-partial.png", "009-partial.png", "010-partial.png",
    "011-partial.png", "012-full.png",    "013-partial.png", "014-full.png",    "015-full.png"};

std::string last_line(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  return lines.empty() ? std::string() : lines.back();
}

std::string html_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

TEST(DiskFull, LostOutputsAreNamedAndNothingLeftContradictsTheSummary) {
  struct Case {
    std::uint64_t limit;
    std::vector<std::string> named;  // in the summary's note, in the order they failed, which timing decides
    bool report_left;
    std::vector<std::string> missing_frames;
  };
  const Case cases[] = {
      // The trace (13 KB in all) stops at a whole line; the report fits not
      // even without its pictures; the one frame past the limit is missing.
      {12 * 1024,
       {"trace.txt (File too large: it stops after line ", "report.html (File too large: none left in its place)",
        "frames/004-fast.png (File too large)"},
       false,
       {"004-fast.png"}},
      // Only the report with its pictures (340 KB) is too large: written without them.
      {64 * 1024, {"report.html (File too large: written without its pictures)"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    TempDir dir;
    const DemoRun run = run_demo(dir, {}, 60, {}, c.limit);
    ASSERT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.status, 2) << "outputs were lost";
    const std::string summary = last_line(run.err);
    ASSERT_TRUE(summary.starts_with("epd-sim: 15 refreshes, 0 violations, ")) << run.err;
    const std::size_t note = summary.find("; outputs incomplete: ");
    ASSERT_NE(note, std::string::npos) << summary;
    for (const std::string& name : c.named)
      EXPECT_NE(summary.find(name, note), std::string::npos) << name << " in " << summary;

    const std::string trace = test_process::slurp(run.out_dir / "trace.txt");
    EXPECT_TRUE(trace.ends_with("\n")) << "whole lines only";
    EXPECT_LE(trace.size(), c.limit);
    const std::vector<std::string> lines = lines_of(trace);
    static const std::regex event(R"(\d+\.\d{6} [A-Z]+( .*)?)");
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], event)) << lines[i];
    const std::string stops = "it stops after line " + std::to_string(lines.size()) + ")";
    EXPECT_EQ(summary.find("trace.txt") == std::string::npos, summary.find(stops) == std::string::npos) << summary;

    EXPECT_EQ(fs::exists(run.out_dir / "report.html"), c.report_left);
    if (c.report_left) {
      const std::string report = test_process::slurp(run.out_dir / "report.html");
      EXPECT_NE(report.find(html_escaped(summary)), std::string::npos) << "the report carries the final summary";
      EXPECT_EQ(report.find("data:image/png"), std::string::npos);
    }
    // Each frame that is there is whole; the missing ones are those named.
    std::vector<std::string> missing;
    for (const std::string& name : kDemoFrames) {
      const fs::path frame = run.out_dir / "frames" / name;
      if (!fs::exists(frame))
        missing.push_back(name);
      else
        EXPECT_EQ(epd75::png::read(frame).width, 800) << frame;
    }
    EXPECT_EQ(missing, c.missing_frames);
  }
}

}  // namespace
}  // namespace faults

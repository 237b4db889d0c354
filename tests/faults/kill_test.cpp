// The demo killed with SIGKILL at moments spread over a virtual run: every
// output file that exists must be whole. Pictures and the report are written
// through a temporary name ("<name>.tmp-XXXXXX") and renamed, so a temporary
// may be left behind (the next run sweeps it); it is never one of the
// outputs. The trace grows by whole lines.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "pngio/pngio.h"
#include "tests/faults/demo_process.h"

namespace fs = std::filesystem;

namespace faults {
namespace {

bool is_temporary(const fs::path& file) { return file.filename().string().find(".tmp") != std::string::npos; }

// "<t> <EVENT> <args…>": six decimals, then an upper-case event name.
void expect_trace_whole(const fs::path& file) {
  const std::string text = test_process::slurp(file);
  ASSERT_TRUE(text.ends_with("\n")) << "trace.txt cut short";
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "# epd-sim trace 2");
  static const std::regex event(R"(\d+\.\d{6} [A-Z]+( .*)?)");
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], event)) << "line " << i << ": " << lines[i];
}

void expect_outputs_whole(const fs::path& out_dir) {
  if (!fs::exists(out_dir)) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out_dir)) {
    const fs::path& file = entry.path();
    if (!entry.is_regular_file() || is_temporary(file)) continue;
    SCOPED_TRACE(file.string());
    if (file.extension() == ".png") {
      const epd75::png::Rgba image = epd75::png::read(file);  // throws on a cut file
      EXPECT_EQ(image.width, 800);
      EXPECT_EQ(image.height, 480);
    } else if (file.filename() == "report.html") {
      std::string text = test_process::slurp(file);
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
      EXPECT_TRUE(text.ends_with("</html>"));
    } else if (file.filename() == "trace.txt") {
      expect_trace_whole(file);
    } else {
      ADD_FAILURE() << "an output file the board does not write";
    }
  }
}

// Kills as the k-th frame appears, k = 1 … 10 of the demo's 15: always in
// the middle of the run, at a moment that lands anywhere among the writes
// that follow a refresh.
TEST(Killed, EveryOutputLeftIsWhole) {
  constexpr int kTries = 10;
  for (int k = 1; k <= kTries; ++k) {
    SCOPED_TRACE("killed as frame " + std::to_string(k) + " appeared");
    TempDir dir;
    const fs::path frames = dir.path() / "out" / "frames";
    const auto frame_count = [&] {
      std::error_code ec;
      int n = 0;
      for (fs::directory_iterator it(frames, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temporary(it->path())) ++n;
      }
      return n;
    };
    const DemoRun run = run_demo(dir, {}, 60, [&] { return frame_count() >= k; });
    EXPECT_EQ(run.signal, SIGKILL) << "the run ended before frame " << k;
    EXPECT_GE(frame_count(), k);
    expect_outputs_whole(run.out_dir);
  }
}

TEST(Killed, RealTimeRunKilledDuringItsFirstRefresh) {
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const DemoRun run = run_demo(dir, {{"EPD_SIM_REALTIME", "1"}}, 30,
                               [&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(1); });
  EXPECT_EQ(run.signal, SIGKILL);
  expect_trace_whole(run.out_dir / "trace.txt");
  expect_outputs_whole(run.out_dir);
}

}  // namespace
}  // namespace faults

// The board's files: frames as each refresh ends, screen.png, trace.txt and
// the self-contained report.
#include <gtest/gtest.h>
#include <lgpio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pngio/pngio.h"
#include "sim/output.h"
#include "sim/sim.h"
#include "sim/text.h"
#include "tests/sim/board_drive.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class OutputFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("epd-output-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    epd_sim::reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(OutputFiles, EachRefreshWritesItsFrameAndTheRunSoFar) {
  epd_sim::reset(board_drive::options("", dir_.string()));
  board_drive::open_board();
  board_drive::init();
  board_drive::frame();
  // Written when the refresh ended, before anything asks for outputs.
  ASSERT_EQ(epd_sim::refreshes().size(), 1u);
  EXPECT_EQ(epd_sim::refreshes()[0].frame, "frames/001-full.png");
  const epd_png::Rgba png = epd_png::read(dir_ / "frames/001-full.png");
  ASSERT_EQ(png.pixels.size(), 800u * 480u * 4u);
  const std::vector<epd_sim::Colour> screen = epd_sim::screen();
  const epd_png::Rgb colours[3] = {EPD_RGB_WHITE, EPD_RGB_BLACK, EPD_RGB_RED};
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const epd_png::Rgb& want = colours[static_cast<int>(screen[i])];
    wrong += png.pixels[i * 4] != want[0] || png.pixels[i * 4 + 1] != want[1] || png.pixels[i * 4 + 2] != want[2];
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(epd_sim::pixel(0, 0), epd_sim::Colour::black);
  EXPECT_EQ(epd_sim::pixel(0, 479), epd_sim::Colour::red);

  const std::string trace_at_refresh = read_text(dir_ / "trace.txt");
  EXPECT_TRUE(joined(epd_sim::trace()).starts_with(trace_at_refresh));
  EXPECT_NE(trace_at_refresh.find(" REFRESH full 0 0 799 479 17.100000 frames/001-full.png\n"), std::string::npos);
  EXPECT_EQ(occurrences(read_text(dir_ / "report.html"), "<tr id=\"refresh-"), 1u);

  board_drive::deep_sleep();
  board_drive::init();
  board_drive::frame();
  board_drive::deep_sleep();
  epd_sim::write_outputs();
  EXPECT_TRUE(fs::exists(dir_ / "frames/002-full.png"));
  EXPECT_EQ(read_text(dir_ / "trace.txt"), joined(epd_sim::trace()));
  const std::string report = read_text(dir_ / "report.html");
  EXPECT_EQ(occurrences(report, "<tr id=\"refresh-"), 2u);
  EXPECT_EQ(occurrences(report, "<img class=\"frame\""), 2u);
  EXPECT_EQ(occurrences(report, "src=\"data:image/png;base64,"), occurrences(report, "src=\""))
      << "every picture embedded";
  EXPECT_NE(report.find(epd_sim::summary()), std::string::npos);
}

TEST_F(OutputFiles, ReportListsViolationsEscaped) {
  epd_sim::reset(board_drive::options("", dir_.string()));
  board_drive::open_board();
  board_drive::reset_pulse();
  board_drive::command(0xEE);  // not a command of this panel
  board_drive::command(0x04);
  epd_sim::write_outputs();
  ASSERT_FALSE(epd_sim::violations().empty());
  const std::string report = read_text(dir_ / "report.html");
  for (const epd_sim::Violation& v : epd_sim::violations())
    EXPECT_NE(report.find(epd_sim::html_escape(v.text)), std::string::npos) << v.text;
  EXPECT_NE(report.find("No refresh ended"), std::string::npos);
}

// What an earlier run left that would mix with this run's goes; its report
// and screen are replaced at once; other files stay.
TEST_F(OutputFiles, AnEarlierRunsFilesAreReplacedOrRemovedOtherFilesStay) {
  fs::create_directories(dir_ / "frames");
  const char* gone[] = {"frames/001-full.png", "frames/017-partial.png", "report.html.tmp-a1B2c3",
                        "trace.txt.tmp4242",   "screen.png.tmp-XXXXXX",  "frames/003-fast.png.tmp-q9Zq9Z"};
  const char* kept[] = {"frames/notes.txt",        "keep.png",         "notes.txt.tmp-a1B2c3",
                        "report.html.tmp-toolong", "report.html.tmp-", "frames/notes.png.tmp-a1B2c3"};
  for (const char* name : gone) std::ofstream(dir_ / name) << "old";
  for (const char* name : kept) std::ofstream(dir_ / name) << "old";
  for (const char* name : {"report.html", "screen.png", "trace.txt"}) std::ofstream(dir_ / name) << "old";
  epd_sim::reset(board_drive::options("", dir_.string()));
  for (const char* name : gone) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(read_text(dir_ / "trace.txt"), "# epd-sim trace 2\n");
  EXPECT_NE(read_text(dir_ / "report.html").find("No refresh ended"), std::string::npos);
  const epd_png::Rgba screen = epd_png::read(dir_ / "screen.png");
  EXPECT_EQ(std::count(screen.pixels.begin(), screen.pixels.end(), 0xFF), 800 * 480 * 4) << "a white screen";
}

// A symlink planted as trace.txt is replaced, not written through.
TEST_F(OutputFiles, TraceIsNeverWrittenThroughASymlink) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "victim") << "precious";
  fs::create_symlink(dir_ / "victim", dir_ / "trace.txt");
  epd_sim::reset(board_drive::options("", dir_.string()));
  board_drive::open_board();
  epd_sim::write_outputs();
  EXPECT_EQ(read_text(dir_ / "victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(dir_ / "trace.txt"));
  EXPECT_EQ(read_text(dir_ / "trace.txt"), joined(epd_sim::trace()));
}

// The trace grows in place as the run goes: the file open before a refresh gets its lines.
TEST_F(OutputFiles, TraceIsAppendedNotRewritten) {
  epd_sim::reset(board_drive::options("", dir_.string()));
  board_drive::open_board();
  lguSleep(0.001);  // no refresh yet: the lines so far are in the file
  EXPECT_NE(read_text(dir_ / "trace.txt").find(" OPEN gpiochip "), std::string::npos);
  board_drive::init();
  board_drive::frame();
  std::ifstream before(dir_ / "trace.txt", std::ios::binary);
  const std::string first = read_text(dir_ / "trace.txt");
  board_drive::deep_sleep();
  board_drive::init();
  board_drive::frame();
  std::ostringstream grown;
  grown << before.rdbuf();
  EXPECT_TRUE(grown.str().starts_with(first));
  EXPECT_NE(grown.str().find("frames/002-full.png\n", first.size()), std::string::npos);
}

// One process may make boards on one folder one after the other.
TEST_F(OutputFiles, ABoardMadeAgainOnItsFolderTakesItOver) {
  epd_sim::reset(board_drive::options("", dir_.string()));
  EXPECT_NO_THROW(epd_sim::reset(board_drive::options("", dir_.string())));
}

TEST_F(OutputFiles, AnOutputFolderThatCannotBeMadeIsRefused) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  EXPECT_THROW(epd_sim::reset(board_drive::options("", (dir_ / "file" / "out").string())), std::runtime_error);
}

TEST(OutputEncoding, Base64OfTheStandardsVectors) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                       Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
    const std::string in = c.in;
    EXPECT_EQ(epd_sim::base64(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size())), c.out);
  }
  const std::uint8_t high[3] = {0xFF, 0xFE, 0xFD};
  EXPECT_EQ(epd_sim::base64(high), "//79");
}

TEST(OutputText, NumbersAndLongFormattedText) {
  EXPECT_EQ(epd_sim::grouped(0), "0");
  EXPECT_EQ(epd_sim::grouped(999), "999");
  EXPECT_EQ(epd_sim::grouped(1000), "1,000");
  EXPECT_EQ(epd_sim::grouped(192004), "192,004");
  EXPECT_EQ(epd_sim::grouped(12345678901), "12,345,678,901");
  EXPECT_EQ(epd_sim::fixed(17.1, 6), "17.100000");
  const std::string long_text(300, 'x');
  EXPECT_EQ(epd_sim::format("<%s>", long_text.c_str()), "<" + long_text + ">");
}

TEST(OutputEncoding, HtmlEscapesMarkup) {
  EXPECT_EQ(epd_sim::html_escape("a<b & \"c\">"), "a&lt;b &amp; &quot;c&quot;&gt;");
}

}  // namespace

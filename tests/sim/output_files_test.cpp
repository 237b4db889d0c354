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
#include "sim/trace.h"
#include "tests/sim/board_drive.h"

namespace {

namespace fs = std::filesystem;

// Opens in binary so that comparisons with the board's text are byte for byte. A file that cannot
// be opened reads as an empty string, not as an error, so a test that would also pass on empty
// text needs a second check.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Ends every line with a newline, the last one too, because trace.txt is compared with the result
// byte for byte. No lines give an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Each search resumes one character after the start of the last hit, so overlapping hits count as
// well: "aa" is found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives each test a folder of its own, named after the process and the test, so that tests run in
// parallel do not share files. SetUp only clears that path; the folder itself is made by the
// board's reset, or by a test that plants files before it.
class OutputFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("epd-output-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // The order matters: the test's board is replaced while its folder still exists, and only then
    // is the folder deleted.
    epd75::sim::reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// Looks at the folder twice: once right after a refresh, with no call to write_outputs, and once
// after a second refresh and an explicit write. The first look shows that the end of a refresh
// alone puts the files on disk.
TEST_F(OutputFiles, EachRefreshWritesItsFrameAndTheRunSoFar) {
  epd75::sim::reset(board_drive::options("", dir_.string()));
  board_drive::open_board();
  board_drive::init();
  board_drive::frame();
  // Written when the refresh ended, before anything asks for outputs.
  ASSERT_EQ(epd75::sim::refreshes().size(), 1u);
  EXPECT_EQ(epd75::sim::refreshes()[0].frame, "frames/001-full.png");
  const epd75::png::Rgba png = epd75::png::read(dir_ / "frames/001-full.png");
  ASSERT_EQ(png.pixels.size(), 800u * 480u * 4u);
  const std::vector<epd75::sim::Colour> screen = epd75::sim::screen();
  // Indexed below by the numeric value of Colour, so the order white, black, red has to follow
  // that enum.
  const epd75::png::Rgb colours[3] = {EPD_RGB_WHITE, EPD_RGB_BLACK, EPD_RGB_RED};
  // Mismatches are counted and checked once, since an expectation for each of the 384,000 pixels
  // could flood the log with failures.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const epd75::png::Rgb& want = colours[static_cast<int>(screen[i])];
    // A pixel is four bytes in the picture, so pixel i starts at i * 4. The fourth byte, alpha, is
    // not compared.
    wrong += png.pixels[i * 4] != want[0] || png.pixels[i * 4 + 1] != want[1] || png.pixels[i * 4 + 2] != want[2];
  }
  EXPECT_EQ(wrong, 0u);
  // Two known pixels tie the comparison to the frame that was sent; without them a blank screen
  // and an equally blank picture would agree too.
  EXPECT_EQ(epd75::sim::pixel(0, 0), epd75::sim::Colour::black);
  EXPECT_EQ(epd75::sim::pixel(0, 479), epd75::sim::Colour::red);

  const std::string trace_at_refresh = read_text(dir_ / "trace.txt");
  // Only a prefix is asked for, because the board may hold lines that the file has not taken yet.
  // An empty file would pass this as well, so the next check looks for the refresh line itself.
  EXPECT_TRUE(joined(epd75::sim::trace()).starts_with(trace_at_refresh));
  EXPECT_NE(trace_at_refresh.find(" REFRESH full 0 0 799 479 17.100000 frames/001-full.png\n"), std::string::npos);
  EXPECT_EQ(occurrences(read_text(dir_ / "report.html"), "<tr id=\"refresh-"), 1u);

  board_drive::deep_sleep();
  board_drive::init();
  board_drive::frame();
  board_drive::deep_sleep();
  epd75::sim::write_outputs();
  EXPECT_TRUE(fs::exists(dir_ / "frames/002-full.png"));
  // After write_outputs nothing may be outstanding, so here the file must equal the whole trace
  // and not just begin it.
  EXPECT_EQ(read_text(dir_ / "trace.txt"), joined(epd75::sim::trace()));
  const std::string report = read_text(dir_ / "report.html");
  EXPECT_EQ(occurrences(report, "<tr id=\"refresh-"), 2u);
  EXPECT_EQ(occurrences(report, "<img class=\"frame\""), 2u);
  // Comparing the two counts shows that every src attribute holds a data URI, whatever the number
  // of pictures, so the report needs no file beside it.
  EXPECT_EQ(occurrences(report, "src=\"data:image/png;base64,"), occurrences(report, "src=\""))
      << "every picture embedded";
  EXPECT_NE(report.find(epd75::sim::summary()), std::string::npos);
}

// Provokes violations without any refresh, so one report shows both the list of violations and the
// text for a run with no refresh.
TEST_F(OutputFiles, ReportListsViolationsEscaped) {
  epd75::sim::reset(board_drive::options("", dir_.string()));
  board_drive::open_board();
  board_drive::reset_pulse();
  board_drive::command(0xEE);  // not a command of this panel
  board_drive::command(0x04);
  epd75::sim::write_outputs();
  // Without this the loop below would pass by having nothing to check.
  ASSERT_FALSE(epd75::sim::violations().empty());
  const std::string report = read_text(dir_ / "report.html");
  for (const epd75::sim::Violation& v : epd75::sim::violations())
    EXPECT_NE(report.find(epd75::sim::html_escape(v.text)), std::string::npos) << v.text;
  EXPECT_NE(report.find("No refresh ended"), std::string::npos);
}

// What an earlier run left that would mix with this run's goes; its report
// and screen are replaced at once; other files stay.
TEST_F(OutputFiles, AnEarlierRunsFilesAreReplacedOrRemovedOtherFilesStay) {
  fs::create_directories(dir_ / "frames");
  // Names the board must clear away: frames in both number forms, and temporary files of its own
  // outputs, whose names end in ".tmp-" and six characters or in ".tmp" and digits.
  const char* gone[] = {"frames/001-full.png",     "frames/017-partial.png",        "report.html.tmp-a1B2c3",
                        "trace.txt.tmp4242",       "screen.png.tmp-XXXXXX",         "frames/003-fast.png.tmp-q9Zq9Z",
                        "frames/_001000-full.png", "frames/__001000000-partial.png"};
  // Near misses that must survive: a suffix of seven characters or of none, a temporary file of
  // something the board does not write, and "_01", which has too few digits for a number behind an
  // underscore.
  const char* kept[] = {"frames/notes.txt",        "keep.png",         "notes.txt.tmp-a1B2c3",
                        "report.html.tmp-toolong", "report.html.tmp-", "frames/notes.png.tmp-a1B2c3",
                        "frames/_01-full.png"};
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the reset looks at the folder.
  for (const char* name : gone) std::ofstream(dir_ / name) << "old";
  for (const char* name : kept) std::ofstream(dir_ / name) << "old";
  for (const char* name : {"report.html", "screen.png", "trace.txt"}) std::ofstream(dir_ / name) << "old";
  epd75::sim::reset(board_drive::options("", dir_.string()));
  for (const char* name : gone) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  // Nothing has been driven yet, so the new trace holds its heading line alone.
  EXPECT_EQ(read_text(dir_ / "trace.txt"), "# epd-sim trace 2\n");
  EXPECT_NE(read_text(dir_ / "report.html").find("No refresh ended"), std::string::npos);
  const epd75::png::Rgba screen = epd75::png::read(dir_ / "screen.png");
  // Counts bytes, not pixels: 800 * 480 * 4 = 1,536,000 of them must be 0xFF, which covers alpha
  // as well as the three colours.
  EXPECT_EQ(std::count(screen.pixels.begin(), screen.pixels.end(), 0xFF), 800 * 480 * 4) << "a white screen";
}

// A symlink planted as trace.txt is replaced, not written through.
TEST_F(OutputFiles, TraceIsNeverWrittenThroughASymlink) {
  // The link has to be there before the board starts, so the test makes the folder itself.
  fs::create_directories(dir_);
  std::ofstream(dir_ / "victim") << "precious";
  fs::create_symlink(dir_ / "victim", dir_ / "trace.txt");
  epd75::sim::reset(board_drive::options("", dir_.string()));
  board_drive::open_board();
  epd75::sim::write_outputs();
  EXPECT_EQ(read_text(dir_ / "victim"), "precious");
  // The intact victim alone would not show that the link was replaced; the path must have become a
  // file of its own that holds the trace.
  EXPECT_FALSE(fs::is_symlink(dir_ / "trace.txt"));
  EXPECT_EQ(read_text(dir_ / "trace.txt"), joined(epd75::sim::trace()));
}

// Whatever another user plants under a name the board writes (a symlink to
// their file, a hard link to it, a symlink to their folder in place of
// frames/) is replaced, never written through: in the output folder and in a
// device's folder alike.
TEST_F(OutputFiles, NoOutputIsWrittenThroughWhatIsPlantedInItsPlace) {
  struct Case {
    const char* name;
    bool hard;  // a hard link, else a symlink
  };
  // Names are relative to the output folder. Those under spidev0.1 belong to the second device
  // opened below, and the bare folder names are replaced as a whole.
  const Case cases[] = {{"report.html", false},         {"screen.png", false}, {"frames/001-full.png", false},
                        {"report.html", true},          {"frames", false},     {"spidev0.1/report.html", false},
                        {"spidev0.1/screen.png", true}, {"spidev0.1", false},  {"spidev0.1/frames", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.hard ? " (hard link)" : ""));
    fs::remove_all(dir_);
    // Lies beside dir_ and not in it, so clearing dir_ leaves it alone. For the same reason
    // TearDown does not remove it, and the loop does so itself.
    const fs::path victim = fs::path(dir_.string() + "-victim");
    fs::remove_all(victim);
    fs::create_directories(victim);
    std::ofstream(victim / "file") << "precious";
    epd75::sim::reset(board_drive::options("", (dir_ / "out").string()));
    board_drive::open_board();
    const int second = lgSpiOpen(0, 1, 8000000, 0);  // makes spidev0.1/
    ASSERT_GE(second, 0);
    const fs::path planted = dir_ / "out" / c.name;
    // Planting happens after the reset and the open, so the clean-up at start cannot be what
    // removes the link. Whatever already has the name must go first, or creating the link would
    // fail.
    fs::remove_all(planted);
    // These names are folders to the board, so the link points to the victim folder; the others
    // point to the file in it.
    if (std::string(c.name).ends_with("frames") || std::string(c.name) == "spidev0.1")
      fs::create_directory_symlink(victim, planted);
    else if (c.hard)
      fs::create_hard_link(victim / "file", planted);
    else
      fs::create_symlink(victim / "file", planted);
    board_drive::init();
    board_drive::frame();
    epd75::sim::write_outputs();
    const char unknown = static_cast<char>(0xEE);
    lgSpiWrite(second, &unknown, 1);  // something for spidev0.1's files to show
    epd75::sim::write_outputs();
    EXPECT_EQ(read_text(victim / "file"), "precious");
    // The victim folder starts with one entry. A second would mean that a file was written through
    // a folder link, which the check of the file's text would not notice.
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator{}), 1) << "nothing added there";
    EXPECT_FALSE(fs::is_symlink(planted));
    EXPECT_TRUE(fs::exists(planted));
    EXPECT_TRUE(fs::exists(dir_ / "out/frames/001-full.png"));
    epd75::sim::reset();
    fs::remove_all(victim);
  }
}

// A path from the environment with control bytes in it keeps the summary on one line.
TEST_F(OutputFiles, ControlBytesOfTheFolderNameShowAsEscapesInTheSummary) {
  // The newline is byte 0x0A and the tab 0x09, which gives the \x0A and \x09 expected below.
  const std::string out = dir_.string() + "/a\nb\tc";
  epd75::sim::reset(board_drive::options("", out));
  const std::string summary = epd75::sim::summary();
  EXPECT_EQ(summary.find('\n'), std::string::npos);
  EXPECT_EQ(summary.find('\t'), std::string::npos);
  EXPECT_NE(summary.find("; report: " + dir_.string() + "/a\\x0Ab\\x09c/report.html"), std::string::npos) << summary;
  // The backslash is escaped too, as \x5C, so a name that really contains the characters \x0A
  // cannot be mistaken for an escaped newline.
  EXPECT_EQ(epd75::sim::shown_text("a\\b\x7F"), "a\\x5Cb\\x7F");
}

// Frame names sort in refresh order byte by byte however long the run:
// NNN up to 999 (the demo's 001-full.png ... stay), then wider behind "_".
TEST(OutputFrameNames, NamesSortInRefreshOrder) {
  // Covers both sides of each change of width: three digits up to 999, then one underscore with
  // six digits, two with nine and three with twelve. "_" has a higher byte value than any digit,
  // so each wider group sorts after the narrower ones.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1, "001"},
      {15, "015"},
      {999, "999"},
      {1000, "_001000"},
      {101000, "_101000"},
      {999999, "_999999"},
      {1000000, "__001000000"},
      {4294967295, "___004294967295"},
  };
  std::vector<std::string> names;
  for (const auto& [index, number] : cases) {
    EXPECT_EQ(epd75::sim::frame_number(index), number);
    names.push_back(epd75::sim::frame_number(index) + "-partial.png");
  }
  // These get another suffix than the names above, so the order has to come from the number and
  // not from the text after it.
  for (const std::uint64_t index : {2, 101, 998, 1001, 10000, 100000, 999998, 1000001, 12345678})
    names.push_back(epd75::sim::frame_number(index) + "-full.png");
  std::vector<std::string> by_name = names;
  std::sort(by_name.begin(), by_name.end());
  std::vector<std::string> by_index = names;
  std::sort(by_index.begin(), by_index.end(), [](const std::string& a, const std::string& b) {
    // Recovers the index from a name: the underscores are skipped and stoull stops at the "-", so
    // "_001000-partial.png" gives 1000.
    const auto number = [](const std::string& n) { return std::stoull(n.substr(n.find_first_not_of('_'))); };
    return number(a) < number(b);
  });
  EXPECT_EQ(by_name, by_index);
}

// The trace grows in place as the run goes: the file open before a refresh gets its lines.
TEST_F(OutputFiles, TraceIsAppendedNotRewritten) {
  epd75::sim::reset(board_drive::options("", dir_.string()));
  board_drive::open_board();
  lguSleep(0.001);  // no refresh yet: the lines so far are in the file
  EXPECT_NE(read_text(dir_ / "trace.txt").find(" OPEN gpiochip "), std::string::npos);
  board_drive::init();
  board_drive::frame();
  // Opened before the second refresh and read only after it. Had the file been replaced by a new
  // one, this stream would still show the old contents and the last check would fail.
  std::ifstream before(dir_ / "trace.txt", std::ios::binary);
  const std::string first = read_text(dir_ / "trace.txt");
  board_drive::deep_sleep();
  board_drive::init();
  board_drive::frame();
  std::ostringstream grown;
  grown << before.rdbuf();
  EXPECT_TRUE(grown.str().starts_with(first));
  // The search starts where the earlier text ended, so only an appended line can match.
  EXPECT_NE(grown.str().find("frames/002-full.png\n", first.size()), std::string::npos);
}

// With a file the trace is read back from it, whole, however long; the
// board keeps none of it in memory but what the file has not yet taken.
TEST_F(OutputFiles, TheTraceIsReadBackFromItsFileWhole) {
  epd75::sim::reset(board_drive::options("", dir_.string()));
  const int chip = lgGpiochipOpen(0);
  // Ten more lines than kTraceTailLines, so a tail of that many lines could not supply the first
  // ones.
  const int events = static_cast<int>(epd75::sim::kTraceTailLines) + 10;
  // The frequency changes with each call, which makes every line of the trace different.
  for (int i = 0; i < events; ++i) lgTxPwm(chip, 5, static_cast<float>(i + 1), 50, 0, 0);
  lgGpioRead(chip, 24);  // a fold under way comes last
  const std::vector<std::string> trace = epd75::sim::trace();
  // The three further lines are the heading, the opening of the chip and the read; that is why the
  // first PWM line is trace[2].
  ASSERT_EQ(trace.size(), static_cast<std::size_t>(events) + 3);
  EXPECT_EQ(trace[2], "0.000000 PWM 0 5 1 50 0 0 0") << "the first lines are all there";
  EXPECT_EQ(trace.back(), "0.000000 READ 24 1 1");
  std::vector<std::string> in_file = trace;
  // The read is still being folded, so trace() reports it although the file does not have it yet.
  in_file.pop_back();
  EXPECT_EQ(read_text(dir_ / "trace.txt"), joined(in_file));
}

// One process may make boards on one folder one after the other.
TEST_F(OutputFiles, ABoardMadeAgainOnItsFolderTakesItOver) {
  epd75::sim::reset(board_drive::options("", dir_.string()));
  EXPECT_NO_THROW(epd75::sim::reset(board_drive::options("", dir_.string())));
}

// The parent of the requested folder is a regular file, so no directory can be created below it,
// and the reset must throw instead of running without outputs.
TEST_F(OutputFiles, AnOutputFolderThatCannotBeMadeIsRefused) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  EXPECT_THROW(epd75::sim::reset(board_drive::options("", (dir_ / "file" / "out").string())), std::runtime_error);
}

// The inputs run from zero to six bytes, so every remainder modulo three occurs: one byte left
// over gives two "=" and two give one.
TEST(OutputEncoding, Base64OfTheStandardsVectors) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                       Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
    const std::string in = c.in;
    EXPECT_EQ(epd75::sim::base64(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size())), c.out);
  }
  // Bytes above 0x7F would expose a sign extension. The 24 bits split into 63, 63, 59 and 61,
  // which are "/", "/", "7" and "9".
  const std::uint8_t high[3] = {0xFF, 0xFE, 0xFD};
  EXPECT_EQ(epd75::sim::base64(high), "//79");
}

// The cases sit where a comma first appears (999 and 1000), and one value is too large for 32
// bits. The 300 characters check that formatted text is not cut at some shorter length.
TEST(OutputText, NumbersAndLongFormattedText) {
  EXPECT_EQ(epd75::sim::grouped(0), "0");
  EXPECT_EQ(epd75::sim::grouped(999), "999");
  EXPECT_EQ(epd75::sim::grouped(1000), "1,000");
  EXPECT_EQ(epd75::sim::grouped(192004), "192,004");
  EXPECT_EQ(epd75::sim::grouped(12345678901), "12,345,678,901");
  EXPECT_EQ(epd75::sim::fixed(17.1, 6), "17.100000");
  const std::string long_text(300, 'x');
  EXPECT_EQ(epd75::sim::format("<%s>", long_text.c_str()), "<" + long_text + ">");
}

// Every character is escaped once: "<" becomes "&lt;", whose own "&" must not be escaped again.
TEST(OutputEncoding, HtmlEscapesMarkup) {
  EXPECT_EQ(epd75::sim::html_escape("a<b & \"c\">"), "a&lt;b &amp; &quot;c&quot;&gt;");
}

}  // namespace

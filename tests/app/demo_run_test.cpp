// The whole demo on the virtual board, judged from what it leaves behind:
// standard output, exit status, trace.txt and the frame pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/images.h"
#include "pngio/pngio.h"
#include "tests/support/demo_run.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

enum class Px { white, black, red };

// One REFRESH: its kind, its window with both corners included, and the picture of the whole panel
// after it, even when the refresh was partial.
struct Frame {
  std::string kind;
  int x0, y0, x1, y1;
  std::vector<Px> pixels;  // 800 x 480
  Px at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)]; }
};

struct DemoRun {
  int status = -1;
  std::string out;
  std::vector<std::vector<std::string>> trace;  // words of each event line, time first
  std::vector<Frame> frames;
  std::vector<std::pair<std::string, std::string>> frame_files;  // name and bytes of each frame file
};

std::vector<Px> load_frame(const fs::path& file) {
  const epd75::png::Rgba image = epd75::png::read(file);
  EXPECT_EQ(image.width, 800);
  EXPECT_EQ(image.height, 480);
  std::vector<Px> out;
  out.reserve(800 * 480);
  // Four bytes a pixel, of which only red and green decide: both above 128 is white, red alone is
  // red, and the rest is black.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const int r = image.pixels[i], g = image.pixels[i + 1];
    out.push_back(r > 128 && g > 128 ? Px::white : (r > 128 ? Px::red : Px::black));
  }
  return out;
}

// Runs the demo binary once, in a fresh output folder.
DemoRun run_demo() {
  // Everything the tests need is copied into the result here, so they don't depend on the folder
  // after this function returns.
  const test_process::TempDir out_dir("epd-demo-test");
  const demo_run::Outputs outputs = demo_run::run(EPD_DEMO_SIM, out_dir.path());
  DemoRun run;
  run.status = outputs.process.status;
  run.out = outputs.process.out;
  for (const std::string& line : outputs.trace) {
    // Skips comment lines such as the trace's header.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> event;
    for (std::string w; words >> w;) event.push_back(w);
    // A kept event has at least its time and name, so the tests read e[1] without checking.
    if (event.size() >= 2) run.trace.push_back(event);
  }
  for (const auto& e : run.trace) {
    if (e[1] != "REFRESH") continue;
    // Words 3 to 6 are the window and word 8 the picture's path in the output folder. at() throws
    // on a line that is too short instead of reading past its end.
    Frame f{e.at(2), std::stoi(e.at(3)), std::stoi(e.at(4)), std::stoi(e.at(5)), std::stoi(e.at(6)), {}};
    f.pixels = load_frame(out_dir / e.at(8));
    run.frames.push_back(std::move(f));
    run.frame_files.emplace_back(fs::path(e.at(8)).filename().string(), test_process::slurp(out_dir / e.at(8)));
  }
  return run;
}

class Demo : public ::testing::Test {
 protected:
  // The demo runs once for the whole suite. The tests share the result through a const reference,
  // so none can change what another sees.
  static void SetUpTestSuite() { run_ = new DemoRun(run_demo()); }
  static void TearDownTestSuite() { delete run_; }
  static const DemoRun& demo() { return *run_; }
  static DemoRun* run_;
};
DemoRun* Demo::run_ = nullptr;

bool bit(const std::uint8_t* bytes, std::size_t row_bytes, int x, int y) {
  // The highest bit is the leftmost pixel: x = 10 reads the second byte shifted right by 5.
  return (bytes[static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
}

TEST_F(Demo, WritesTheFramesOfTheDocsByteForByte) {
  const fs::path docs = fs::path(EPD_SOURCE_DIR) / "docs" / "frames";
  std::vector<std::string> documented;
  for (const auto& entry : fs::directory_iterator(docs)) documented.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order. The run's files stay in refresh order, so the
  // documented names must sort into that same order.
  std::sort(documented.begin(), documented.end());
  ASSERT_EQ(demo().frame_files.size(), documented.size());
  for (std::size_t i = 0; i < documented.size(); ++i) {
    EXPECT_EQ(demo().frame_files[i].first, documented[i]);
    // Compared inside EXPECT_TRUE so that a failure prints the file's name and not the bytes of
    // two pictures.
    EXPECT_TRUE(demo().frame_files[i].second == test_process::slurp(docs / documented[i])) << documented[i];
  }
}

TEST_F(Demo, PrintsBannerAndBoardLineOnlyAndEndsCleanly) {
  // The whole output is compared, so one extra line printed anywhere in the run fails here, as
  // does a changed line ending.
  EXPECT_EQ(demo().out, "7.5inch epaper demo\r\nopen pi gpiochip\n");
  EXPECT_EQ(demo().status, 0);
  for (const auto& e : demo().trace) EXPECT_NE(e[1], "VIOLATION") << e[2];
}

TEST_F(Demo, RefreshesFifteenTimesInStageOrder) {
  // The other tests pick frames by their index in this order: 0 is stage A, 1 B, 2-3 C, 4 the
  // clock's base picture, 5-10 the clock, 11 E, 12-13 F and 14 G. A refresh added or dropped
  // shifts every later index.
  const std::vector<std::string> kinds = {"full",    "full",    "full",    "fast",    "full",
                                          "partial", "partial", "partial", "partial", "partial",
                                          "partial", "full",    "partial", "full",    "full"};
  std::vector<std::string> got;
  for (const Frame& f : demo().frames) got.push_back(f.kind);
  EXPECT_EQ(got, kinds);
}

TEST_F(Demo, MainPausesComeInOrderBetweenTheDriversOwn) {
  // The driver pauses 10 ms around each reset, 100 ms after power-on and 1 ms after a refresh.
  std::vector<double> pauses;
  for (const auto& e : demo().trace) {
    if (e[1] != "SLEEP") continue;
    const double s = std::stod(e.at(2));
    // Exact comparison works because the trace's decimal text and these literals parse to the same
    // doubles. A pause of the main program with one of these lengths would be dropped here too.
    if (s == 0.010 || s == 0.100 || s == 0.001) continue;
    pauses.push_back(s);
  }
  const std::vector<double> expected = {2, 5, 1, 2, 1, 1, 1, 2, 2, 2};
  // Strictly more, so that at least one sleep of the idle loop was seen; it also keeps the range
  // below within the vector.
  ASSERT_GT(pauses.size(), expected.size());
  EXPECT_EQ(std::vector(pauses.begin(), pauses.begin() + static_cast<long>(expected.size())), expected);
  // Then only the idle loop's long sleeps.
  for (std::size_t i = expected.size(); i < pauses.size(); ++i) EXPECT_GE(pauses[i], 60.0);
}

TEST_F(Demo, StagesAEAndGLeaveTheScreenWhite) {
  ASSERT_EQ(demo().frames.size(), 15u);
  for (int index : {0, 2, 11, 14}) {  // A, C's first refresh, E, G
    const auto& px = demo().frames[static_cast<std::size_t>(index)].pixels;
    EXPECT_EQ(std::count(px.begin(), px.end(), Px::white), 800 * 480) << "frame " << index + 1;
  }
}

TEST_F(Demo, StageBShowsBothLayersWithRedOverBlack) {
  ASSERT_GE(demo().frames.size(), 2u);
  const Frame& f = demo().frames[1];
  std::size_t red = 0, black = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 800; ++x) {
      // Red is tested first: a pixel set in both layers must come out red.
      const Px want = bit(gImage_RW1, 100, x, y) ? Px::red : (bit(gImage_BW1, 100, x, y) ? Px::black : Px::white);
      ASSERT_EQ(f.at(x, y), want) << x << "," << y;
      red += want == Px::red;
      black += want == Px::black;
    }
  }
  EXPECT_GT(red, 1000u);  // a picture in both colours, not a blank
  EXPECT_GT(black, 1000u);
}

TEST_F(Demo, StageCShowsThePictureInTheFastConfiguration) {
  ASSERT_GE(demo().frames.size(), 4u);
  // The fourth refresh, the only one of kind "fast". A set bit of the picture is black.
  const Frame& f = demo().frames[3];
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 800; ++x) {
      ASSERT_EQ(f.at(x, y), bit(gImage_1, 100, x, y) ? Px::black : Px::white) << x << "," << y;
    }
  }
}

TEST_F(Demo, ClockStepsFromTenOClockToFivePastInItsWindow) {
  ASSERT_GE(demo().frames.size(), 11u);
  const Frame& base = demo().frames[4];
  for (int y = 0; y < 480; ++y) {
    // In the base picture a set bit is red, and the clock's frames must keep these pixels outside
    // their window.
    for (int x = 0; x < 800; ++x) ASSERT_EQ(base.at(x, y), bit(gImage_basemap, 100, x, y) ? Px::red : Px::white);
  }
  for (int i = 0; i <= 5; ++i) {
    SCOPED_TRACE("10:0" + std::to_string(i));
    // Frames 5 to 10 show 10:00 to 10:05.
    const Frame& f = demo().frames[static_cast<std::size_t>(i) + 5];
    EXPECT_EQ((std::vector<int>{f.x0, f.y0, f.x1, f.y1}), (std::vector<int>{240, 180, 479, 283}));
    // A glyph is 48 x 104 pixels, 6 bytes a row, so 624 bytes, and digit n starts at Num + 624 *
    // n. For i = 3 the last pointer is Num + 1872 and the five glyphs read 10:03.
    const std::uint8_t* glyphs[5] = {Num + 624, Num, gImage_numdot, Num, Num + static_cast<std::size_t>(624 * i)};
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 800; ++x) {
        Px want = base.at(x, y);
        if (x >= 240 && x <= 479 && y >= 180 && y <= 283) {
          // Five glyphs of 48 fill the window's 240 columns: x = 300 falls in glyph 1, the 0 of
          // the hour, at its column 12.
          const int g = (x - 240) / 48;
          want = bit(glyphs[g], 6, (x - 240) % 48, y - 180) ? Px::white : Px::black;  // ink is a 0 bit
        }
        ASSERT_EQ(f.at(x, y), want) << x << "," << y;
      }
    }
  }
}

TEST_F(Demo, OnlyTheFirstClockUpdateLoadsPlaneOne) {
  // Between the base picture's refresh and stage E's, 0x10 goes out once.
  int refresh = 0, plane1 = 0;
  for (const auto& e : demo().trace) {
    if (e[1] == "REFRESH") ++refresh;
    // Counts from the base picture's refresh, the fifth, up to the eleventh, which shows the last
    // clock step. Commands after that one already belong to stage E.
    if (refresh >= 5 && refresh < 11 && e[1] == "CMD" && e[2] == "0x10") ++plane1;
  }
  EXPECT_EQ(plane1, 1);
}

// Stage F's canvas as the shape rules draw it, in canvas pixels: the two
// rectangles, the two lines and the three points exactly; circles and the
// word by their areas.
struct CanvasRegions {
  // 81 x 100 pixels. It ends at row 108, while the outline beside it runs to 109.
  static bool filled_rect(int x, int y) { return x >= 4 && x <= 84 && y >= 9 && y <= 108; }
  static bool outline(int x, int y) {
    const bool in = x >= 104 && x <= 184 && y >= 9 && y <= 109;
    return in && (x == 104 || x == 184 || y == 9 || y == 109);
  }
  static bool line(int x, int y) { return (y == 139 || y == 149) && x >= 4 && x <= 384; }
  static bool point(int x, int y) { return y == 174 && (x == 14 || x == 19 || x == 24); }
  // Only the square around the circle, 81 pixels a side; which pixels inside it are drawn is left
  // to the counts in the preview test.
  static bool disc_box(int x, int y) { return x >= 204 && x <= 284 && y >= 19 && y <= 99; }
  static bool ring_box(int x, int y) { return x >= 304 && x <= 384 && y >= 19 && y <= 99; }
  static bool word_box(int x, int y) { return x >= 30 && x <= 155 && y >= 160 && y <= 179; }
};

TEST_F(Demo, CanvasPreviewShowsTheDrawingWhiteOnBlackInItsWindow) {
  ASSERT_GE(demo().frames.size(), 13u);
  const Frame& preview = demo().frames[12];
  EXPECT_EQ((std::vector<int>{preview.x0, preview.y0, preview.x1, preview.y1}), (std::vector<int>{200, 120, 599, 359}));
  // Stage E's frame, the last before the preview: a partial refresh must leave everything outside
  // its window as it was.
  const Frame& before = demo().frames[11];
  std::size_t disc = 0, ring = 0, word = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 800; ++x) {
      const bool inside = x >= 200 && x <= 599 && y >= 120 && y <= 359;
      if (!inside) {
        ASSERT_EQ(preview.at(x, y), before.at(x, y));
        continue;
      }
      const int cx = x - 200, cy = y - 120;
      // The preview shows a set canvas pixel as white on a black window, so white means drawn
      // here.
      const bool drawn = preview.at(x, y) == Px::white;
      ASSERT_NE(preview.at(x, y), Px::red);
      using R = CanvasRegions;
      if (R::filled_rect(cx, cy) || R::outline(cx, cy) || R::line(cx, cy) || R::point(cx, cy)) {
        ASSERT_TRUE(drawn) << cx << "," << cy;
      } else if (R::disc_box(cx, cy)) {
        disc += drawn;
      } else if (R::ring_box(cx, cy)) {
        ring += drawn;
      } else if (R::word_box(cx, cy)) {
        word += drawn;
      } else {
        // Nothing may be drawn outside the known shapes, so a stray pixel in the window fails with
        // its canvas position.
        ASSERT_FALSE(drawn) << cx << "," << cy;
      }
    }
  }
  // Exact counts pin how the circles are drawn: a ring one pixel thicker would still fit its box
  // but fail here.
  EXPECT_EQ(disc, 5145u);
  EXPECT_EQ(ring, 228u);
  EXPECT_GT(word, 200u);  // nine letters of ink
}

TEST_F(Demo, FullColourCanvasIsRedAtRectanglesAndWordBlackElsewhere) {
  ASSERT_GE(demo().frames.size(), 14u);
  const Frame& preview = demo().frames[12];
  const Frame& colour = demo().frames[13];
  std::size_t red = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 800; ++x) {
      const bool inside = x >= 200 && x <= 599 && y >= 120 && y <= 359;
      // The preview frame serves as the mask of what was drawn, so this test relies on the one
      // before for the shapes themselves.
      const bool drawn = inside && preview.at(x, y) == Px::white;
      if (!drawn) {
        ASSERT_EQ(colour.at(x, y), Px::white) << x << "," << y;
        continue;
      }
      const int cx = x - 200, cy = y - 120;
      using R = CanvasRegions;
      // The lines, points and both circles lie outside the red boxes and must stay black.
      const bool is_red = R::filled_rect(cx, cy) || R::outline(cx, cy) || R::word_box(cx, cy);
      ASSERT_EQ(colour.at(x, y), is_red ? Px::red : Px::black) << cx << "," << cy;
      red += is_red;
    }
  }
  // The filled rectangle has 81 * 100 = 8100 pixels and the outline 2 * 81 + 2 * 99 = 360.
  // Exceeding their sum needs red pixels from the word as well.
  EXPECT_GT(red, 8100u + 360u);
}

}  // namespace

namespace {

TEST(DemoHelp, HelpSaysWhatTheDemoDoesAndOpensNoBoard) {
  const test_process::TempDir dir("epd-demo-help");
  test_process::Options options;
  // Runs in an empty folder with the simulator's settings removed from the environment, so that an
  // output folder, if one were made, would appear under its default name here and not where the
  // caller's settings point.
  options.cwd = dir.path();
  options.unset = test_process::sim_settings();
  options.limit = std::chrono::seconds(10);
  const test_process::Result run = test_process::run({EPD_DEMO_SIM, "--help"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("usage: epd-demo\n")) << run.out;
  EXPECT_NE(run.out.find("EPD_SIM_OUT"), std::string::npos);
  EXPECT_NE(run.out.find("Exit status"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "epd-sim-out")) << "the board was opened";
}

}  // namespace

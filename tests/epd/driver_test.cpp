// The panel driver on the virtual board: exact byte streams and pauses from
// the trace, and what the emulated panel shows.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <numeric>
#include <vector>

#include "board/kd_lgpio.h"
#include "epd/7inch5_epd.h"
#include "sim/sim.h"
#include "tests/support/wire.h"

using epd75::sim::Colour;
using wire::Wire;

namespace {

// One bit plane of the 800 x 480 panel: 800 / 8 = 100 bytes a row, times 480 rows, is 48000 bytes.
// Buffers handed to the full-frame writes have this length.
constexpr std::size_t kPlane = 48000;

// Each test starts from a reset board whose lines are claimed and whose SPI link is open, but with
// no panel initialisation sent. Tests take mark() before the calls they check and pass it to
// sent(), so earlier traffic stays out of the comparison.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    epd75::sim::reset();
    // partFlag is a global that outlives a test, and several tests here leave it at 0. Without
    // this line, whether a glyph window fills plane 1 would depend on which test ran before.
    partFlag = 1;
    ::testing::internal::CaptureStdout();
    EPD_GPIO_Init();
    board_line_ = ::testing::internal::GetCapturedStdout();
  }
  // What the driver sent since `from`.
  static std::vector<std::string> sent(std::size_t from) { return wire::reduced_trace(from); }
  static std::size_t mark() { return wire::mark(); }

  // What EPD_GPIO_Init printed during SetUp, kept because the output has already been captured by
  // the time a test body runs.
  std::string board_line_;
};

// Byte i is i * seed + (i >> 8) + seed, cut to 8 bits. The i >> 8 term keeps one 256-byte block
// from repeating the last: with seed 7, byte 0 is 7 but byte 256 is 1792 + 1 + 7 = 1800, which is
// 8 modulo 256. Data shifted by a block therefore shows.
std::vector<std::uint8_t> pattern(unsigned seed) {
  std::vector<std::uint8_t> bytes(kPlane);
  for (std::size_t i = 0; i < kPlane; ++i) bytes[i] = static_cast<std::uint8_t>(i * seed + (i >> 8) + seed);
  return bytes;
}

// Takes its argument by value, so the caller's pattern stays as it was. ~b is computed as an int,
// and the cast brings it back to 8 bits: 0x0F becomes 0xF0.
std::vector<std::uint8_t> inverted(std::vector<std::uint8_t> bytes) {
  for (auto& b : bytes) b = static_cast<std::uint8_t>(~b);
  return bytes;
}

std::size_t count_colour(Colour c) {
  const auto screen = epd75::sim::screen();
  return static_cast<std::size_t>(std::count(screen.begin(), screen.end(), c));
}

// A trace line without its last word, the call's result.
std::string without_result(const std::string& line) { return line.substr(0, line.rfind(' ')); }

// Mark 0 reaches back to the start of the trace, so this sees the calls SetUp made. Results are
// cut off before comparing, which leaves the order and arguments of the calls as what is checked.
TEST_F(Driver, GpioInitClaimsLinesInOrderAndOpensTheLink) {
  EXPECT_EQ(board_line_, "open pi gpiochip\n");
  const auto lines = sent(0);
  const std::vector<std::string> expected = {"OPEN gpiochip 0", "CLAIM out 17 0 0", "CLAIM out 25 0 0",
                                             "CLAIM in 24 32 -", "SPIOPEN 0 0 8000000 0"};
  // An ASSERT, since the loop below indexes lines by the length of expected.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(without_result(lines[i]), expected[i]);
}

struct InitCase {
  const char* name;
  void (*init)();
  Wire expected;
};

// The four initialisations as the panel's table gives them, each after its reset pulse.
std::vector<InitCase> init_cases() {
  // Returns the same Wire it was given, so a chain can carry on after it. Each sequence places
  // this step differently: full and gui send 0x01 and 0x06 first, fast sends 0x00 and 0x50 first,
  // part only 0x00.
  const auto power_on = [](Wire& w) -> Wire& { return w.cmd(0x04).sleep(0.100).wait(); };
  Wire full, gui, fast, part;
  // The four bytes after 0x61 are the panel's size, high byte first: 0x0320 is 800 and 0x01E0 is
  // 480.
  full.reset_pulse().cmd(0x01).data({0x07, 0x07, 0x3F, 0x3F}).cmd(0x06).data({0x17, 0x17, 0x28, 0x17});
  power_on(full).cmd(0x00).data({0x0F}).cmd(0x61).data({0x03, 0x20, 0x01, 0xE0}).cmd(0x15).data({0x00});
  full.cmd(0x50).data({0x11, 0x07}).cmd(0x60).data({0x22});

  // Differs from the full sequence in two bytes: 0x00 is followed by 0x03 instead of 0x0F, and the
  // first byte after 0x50 is 0x10 instead of 0x11.
  gui.reset_pulse().cmd(0x01).data({0x07, 0x07, 0x3F, 0x3F}).cmd(0x06).data({0x17, 0x17, 0x28, 0x17});
  power_on(gui).cmd(0x00).data({0x03}).cmd(0x61).data({0x03, 0x20, 0x01, 0xE0}).cmd(0x15).data({0x00});
  gui.cmd(0x50).data({0x10, 0x07}).cmd(0x60).data({0x22});

  fast.reset_pulse().cmd(0x00).data({0x0F}).cmd(0x50).data({0x11, 0x07});
  power_on(fast).cmd(0x06).data({0x27, 0x27, 0x18, 0x17}).cmd(0xE0).data({0x02}).cmd(0xE5).data({0x5A});

  part.reset_pulse().cmd(0x00).data({0x1F});
  power_on(part).cmd(0xE0).data({0x02}).cmd(0xE5).data({0x6E}).cmd(0x50).data({0xA9, 0x07});

  return {{"EPD_Init", EPD_Init, full},
          {"EPD_Init_Gui", EPD_Init_Gui, gui},
          {"EPD_Init_Fast", EPD_Init_Fast, fast},
          {"EPD_Init_Part", EPD_Init_Part, part}};
}

// The four run in turn on one board with no reset of the emulator between them, so each must also
// work after the one before. Whole streams are compared, so a busy wait added after the last data
// byte would fail.
TEST_F(Driver, EachInitialisationSendsItsStepsAndEndsWithoutABusyWait) {
  for (const InitCase& c : init_cases()) {
    SCOPED_TRACE(c.name);
    const auto from = mark();
    c.init();
    EXPECT_EQ(sent(from), c.expected.lines());
  }
  EXPECT_TRUE(epd75::sim::violations().empty());
}

// The refresh line in the trace is the emulated panel's own record that 0x12 started a refresh.
// Its rectangle has inclusive ends, so the whole panel reads 0, 0 to 799, 479.
TEST_F(Driver, UpdateRefreshesAfterOneMillisecondAndWaits) {
  EPD_Init();
  const auto from = mark();
  EPD_Update();
  EXPECT_EQ(sent(from), Wire().cmd(0x12).sleep(0.001).refresh("full", 0, 0, 799, 479).wait().lines());
}

// The one wait stands between 0x02 and 0x07. None may follow the 0x07 and 0xA5 pair, after which
// the emulator reports the panel asleep.
TEST_F(Driver, DeepSleepWaitsAfterPowerOffOnlyAndSleepsWithCheckCode) {
  EPD_Init();
  const auto from = mark();
  EPD_DeepSleep();
  EXPECT_EQ(sent(from), Wire().cmd(0x50).data({0xF7}).cmd(0x02).wait().cmd(0x07).data({0xA5}).lines());
  EXPECT_TRUE(epd75::sim::panel_asleep());
  EXPECT_TRUE(epd75::sim::violations().empty());
}

TEST_F(Driver, EveryByteHasItsDataCommandWriteBeforeIt) {
  // A byte without its line write would show as a bare SPI event, a line
  // write without its byte as a GPIO event on line 25.
  EPD_Init();
  EPD_WhiteScreen_White();
  EPD_DeepSleep();
  for (const std::string& line : sent(0)) {
    // rfind with position 0 can match only at the start of the line, so this is a "does not begin
    // with" check. The space in "SPI " matters: without it the SPIOPEN line from SetUp would match
    // too.
    EXPECT_NE(line.rfind("SPI ", 0), 0u) << line;
    EXPECT_NE(line.rfind("GPIO 25", 0), 0u) << line;
  }
}

// The write is a std::function rather than a plain pointer because some cases capture the test's
// buffers. plane1 is what must follow command 0x10, plane2 what must follow 0x13.
struct FrameCase {
  const char* name;
  std::function<void()> write;
  std::vector<std::uint8_t> plane1;
  std::vector<std::uint8_t> plane2;
};

// Each case is checked twice: the bytes on the wire, and the two planes the emulator holds
// afterwards. EPD_WhiteScreen_ALL inverts the black layer and sends red as it is, while
// GUI_display puts its inverted picture in plane 2 and zeros in plane 1.
TEST_F(Driver, FullFrameWritesSendEachPlaneAsTheTableSays) {
  const auto black = pattern(7);
  const auto red = pattern(13);
  const std::vector<std::uint8_t> ff(kPlane, 0xFF), zero(kPlane, 0x00);
  const std::vector<FrameCase> cases = {
      {"EPD_WhiteScreen_ALL", [&] { EPD_WhiteScreen_ALL(black.data(), red.data()); }, inverted(black), red},
      {"EPD_WhiteScreen_ALL_Fast", [&] { EPD_WhiteScreen_ALL_Fast(black.data()); }, inverted(black), zero},
      {"EPD_WhiteScreen_White", [] { EPD_WhiteScreen_White(); }, ff, zero},
      {"EPD_WhiteScreen_White_Basemap", [] { EPD_WhiteScreen_White_Basemap(); }, ff, zero},
      {"EPD_WhiteScreen_Red", [] { EPD_WhiteScreen_Red(); }, zero, ff},
      {"EPD_WhiteScreen_Black", [] { EPD_WhiteScreen_Black(); }, zero, zero},
      {"EPD_SetRAMValue_BaseMap", [&] { EPD_SetRAMValue_BaseMap(red.data()); }, ff, red},
      {"GUI_display", [&] { GUI_display(black.data()); }, zero, inverted(black)},
  };
  EPD_Init();
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from = mark();
    c.write();
    const Wire expected = Wire()
                              .cmd(0x10)
                              .data(c.plane1)
                              .cmd(0x13)
                              .data(c.plane2)
                              .cmd(0x12)
                              .sleep(0.001)
                              .refresh("full", 0, 0, 799, 479)
                              .wait();
    EXPECT_EQ(sent(from), expected.lines());
    const auto p1 = epd75::sim::plane(1);
    const auto p2 = epd75::sim::plane(2);
    // This form of std::equal takes its length from p1 alone, so the planes in the case table must
    // be full kPlane buffers.
    EXPECT_TRUE(std::equal(p1.begin(), p1.end(), c.plane1.begin()));
    EXPECT_TRUE(std::equal(p2.begin(), p2.end(), c.plane2.begin()));
  }
  EXPECT_TRUE(epd75::sim::violations().empty());
}

// One buffer serves as both layers. If the driver inverted it in place before sending the second
// plane, plane 2 would read 0xF0 as well.
TEST_F(Driver, InversionTouchesOnlyTheBlackLayer) {
  std::vector<std::uint8_t> layer(kPlane, 0x0F);
  EPD_Init();
  EPD_WhiteScreen_ALL(layer.data(), layer.data());
  EXPECT_EQ(epd75::sim::plane(1)[0], 0xF0);
  EXPECT_EQ(epd75::sim::plane(2)[0], 0x0F);
}

TEST_F(Driver, WhiteAndWhiteBasemapSendIdenticalStreams) {
  EPD_Init();
  auto from = mark();
  EPD_WhiteScreen_White();
  const auto white = sent(from);
  from = mark();
  EPD_WhiteScreen_White_Basemap();
  EXPECT_EQ(sent(from), white);
  EXPECT_EQ(white.front(), "CMD 0x10");
}

struct ScreenCase {
  const char* name;
  std::function<void()> write;
  Colour everywhere;
};

// Plane 1 and plane 2 bits together give the colour: 1 and 0 is white, 0 and 1 is red, 0 and 0 is
// black. The blank fast picture is white because its zeros are inverted to 0xFF for plane 1 while
// plane 2 gets zeros.
TEST_F(Driver, PlainFillsShowTheirColourOnThePanel) {
  const std::vector<std::uint8_t> blank(kPlane, 0x00);
  const std::vector<ScreenCase> cases = {
      {"white", [] { EPD_WhiteScreen_White(); }, Colour::white},
      {"red", [] { EPD_WhiteScreen_Red(); }, Colour::red},
      {"black", [] { EPD_WhiteScreen_Black(); }, Colour::black},
      {"blank fast picture", [&] { EPD_WhiteScreen_ALL_Fast(blank.data()); }, Colour::white},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    EPD_Init();
    c.write();
    // A count equal to all 384000 pixels leaves no room for a stray pixel of another colour.
    EXPECT_EQ(count_colour(c.everywhere), 800u * 480u);
  }
}

TEST_F(Driver, TwoLayerPictureShowsRedOverBlack) {
  // Left half of every row black, the middle band red; where both are set, red shows.
  std::vector<std::uint8_t> black(kPlane, 0x00), red(kPlane, 0x00);
  for (std::size_t row = 0; row < 480; ++row) {
    // Bytes 0 to 49 of a row are pixels 0 to 399; the red bytes 25 to 74 below are pixels 200 to
    // 599. The layers overlap from 200 to 399.
    for (std::size_t b = 0; b < 50; ++b) black[row * 100 + b] = 0xFF;
    for (std::size_t b = 25; b < 75; ++b) red[row * 100 + b] = 0xFF;
  }
  EPD_Init();
  EPD_WhiteScreen_ALL(black.data(), red.data());
  // Top, middle and last row, each probed on both sides of the colour changes at 200 and 600.
  for (int y : {0, 240, 479}) {
    EXPECT_EQ(epd75::sim::pixel(0, y), Colour::black);
    EXPECT_EQ(epd75::sim::pixel(199, y), Colour::black);
    EXPECT_EQ(epd75::sim::pixel(200, y), Colour::red);  // red over black
    EXPECT_EQ(epd75::sim::pixel(599, y), Colour::red);
    EXPECT_EQ(epd75::sim::pixel(600, y), Colour::white);
  }
  // Black was set on 400 columns, but red covers half of them, so 200 are left. Red keeps all of
  // its 400.
  EXPECT_EQ(count_colour(Colour::black), 200u * 480u);
  EXPECT_EQ(count_colour(Colour::red), 400u * 480u);
}

// The input 3 tells an exact comparison from a bit test: it has both low bits set and must still
// give 0. The cast to int prints the input as a number instead of a character.
TEST(ColorGet, PassesOnlyOneAndTwo) {
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> cases = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {255, 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(Color_get(in), out) << int(in);
}

// Works without the fixture, so no line claims or SPI traffic are in the trace. An event added by
// either delay would raise the count, and a delay spent on the board's clock would change now().
TEST(DelayXms, ZeroReturnsAtOnceAndCountsDoNotTouchTheBoard) {
  epd75::sim::reset();
  const double before = epd75::sim::now();
  delay_xms(0);
  delay_xms(3);
  EXPECT_EQ(epd75::sim::now(), before);
  EXPECT_EQ(epd75::sim::trace().size(), 1u);
}

// Partial windows.

struct WindowCase {
  const char* name;
  // Height comes before width, as in EPD_Dis_Part. All four have the same type, so the compiler
  // will not notice a swap in a table row.
  std::uint32_t x, y, height, width;
  std::vector<std::uint8_t> window;  // the nine bytes after 0x90
};

// The window is x start, x end, y start, y end, each high byte first, then 0x01. For the clock,
// 240 + 240 - 1 = 479 gives 0x01 0xDF and 180 + 104 - 1 = 283 gives 0x01 0x1B. An extent of 0 at 0
// wraps below zero, so its end is sent as 0xFF 0xFF.
TEST_F(Driver, PartialWindowSendsInclusiveEnds) {
  const std::vector<WindowCase> cases = {
      {"clock", 240, 180, 104, 240, {0x00, 0xF0, 0x01, 0xDF, 0x00, 0xB4, 0x01, 0x1B, 0x01}},
      {"canvas", 200, 120, 240, 400, {0x00, 0xC8, 0x02, 0x57, 0x00, 0x78, 0x01, 0x67, 0x01}},
      {"whole panel", 0, 0, 480, 800, {0x00, 0x00, 0x03, 0x1F, 0x00, 0x00, 0x01, 0xDF, 0x01}},
      {"one row at 0", 0, 0, 1, 8, {0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"extent 257 from 0", 0, 0, 257, 8, {0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x01, 0x00, 0x01}},
      {"extent 0 at 240", 240, 0, 0, 0, {0x00, 0xF0, 0x00, 0xEF, 0x00, 0x00, 0xFF, 0xFF, 0x01}},
  };
  const std::vector<std::uint8_t> data(kPlane, 0xAA);
  EPD_Init_Part();
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from = mark();
    EPD_Dis_Part(c.x, c.y, data.data(), c.height, c.width);
    Wire expected;
    expected.cmd(0x50).data({0xA9, 0x07}).cmd(0x91).cmd(0x90).data(c.window).cmd(0x13);
    // Widened to size_t before multiplying. The clock gives 104 * 240 / 8 = 3120 bytes; the zero
    // extent gives none, and then no data line is expected after 0x13.
    const std::size_t n = (std::size_t{c.height} * c.width) >> 3;
    if (n > 0) expected.data(std::span(data.data(), n));
    const auto got = sent(from);
    // The refresh itself (its kind and rectangle) is the emulator's business here.
    ASSERT_GE(got.size(), expected.lines().size() + 2);
    // Only the part up to the window data is compared line by line; what follows is pinned by the
    // 0x12 right after it and the wait at the very end.
    EXPECT_EQ(std::vector(got.begin(), got.begin() + static_cast<long>(expected.lines().size())), expected.lines());
    EXPECT_EQ(got[expected.lines().size()], "CMD 0x12");
    EXPECT_EQ(got.back(), "WAIT");  // no 0x92 after the refresh
  }
}

TEST_F(Driver, PartialDataCountIsThePixelCountOverEightRoundedDown) {
  const std::array<std::uint8_t, 8> data = {1, 2, 3, 4, 5, 6, 7, 8};
  EPD_Init_Part();
  const auto from = mark();
  EPD_Dis_Part(0, 0, data.data(), 2, 12);  // 24 pixels: 3 bytes, not 2 rows x 2 bytes
  const auto got = sent(from);
  const auto data_line = Wire().data({1, 2, 3}).lines().front();
  EXPECT_NE(std::find(got.begin(), got.end(), data_line), got.end());
}

// Comparing the whole stream also shows what is absent: no 0x10, so plane 1 is not written, and no
// 0x92 after the refresh.
TEST_F(Driver, PartAllSendsTheWholePanelWindowAndOnePlane) {
  const auto frame = pattern(3);
  EPD_Init_Part();
  const auto from = mark();
  EPD_Dis_PartAll(frame.data());
  const auto expected = Wire()
                            .cmd(0x50)
                            .data({0xA9, 0x07})
                            .cmd(0x91)
                            .cmd(0x90)
                            .data({0x00, 0x00, 0x03, 0x1F, 0x00, 0x00, 0x01, 0xDF, 0x01})
                            .cmd(0x13)
                            .data(frame)
                            .cmd(0x12)
                            .sleep(0.001)
                            .refresh("partial", 0, 0, 799, 479)
                            .wait()
                            .lines();
  EXPECT_EQ(sent(from), expected);
  EXPECT_TRUE(epd75::sim::violations().empty());
}

// Five glyphs of `width` x `height` with distinct bytes, laid out back to back.
struct Glyphs {
  // Size is the bitmap rounded up to whole bytes plus 8 spare: 16 x 3 gives 6 + 8 = 14. Values
  // count up through all five glyphs and wrap after 255, so in large glyphs they repeat; at 48 x
  // 104 the size is 632, and the glyphs still start with different bytes: 0, 120, 240, 104 and
  // 224.
  Glyphs(std::uint32_t width, std::uint32_t height) : size((width * height + 7) / 8 + 8) {
    bytes.resize(5 * size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  }
  const std::uint8_t* glyph(int i) const { return bytes.data() + static_cast<std::size_t>(i) * size; }
  // What the glyph stream of one window carries.
  std::vector<std::uint8_t> stream(std::uint32_t width, std::uint32_t height, int count = 5) const {
    std::vector<std::uint8_t> out;
    const std::uint32_t b = width >> 3;
    // Row by row across the glyphs, not glyph by glyph. With two 16 x 3 glyphs, row 1 is bytes 2
    // and 3 of the first, then 16 and 17 of the buffer, which belong to the second. A width below
    // 8 makes b zero and the stream empty.
    for (std::uint32_t row = 0; row < height; ++row) {
      for (int g = 0; g < count; ++g) {
        for (std::uint32_t i = 0; i < b; ++i) out.push_back(glyph(g)[((row * width) >> 3) + i]);
      }
    }
    return out;
  }
  std::size_t size;
  std::vector<std::uint8_t> bytes;
};

// Computes the nine bytes after 0x90 independently of the driver. The arithmetic is unsigned, so h
// = 0 at y = 0 wraps and the end is sent as 0xFF 0xFF.
std::vector<std::uint8_t> window_bytes(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t xe = x + w - 1, ye = y + h - 1;
  return {static_cast<std::uint8_t>(x >> 8),  static_cast<std::uint8_t>(x),      static_cast<std::uint8_t>(xe >> 8),
          static_cast<std::uint8_t>(xe),      static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(ye >> 8), static_cast<std::uint8_t>(ye),     0x01};
}

struct GlyphCase {
  const char* name;
  std::uint8_t count;
  std::uint32_t height, width;
};

// Window width follows the pixel width while the data follows whole bytes: five glyphs of width 12
// open a 60-pixel window but send 1 byte per glyph and row, 20 bytes over 4 rows. EPD_Dis_Part_RAM
// only writes; no 0x12 is expected.
TEST_F(Driver, GlyphWindowStreamsRowIOfEachOfItsGlyphs) {
  const std::vector<GlyphCase> cases = {
      {"clock glyphs", 5, 104, 48},
      {"width 12 rounds a row down to 1 byte", 5, 4, 12},
      {"width below 8 sends no glyph bytes", 5, 3, 7},
      {"three glyphs wide, three streamed", 3, 2, 16},
      {"one glyph", 1, 3, 16},
  };
  EPD_Init_Part();
  // Takes the plane 1 fill out of the stream, so each case expects 0x13 straight after the window
  // bytes.
  partFlag = 0;
  for (const GlyphCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Glyphs g(c.width, c.height);
    const auto from = mark();
    EPD_Dis_Part_RAM(240, 180, g.glyph(0), g.glyph(1), g.glyph(2), g.glyph(3), g.glyph(4), c.count, c.height, c.width);
    Wire expected;
    expected.cmd(0x91).cmd(0x90).data(window_bytes(240, 180, c.count * c.width, c.height)).cmd(0x13);
    const auto stream = g.stream(c.width, c.height, c.count);
    if (!stream.empty()) expected.data(stream);
    EXPECT_EQ(sent(from), expected.lines());
  }
}

// partFlag is still 1 from SetUp, so the 0xFF fill is expected. It is sized by the window, 2 * 16
// * 3 / 8 = 12 bytes, and not by five glyphs.
TEST_F(Driver, TwoGlyphsReadOnlyTheirTwoPointersAndFillPlaneOneToTheWindow) {
  const Glyphs g(16, 3);
  EPD_Init_Part();
  const auto from = mark();
  // The unused glyph pointers are null: nothing may read them.
  EPD_Dis_Part_Time(240, 180, g.glyph(0), g.glyph(1), nullptr, nullptr, nullptr, 2, 3, 16);
  const auto expected = Wire()
                            .cmd(0x91)
                            .cmd(0x90)
                            .data(window_bytes(240, 180, 32, 3))
                            .cmd(0x10)
                            .fill(12, 0xFF)
                            .cmd(0x13)
                            .data(g.stream(16, 3, 2))
                            .cmd(0x12)
                            .sleep(0.001)
                            .refresh("partial", 240, 180, 271, 182)
                            .wait()
                            .cmd(0x92)
                            .lines();
  EXPECT_EQ(sent(from), expected);
}

// A refused count must leave partFlag alone as well as the wire. Otherwise the next valid window
// would skip its plane 1 fill.
TEST_F(Driver, GlyphCountOfZeroOrAboveFiveSendsNothing) {
  const Glyphs g(48, 104);
  EPD_Init_Part();
  for (const std::uint8_t count : {0, 6, 255}) {
    SCOPED_TRACE(static_cast<int>(count));
    const auto from = mark();
    EPD_Dis_Part_RAM(240, 180, g.glyph(0), g.glyph(1), g.glyph(2), g.glyph(3), g.glyph(4), count, 104, 48);
    EPD_Dis_Part_Time(240, 180, g.glyph(0), g.glyph(1), g.glyph(2), g.glyph(3), g.glyph(4), count, 104, 48);
    EXPECT_TRUE(sent(from).empty());
    EXPECT_EQ(partFlag, 1);  // the first real glyph window still fills plane 1
  }
}

// The window itself is valid, so only the null pointer can stop the call, and it must do so before
// the first command goes out.
TEST_F(Driver, PartWithoutDataSendsNothing) {
  EPD_Init_Part();
  const auto from = mark();
  EPD_Dis_Part(200, 120, nullptr, 240, 400);
  EXPECT_TRUE(sent(from).empty());
}

// Checks the stream() helper the other tests rely on, not the driver. At width 12 each glyph gives
// one byte a row, so the first glyph's byte for row i sits at index 5 * i, and its value equals
// its offset.
TEST_F(Driver, WidthTwelveStartsRowsAtRoundedOffsets) {
  const Glyphs g(12, 5);
  const auto stream = g.stream(12, 5);
  // First glyph's bytes of rows 0..4 start at (i * 12) / 8 = 0, 1, 3, 4, 6.
  const std::vector<std::uint8_t> firsts = {stream[0], stream[5], stream[10], stream[15], stream[20]};
  EXPECT_EQ(firsts, (std::vector<std::uint8_t>{0, 1, 3, 4, 6}));
}

TEST_F(Driver, OnlyTheFirstGlyphWindowOfARunFillsPlaneOne) {
  const Glyphs g(48, 104);
  EPD_Init_Part();
  auto from = mark();
  EPD_Dis_Part_RAM(240, 180, g.glyph(0), g.glyph(1), g.glyph(2), g.glyph(3), g.glyph(4), 5, 104, 48);
  EXPECT_EQ(partFlag, 0);
  auto got = sent(from);
  // The fill covers the whole window: 5 * 48 * 104 / 8 = 3120 bytes.
  const auto fill_line = Wire().fill(3120, 0xFF).lines().front();
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[3], "CMD 0x10");
  EXPECT_EQ(got[4], fill_line);

  // Neither a new initialisation nor deep sleep brings plane 1 back.
  EPD_DeepSleep();
  EPD_Init_Part();
  from = mark();
  EPD_Dis_Part_RAM(240, 180, g.glyph(0), g.glyph(1), g.glyph(2), g.glyph(3), g.glyph(4), 5, 104, 48);
  got = sent(from);
  EXPECT_EQ(std::count(got.begin(), got.end(), "CMD 0x10"), 0);
}

// The 0x10 and 0x13 commands still go out, each with no bytes behind it, and the flag drops to 0
// although nothing was filled.
TEST_F(Driver, FirstGlyphWindowOfHeightZeroStillClearsTheFlag) {
  const Glyphs g(48, 1);
  EPD_Init_Part();
  const auto from = mark();
  EPD_Dis_Part_RAM(0, 0, g.glyph(0), g.glyph(1), g.glyph(2), g.glyph(3), g.glyph(4), 5, 0, 48);
  EXPECT_EQ(partFlag, 0);
  const auto expected = Wire().cmd(0x91).cmd(0x90).data(window_bytes(0, 0, 240, 0)).cmd(0x10).cmd(0x13).lines();
  EXPECT_EQ(sent(from), expected);
}

// Counted from the end, so the length of the glyph data does not matter. Unlike EPD_Dis_Part,
// which ends on the wait, this call sends 0x92 once the refresh is over.
TEST_F(Driver, PartTimeRefreshesThenLeavesPartialUse) {
  const Glyphs g(48, 104);
  EPD_Init_Part();
  partFlag = 0;
  const auto from = mark();
  EPD_Dis_Part_Time(240, 180, g.glyph(0), g.glyph(1), g.glyph(2), g.glyph(3), g.glyph(4), 5, 104, 48);
  const auto got = sent(from);
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[got.size() - 5], "CMD 0x12");
  EXPECT_EQ(got[got.size() - 4], "SLEEP 0.001000");
  EXPECT_EQ(got[got.size() - 3], "REFRESH partial 240 180 479 283");
  EXPECT_EQ(got[got.size() - 2], "WAIT");
  EXPECT_EQ(got.back(), "CMD 0x92");
  EXPECT_TRUE(epd75::sim::violations().empty());
}

// Glyph bit (x, y) of a 48-wide glyph.
bool glyph_bit(const std::uint8_t* glyph, int x, int y) { return (glyph[y * 6 + x / 8] >> (7 - x % 8)) & 1; }

TEST_F(Driver, ClockWindowLandsExactlyOnItsRectangle) {
  // Five glyphs: stripes of different pitch, ink as 0 bits.
  std::vector<std::uint8_t> glyphs(5 * 624);
  // i / 624 is the glyph number, so the five differ. A row is 6 bytes and i % 7 repeats every 7,
  // so neighbouring rows differ too, and a window off by a row or a glyph is caught.
  for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = static_cast<std::uint8_t>(0x55 ^ (i / 624) ^ (i % 7));
  auto glyph = [&](int g) { return glyphs.data() + g * 624; };
  EPD_Init();
  EPD_WhiteScreen_Red();  // a screen that differs from anything the window shows
  EPD_Init_Part();
  EPD_Dis_Part_Time(240, 180, glyph(0), glyph(1), glyph(2), glyph(3), glyph(4), 5, 104, 48);

  ASSERT_EQ(epd75::sim::refreshes().size(), 2u);
  const epd75::sim::Refresh& r = epd75::sim::refreshes().back();
  EXPECT_EQ(r.kind, "partial");
  EXPECT_EQ((std::array<int, 4>{r.x0, r.y0, r.x1, r.y1}), (std::array<int, 4>{240, 180, 479, 283}));
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 800; ++x) {
      const bool inside = x >= 240 && x <= 479 && y >= 180 && y <= 283;
      Colour want = Colour::red;
      // The glyph is picked by 48-pixel columns: x = 300 is 60 from the left edge, so glyph 1,
      // column 12. A 1 bit shows white and a 0 bit black.
      if (inside) want = glyph_bit(glyph((x - 240) / 48), (x - 240) % 48, y - 180) ? Colour::white : Colour::black;
      // An ASSERT stops at the first wrong pixel instead of reporting up to 384000 of them.
      ASSERT_EQ(epd75::sim::pixel(x, y), want) << x << "," << y;
    }
  }
  EXPECT_TRUE(epd75::sim::violations().empty());
}

TEST_F(Driver, CanvasWindowLandsExactlyOnItsRectangle) {
  // 400 x 240 pixels at 8 to a byte: 50 bytes a row, 12000 in all.
  std::vector<std::uint8_t> canvas(12000);
  for (std::size_t i = 0; i < canvas.size(); ++i) canvas[i] = static_cast<std::uint8_t>(i * 37 + 11);
  EPD_Init();
  EPD_WhiteScreen_Red();
  EPD_Init_Part();
  EPD_Dis_Part(200, 120, canvas.data(), 240, 400);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 800; ++x) {
      const bool inside = x >= 200 && x <= 599 && y >= 120 && y <= 359;
      Colour want = Colour::red;
      if (inside) {
        const int cx = x - 200, cy = y - 120;
        want = (canvas[cy * 50 + cx / 8] >> (7 - cx % 8)) & 1 ? Colour::white : Colour::black;
      }
      ASSERT_EQ(epd75::sim::pixel(x, y), want) << x << "," << y;
    }
  }
  EXPECT_TRUE(epd75::sim::violations().empty());
}

// The busy wait's bound, in a child process since it ends the program.

TEST(BusyWait, StuckBusyLineStopsAfterSixtySecondsOfBoardTime) {
  // The limits are on the emulated board's clock, not on the time the test takes. The upper one
  // allows less than 0.1 s past the bound for the last pause between reads.
  const auto result = wire::run_in_child("busy-stuck", [] {
    EPD_GPIO_Init();
    EPD_Init();
  });
  EXPECT_EQ(result.status, EPD_EXIT_NO_PANEL);
  EXPECT_EQ(result.out,
            "open pi gpiochip\n"
            "EPD busy line (GPIO 24) stayed low for 60 s: the panel did not answer; check its power, the SPI "
            "wiring and the reset (GPIO 17) and busy (GPIO 24) lines\n");
  // Reset pulse and power-on pause (0.12 s), then the bound.
  EXPECT_GT(result.board_seconds, 60.12);
  EXPECT_LT(result.board_seconds, 60.2);
}

// EPD_GPIO_Init returns even though the chip did not open, so the failure ends the program only at
// the first busy wait in EPD_Init. A read error must not be taken for a low line, or the child
// would sit out the 60 s bound.
TEST(BusyWait, UnreadableBusyLineStopsAtOnce) {
  const auto result = wire::run_in_child("no-gpiochip", [] {
    EPD_GPIO_Init();
    EPD_Init();
  });
  EXPECT_EQ(result.status, EPD_EXIT_NO_PANEL);
  EXPECT_EQ(result.out,
            "gpiochip0 open failed\n"
            "EPD busy line (GPIO 24) cannot be read (lgpio error -5): check that the GPIO chip opened and that "
            "/dev/gpiochip* is accessible\n");
  // Room for the 0.12 s of reset pulse and power-on pause that come before the first read, and
  // little more.
  EXPECT_LT(result.board_seconds, 0.2);
}

}  // namespace

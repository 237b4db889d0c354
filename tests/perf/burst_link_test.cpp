// The bulk link against the byte-at-a-time link, both through the driver in
// this process: the same commands and data on the wire and the same pictures
// on the screen, in far fewer lgpio calls.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/images.h"
#include "epd/7inch5_epd.h"
#include "epd/epd_link.h"
#include "sim/sim.h"
#include "tests/perf/link_trace.h"

namespace {

constexpr std::uint64_t kPlaneBytes = 800 / 8 * 480;
constexpr std::uint64_t kBurstChunk = EPD_BULK_CHUNK;

// ---- the decoder, on short made-up traces ----

std::string hex_crc(const std::vector<std::uint8_t>& bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
  return text;
}

// A DATA or SPI line for `bytes` (the shown bytes are left out: the decoder reads count and CRC).
std::string bytes_line(const char* event, const std::vector<std::uint8_t>& bytes) {
  return std::string("0.000000 ") + event + ' ' + std::to_string(bytes.size()) + ' ' + hex_crc(bytes);
}
std::string data(const std::vector<std::uint8_t>& bytes) { return bytes_line("DATA", bytes); }
std::string spi(const std::vector<std::uint8_t>& bytes) { return bytes_line("SPI", bytes); }
std::string cmd(const char* code) { return std::string("0.000000 CMD ") + code; }
const std::string kDataLevel = "0.000000 GPIO 25 1";

const std::vector<std::uint8_t> kRun = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
std::vector<std::uint8_t> part(std::size_t from, std::size_t count, std::vector<std::uint8_t> bytes = kRun) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}
std::vector<std::uint8_t> changed(std::size_t at) {
  std::vector<std::uint8_t> bytes = kRun;
  bytes[at] ^= 0x01;
  return bytes;
}

struct DecodeCase {
  const char* name;
  std::vector<std::string> burst;  // compared with kBytewise
  bool same;
};

// 0x10 with kRun, then 0x12 without data, sent byte by byte.
const std::vector<std::string> kBytewise = {cmd("0x10"), data(kRun), cmd("0x12"), "0.000000 SLEEP 0.001000"};

TEST(LinkTraceDecode, BurstChunksDecodeAsTheByteRunTheyCarry) {
  const std::vector<DecodeCase> cases = {
      {"chunks 4 + 4 + 2",
       {cmd("0x10"), kDataLevel, spi(part(0, 4)), spi(part(4, 4)), spi(part(8, 2)), cmd("0x12"),
        "0.000000 SLEEP 0.001000"},
       true},
      {"one chunk", {cmd("0x10"), kDataLevel, spi(kRun), cmd("0x12"), "0.000000 SLEEP 0.001000"}, true},
      {"one byte changed in the middle chunk",
       {cmd("0x10"), kDataLevel, spi(part(0, 4)), spi(part(4, 4, changed(5))), spi(part(8, 2)), cmd("0x12"),
        "0.000000 SLEEP 0.001000"},
       false},
      {"last chunk missing",
       {cmd("0x10"), kDataLevel, spi(part(0, 4)), spi(part(4, 4)), cmd("0x12"), "0.000000 SLEEP 0.001000"},
       false},
      {"chunks swapped",
       {cmd("0x10"), kDataLevel, spi(part(4, 4)), spi(part(0, 4)), spi(part(8, 2)), cmd("0x12"),
        "0.000000 SLEEP 0.001000"},
       false},
      {"data after the wrong command",
       {cmd("0x10"), cmd("0x12"), kDataLevel, spi(kRun), "0.000000 SLEEP 0.001000"},
       false},
      {"chunks sent as commands",
       {cmd("0x10"), "0.000000 GPIO 25 0", spi(kRun), cmd("0x12"), "0.000000 SLEEP 0.001000"},
       false},
  };
  const std::vector<std::string> expected = link_trace::decode(kBytewise);
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(link_trace::decode(c.burst) == expected, c.same);
  }
}

TEST(LinkTraceDecode, RunShowsCommandCountAndCrcOfAllItsBytes) {
  const std::vector<std::string> burst = {cmd("0x10"), kDataLevel, spi(part(0, 3)), spi(part(3, 7)), cmd("0x12")};
  const std::vector<std::string> expected = {"CMD 0x10 10 " + hex_crc(kRun), "CMD 0x12 0 00000000"};
  EXPECT_EQ(link_trace::decode(burst), expected);
  EXPECT_EQ(link_trace::decode(std::vector<std::string>{cmd("0x10"), data(part(0, 6)), data(part(6, 4))}),
            std::vector<std::string>{"CMD 0x10 10 " + hex_crc(kRun)});
}

TEST(LinkTraceDecode, CountsLinkCalls) {
  // A command: line write and SPI write; DATA n: n of each; a burst: one line write and one SPI write a chunk.
  EXPECT_EQ(link_trace::link_calls(kBytewise), 2u + 2u * kRun.size() + 2u);
  EXPECT_EQ(link_trace::link_calls(std::vector<std::string>{cmd("0x10"), kDataLevel, spi(part(0, 4)), spi(part(4, 6))}),
            2u + 1u + 2u);
}

// ---- the driver, both links ----

// What a sequence of driver operations left: the trace and the screen after
// each refresh.
struct DriverRun {
  std::vector<std::string> trace;
  std::vector<std::vector<epd75::sim::Colour>> screens;
};

// Every operation that sends a data run: the four initialisations, each
// full-frame write, the partial windows and deep sleep, with pictures whose
// bytes differ from plane to plane.
DriverRun run_driver(const EpdLink& link) {
  epd75::sim::reset();
  partFlag = 1;
  EPD_Set_Link(link);
  DriverRun run;
  const auto shown = [&run] { run.screens.push_back(epd75::sim::screen()); };
  ::testing::internal::CaptureStdout();
  EPD_GPIO_Init();
  ::testing::internal::GetCapturedStdout();
  EPD_Init();
  EPD_WhiteScreen_White();
  shown();
  EPD_WhiteScreen_ALL(gImage_BW1, gImage_RW1);
  shown();
  for (void (*write)() : {EPD_WhiteScreen_White_Basemap, EPD_WhiteScreen_Red, EPD_WhiteScreen_Black}) {
    write();
    shown();
  }
  EPD_SetRAMValue_BaseMap(gImage_basemap);
  shown();
  GUI_display(gImage_2);
  shown();
  EPD_Init_Gui();
  EPD_WhiteScreen_ALL(gImage_RW1, gImage_BW1);
  shown();
  EPD_Init_Fast();
  EPD_WhiteScreen_ALL_Fast(gImage_1);
  shown();
  EPD_Init_Part();
  EPD_Dis_Part_Time(240, 180, Num, Num + 624, gImage_numdot, Num + 2 * 624, Num + 3 * 624, 5, 104, 48);
  shown();
  EPD_Dis_Part(200, 120, gImage_2, 240, 400);
  shown();
  EPD_Dis_PartAll(gImage_1);
  shown();
  EPD_DeepSleep();
  run.trace = epd75::sim::trace();
  EPD_Set_Link(EPD_LINK_BYTEWISE);
  return run;
}

// The link calls of each frame load: from a 0x10 command to the next refresh command.
std::vector<std::uint64_t> load_calls(const std::vector<std::string>& trace) {
  std::vector<std::uint64_t> loads;
  std::size_t start = trace.size();
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].ends_with(" CMD 0x10 DTM1") && start == trace.size()) start = i;
    if (trace[i].ends_with(" CMD 0x12 DRF") && start != trace.size()) {
      loads.push_back(link_trace::link_calls(std::span(trace).subspan(start, i - start)));
      start = trace.size();
    }
  }
  return loads;
}

class BothLinks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bytewise_ = new DriverRun(run_driver(EPD_LINK_BYTEWISE));
    bulk_ = new DriverRun(run_driver(EPD_LINK_BULK));
  }
  static void TearDownTestSuite() {
    delete bytewise_;
    delete bulk_;
  }
  static DriverRun* bytewise_;
  static DriverRun* bulk_;
};
DriverRun* BothLinks::bytewise_ = nullptr;
DriverRun* BothLinks::bulk_ = nullptr;

TEST_F(BothLinks, SameScreenAfterEveryRefresh) {
  ASSERT_EQ(bytewise_->screens.size(), 12u);
  ASSERT_EQ(bulk_->screens.size(), bytewise_->screens.size());
  for (std::size_t i = 0; i < bytewise_->screens.size(); ++i) {
    SCOPED_TRACE("refresh " + std::to_string(i + 1));
    EXPECT_TRUE(bulk_->screens[i] == bytewise_->screens[i]);
  }
  // The pictures differ from one another, so equal screens say something.
  EXPECT_FALSE(bytewise_->screens[1] == bytewise_->screens[0]);
  EXPECT_FALSE(bytewise_->screens[7] == bytewise_->screens[1]);
}

TEST_F(BothLinks, SameCommandsAndDataOnTheWire) {
  const std::vector<std::string> bytewise = link_trace::decode(bytewise_->trace);
  const std::vector<std::string> bulk = link_trace::decode(bulk_->trace);
  // Whole planes are among the runs compared, so the comparison covers the pictures' bytes.
  const auto whole_planes = std::count_if(bytewise.begin(), bytewise.end(), [](const std::string& line) {
    return line.starts_with("CMD 0x10 48000 ") || line.starts_with("CMD 0x13 48000 ");
  });
  EXPECT_GE(whole_planes, 19);
  ASSERT_EQ(bulk.size(), bytewise.size());
  for (std::size_t i = 0; i < bytewise.size(); ++i) ASSERT_EQ(bulk[i], bytewise[i]) << "decoded event " << i;
}

TEST_F(BothLinks, BulkRunsGoOutInFullChunksAndOneShorterLast) {
  const auto runs = link_trace::burst_chunks(bulk_->trace);
  ASSERT_GE(runs.size(), 30u);
  for (const auto& chunks : runs) {
    ASSERT_FALSE(chunks.empty());
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], kBurstChunk);
    EXPECT_GE(chunks.back(), 1u);
    EXPECT_LE(chunks.back(), kBurstChunk);
  }
  EXPECT_TRUE(link_trace::burst_chunks(bytewise_->trace).empty());
}

TEST_F(BothLinks, FullFrameLinkCalls) {
  // A full frame loads two whole planes: per plane, one command (two calls),
  // then per byte two calls, or with the bulk link one data/command write and
  // one SPI write per chunk of up to 4,096 bytes.
  const std::uint64_t chunks = (kPlaneBytes + kBurstChunk - 1) / kBurstChunk;
  const std::uint64_t bytewise_frame = 2 * (2 + 2 * kPlaneBytes);
  const std::uint64_t bulk_frame = 2 * (2 + 1 + chunks);
  ASSERT_EQ(bytewise_frame, 192004u);
  const std::vector<std::uint64_t> bytewise = load_calls(bytewise_->trace);
  const std::vector<std::uint64_t> bulk = load_calls(bulk_->trace);
  ASSERT_GE(bytewise.size(), 2u);
  ASSERT_EQ(bulk.size(), bytewise.size());
  for (std::size_t frame = 0; frame < 2; ++frame) {
    EXPECT_EQ(bytewise[frame], bytewise_frame);
    EXPECT_EQ(bulk[frame], bulk_frame);
  }
}

}  // namespace

// The burst link against the byte-at-a-time link: the same commands and data
// on the wire and the same pictures on the screen, in far fewer lgpio calls.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_run.h"
#include "link_trace.h"
#include "pngio.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPlaneBytes = 800 / 8 * 480;
constexpr std::uint64_t kBurstChunk = 4096;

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

// ---- the whole demo, both links ----

struct DemoRun {
  int status = -1;
  std::vector<std::string> trace;
  std::vector<std::string> frame_names;
  std::vector<epd_png::Rgba> frames;
  epd_png::Rgba screen;
};

DemoRun run_demo(const char* program) {
  const test_process::TempDir out_dir("epd-burst-test");
  const demo_run::Outputs outputs = demo_run::run(program, out_dir.path());
  DemoRun run;
  run.status = outputs.process.status;
  run.trace = outputs.trace;
  for (const fs::path& frame : outputs.frames) {
    run.frame_names.push_back(frame.filename().string());
    run.frames.push_back(epd_png::read(frame));
  }
  if (fs::exists(out_dir / "screen.png")) run.screen = epd_png::read(out_dir / "screen.png");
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

class BurstDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bytewise_ = new DemoRun(run_demo(EPD_DEMO_SIM));
    burst_ = new DemoRun(run_demo(EPD_DEMO_SIM_BURST));
  }
  static void TearDownTestSuite() {
    delete bytewise_;
    delete burst_;
  }
  static DemoRun* bytewise_;
  static DemoRun* burst_;
};
DemoRun* BurstDemo::bytewise_ = nullptr;
DemoRun* BurstDemo::burst_ = nullptr;

TEST_F(BurstDemo, BothRunsEndCleanlyWithTheSameFrames) {
  ASSERT_EQ(bytewise_->status, 0);
  ASSERT_EQ(burst_->status, 0);
  ASSERT_EQ(bytewise_->frame_names.size(), 15u);
  ASSERT_EQ(burst_->frame_names, bytewise_->frame_names);
  for (std::size_t i = 0; i < bytewise_->frames.size(); ++i) {
    SCOPED_TRACE(bytewise_->frame_names[i]);
    EXPECT_EQ(burst_->frames[i].width, 800);
    EXPECT_EQ(burst_->frames[i].height, 480);
    EXPECT_TRUE(burst_->frames[i].pixels == bytewise_->frames[i].pixels);
  }
  EXPECT_TRUE(burst_->screen.pixels == bytewise_->screen.pixels);
}

TEST_F(BurstDemo, SameCommandsAndDataOnTheWire) {
  const std::vector<std::string> bytewise = link_trace::decode(bytewise_->trace);
  const std::vector<std::string> burst = link_trace::decode(burst_->trace);
  // Whole planes are among the runs compared, so the comparison covers the pictures' bytes.
  const auto whole_planes = std::count_if(bytewise.begin(), bytewise.end(), [](const std::string& line) {
    return line.starts_with("CMD 0x10 48000 ") || line.starts_with("CMD 0x13 48000 ");
  });
  EXPECT_GE(whole_planes, 16);
  ASSERT_EQ(burst.size(), bytewise.size());
  for (std::size_t i = 0; i < bytewise.size(); ++i) ASSERT_EQ(burst[i], bytewise[i]) << "decoded event " << i;
}

TEST_F(BurstDemo, BurstRunsGoOutInFullChunksAndOneShorterLast) {
  const auto runs = link_trace::burst_chunks(burst_->trace);
  ASSERT_FALSE(runs.empty());
  for (const auto& chunks : runs) {
    ASSERT_FALSE(chunks.empty());
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], kBurstChunk);
    EXPECT_GE(chunks.back(), 1u);
    EXPECT_LE(chunks.back(), kBurstChunk);
  }
  EXPECT_TRUE(link_trace::burst_chunks(bytewise_->trace).empty());
}

TEST_F(BurstDemo, FullFrameLinkCalls) {
  // Stages A and B load two whole planes through the driver: per plane, one
  // command (two calls), then per byte two calls, or with the burst link one
  // data/command write and one SPI write per chunk of up to 4,096 bytes.
  const std::uint64_t chunks = (kPlaneBytes + kBurstChunk - 1) / kBurstChunk;
  const std::uint64_t bytewise_frame = 2 * (2 + 2 * kPlaneBytes);
  const std::uint64_t burst_frame = 2 * (2 + 1 + chunks);
  ASSERT_EQ(bytewise_frame, 192004u);
  const std::vector<std::uint64_t> bytewise = load_calls(bytewise_->trace);
  const std::vector<std::uint64_t> burst = load_calls(burst_->trace);
  ASSERT_GE(bytewise.size(), 2u);
  ASSERT_EQ(burst.size(), bytewise.size());
  for (std::size_t stage = 0; stage < 2; ++stage) {
    EXPECT_EQ(bytewise[stage], bytewise_frame);
    EXPECT_EQ(burst[stage], burst_frame);
  }
}

}  // namespace

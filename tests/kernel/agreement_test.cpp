// The lgpio stand-in agrees with the real lgpio over the kernel emulator: the
// same program (tests/kernel/lgpio_agreement.cpp), built against each, leaves
// the same frame, the same trace of its frame (but the time the kernel's
// calls take) and the same result codes,
// except where a Pi's kernel answers otherwise than the stand-in does; those
// differences are listed here with both answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

struct ProgramRun {
  test_process::Result result;
  std::map<std::string, std::vector<std::string>> answers;  // what: results, in order
  std::vector<std::string> trace;
  std::map<std::string, std::string> frames;  // name: bytes
};

ProgramRun run_program(const char* program, const std::filesystem::path& out) {
  test_process::Options options;
  options.unset = test_process::sim_settings();
  options.unset.emplace_back("EPD_SIM_KERNEL");
  options.unset.emplace_back("EPD_SIM_KERNEL_DIR");  // a Pi of its own
  options.env = {{"EPD_SIM_OUT", out.string()}};
  ProgramRun run{test_process::run({program}, options), {}, {}, {}};
  std::istringstream lines(run.result.out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos) run.answers[line.substr(0, colon)].push_back(line.substr(colon + 2));
  }
  std::istringstream trace(test_process::slurp(out / "trace.txt"));
  for (std::string line; std::getline(trace, line);) run.trace.push_back(line);
  for (const auto& entry : std::filesystem::directory_iterator(out / "frames"))
    run.frames[entry.path().filename().string()] = test_process::slurp(entry.path());
  return run;
}

// The trace of the frame: up to the deep sleep command's data byte.
std::vector<std::string> frame_trace(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  bool deep_sleep = false;
  for (const std::string& line : trace) {
    out.push_back(line);
    if (deep_sleep) break;
    deep_sleep = line.find("CMD 0x07") != std::string::npos;
  }
  return out;
}

// A trace's lines without their times, and their times (the first line has none).
std::vector<std::string> events(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  out.reserve(trace.size());
  for (const std::string& line : trace) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

std::vector<double> times(const std::vector<std::string>& trace) {
  std::vector<double> out;
  out.reserve(trace.size());
  for (std::size_t i = 1; i < trace.size(); ++i) out.push_back(std::stod(trace[i]));
  return out;
}

class Agreement : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    stand_in_ = new ProgramRun(run_program(EPD_AGREEMENT_STANDIN, stand_in_dir_.path()));
    real_ = new ProgramRun(run_program(EPD_AGREEMENT_REAL, real_dir_.path()));
  }
  static inline test_process::TempDir stand_in_dir_{"epd-agree-standin"};
  static inline test_process::TempDir real_dir_{"epd-agree-real"};
  static inline ProgramRun* stand_in_ = nullptr;
  static inline ProgramRun* real_ = nullptr;
};

TEST_F(Agreement, BothRunToTheEndAndDrawTheSameFrame) {
  EXPECT_EQ(stand_in_->result.status, 0) << stand_in_->result.err;
  EXPECT_EQ(real_->result.status, 0) << real_->result.err;
  ASSERT_EQ(stand_in_->frames.size(), 1u);
  EXPECT_EQ(real_->frames, stand_in_->frames);
  // The same events; the kernel's calls take a Pi's time on the board's
  // clock, where the stand-in's take none: never earlier, and a frame's
  // calls together well under a second later.
  const auto real = frame_trace(real_->trace);
  const auto stand_in = frame_trace(stand_in_->trace);
  EXPECT_EQ(events(real), events(stand_in));
  const std::vector<double> real_times = times(real);
  const std::vector<double> stand_in_times = times(stand_in);
  ASSERT_EQ(real_times.size(), stand_in_times.size());
  for (std::size_t i = 0; i < real_times.size(); ++i)
    EXPECT_GE(real_times[i], stand_in_times[i]) << real[i + 1] << " before " << stand_in[i + 1];
  EXPECT_GT(real_times.back(), stand_in_times.back());
  EXPECT_LT(real_times.back(), stand_in_times.back() + 1.0);
  EXPECT_NE(frame_trace(stand_in_->trace).back().find("DATA 1"), std::string::npos) << "the trace reaches deep sleep";
}

TEST_F(Agreement, EveryCallGivesTheSameResultButWhereAPisKernelDiffers) {
  struct Difference {
    const char* what;
    const char* stand_in;
    const char* real;
    const char* why;
  };
  const Difference differences[] = {
      {"spi write 4097 bytes", "4097", "-48", "spidev's 4,096-byte buffer: EMSGSIZE, LG_SPI_XFER_FAILED"},
      {"spi write, null buffer", "-49", "1", "lgpio hands the kernel no buffer: it sends zeros"},
      {"chip open 1", "-1", "0", "a Pi 4's gpiochip1 is its GPIO expander"},
      {"chip open 4", "0", "-1", "a Pi 4 has no gpiochip4"},
  };
  std::map<std::string, std::vector<std::string>> expected_real = stand_in_->answers;
  for (const Difference& d : differences) {
    EXPECT_EQ(stand_in_->answers[d.what], std::vector<std::string>{d.stand_in}) << d.what;
    expected_real[d.what] = {d.real};
  }
  // Every line, the error codes' texts too.
  EXPECT_EQ(real_->answers, expected_real);
  EXPECT_EQ(std::count_if(real_->answers.begin(), real_->answers.end(),
                          [](const auto& answer) { return answer.first.starts_with("error text "); }),
            16);
  // The counts both check alike, and the bulk writes of both planes.
  for (const char* refused : {"spi write 0 bytes", "spi write -1 bytes", "spi write 65537 bytes", "spi read 0 bytes",
                              "spi write 0 bytes, unknown handle"})
    EXPECT_EQ(real_->answers[refused], std::vector<std::string>{"-43"}) << refused;
  std::vector<std::string> plane(11, "4096");
  plane.emplace_back("2944");
  std::vector<std::string> planes = plane;
  planes.insert(planes.end(), plane.begin(), plane.end());
  EXPECT_EQ(real_->answers["plane write"], planes);
}

}  // namespace

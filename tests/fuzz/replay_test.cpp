// Every fuzz target over every input of its corpus, in the normal build (and
// under the sanitizers with the asan preset), and the inputs fuzzing found
// faults with, kept as fixed regression cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tools/epd-image/convert.h"

namespace fs = std::filesystem;

namespace {

using Target = const char* (*)(const std::uint8_t*, std::size_t);

struct TargetCase {
  const char* name;
  Target run;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class Corpus : public ::testing::TestWithParam<TargetCase> {};

TEST_P(Corpus, EveryInputRunsCleanly) {
  const fs::path dir = fs::path(EPD_FUZZ_CORPUS) / GetParam().name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::size_t inputs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const char* fault = GetParam().run(bytes.data(), bytes.size());
    EXPECT_EQ(fault, nullptr) << entry.path().filename() << ": " << fault;
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Fuzz, Corpus,
    ::testing::Values(TargetCase{"paint", epd75::fuzz::paint}, TargetCase{"board", epd75::fuzz::board},
                      TargetCase{"image", epd75::fuzz::image}, TargetCase{"picture", epd75::fuzz::picture},
                      TargetCase{"show", epd75::fuzz::show}, TargetCase{"config", epd75::fuzz::config}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Inputs fuzzing found faults with. Each is the smallest form of its input;
// what went wrong is named beside it.
struct Regression {
  const char* name;
  Target run;
  std::vector<std::uint8_t> input;
};

void PrintTo(const Regression& r, std::ostream* os) { *os << r.name; }

class Found : public ::testing::TestWithParam<Regression> {};

TEST_P(Found, RunsCleanly) {
  const Regression& r = GetParam();
  const char* fault = r.run(r.input.data(), r.input.size());
  EXPECT_EQ(fault, nullptr) << fault;
}

INSTANTIATE_TEST_SUITE_P(
    Fuzz, Found,
    ::testing::Values(
        // unpack of a -2 x N picture: the row size wrapped to 0, so no bytes
        // "matched", and the pixel buffer asked for ~2^64 bytes
        Regression{"unpack_negative_width", epd75::fuzz::image, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3B, 0x0A}},
        Regression{"unpack_negative_width_zero_height",
                   epd75::fuzz::image,
                   {0x19, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(FoundUnpack, RefusesNegativeSizes) {
  const std::vector<std::uint8_t> none;
  for (const auto& [width, height] : {std::pair{-2, 5}, std::pair{-1, -1}, std::pair{5, -3}, std::pair{-8, 0}}) {
    EXPECT_THROW(epd75::image::unpack(none, width, height, 1, 0), epd75::image::Error) << width << " x " << height;
  }
}

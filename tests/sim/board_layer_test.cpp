// The board access layer (board/kd_lgpio.h) on the virtual board, checked
// through the trace and the board's state.
#include <gtest/gtest.h>
#include <lgpio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/kd_lgpio.h"
#include "sim/sim.h"
#include "tests/sim/board_drive.h"

namespace {

namespace fs = std::filesystem;

std::string last_event() {
  const std::string line = epd75::sim::trace().back();
  return line.substr(line.find(' ') + 1);  // without the time
}

// PATH as it is now, empty where it is unset.
std::string path_now() {
  // Copied into a string at once, because a later setenv() may invalidate the pointer from
  // getenv().
  const char* path = std::getenv("PATH");
  return path == nullptr ? std::string() : std::string(path);
}

// Puts a `cat` that prints `cpuinfo` first on PATH while it lives.
class FakeCat {
 public:
  // old_path_ is taken before PATH changes, and the process id in the folder name keeps test
  // processes running side by side apart. `cpuinfo` goes between single quotes in a shell script,
  // so it must not hold one itself.
  explicit FakeCat(const std::string& cpuinfo)
      : dir_(fs::temp_directory_path() / ("epd-fake-cat-" + std::to_string(::getpid()))), old_path_(path_now()) {
    fs::create_directories(dir_);
    {
      // The inner block closes the stream before the script can run: that flushes the text, and
      // Linux refuses to execute a file still open for writing.
      std::ofstream script(dir_ / "cat");
      script << "#!/bin/sh\nprintf '%s\\n' '" << cpuinfo << "'\n";
    }
    // Without the execute bit a PATH search would pass over this file and find the real `cat`.
    fs::permissions(dir_ / "cat", fs::perms::owner_all);
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeCat() {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_;
  std::string old_path_;
};

// Returns what the call printed and hands its return value back through `result`, so one call
// serves both checks.
std::string export_output(int& result) {
  testing::internal::CaptureStdout();
  result = Lgpio_export();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// One board model and what the export should do on it: the chip number expected in the trace, and
// the whole stdout text for a successful and for a failed open.
struct BoardCase {
  const char* cpuinfo;
  int chip;
  const char* opened;
  const char* failed;
};
const BoardCase kBoards[] = {
    {"Model\t\t: Raspberry Pi 5 Model B Rev 1.0", 4, "open pi 5 gpiochip\n", "gpiochip4 open failed\n"},
    {"Model\t\t: Raspberry Pi 4 Model B Rev 1.5", 0, "open pi gpiochip\n", "gpiochip0 open failed\n"},
    {"", 0, "open pi gpiochip\n", "gpiochip0 open failed\n"},
};

TEST(BoardLayer, ExportOpensTheChipThatFitsTheBoard) {
  for (const BoardCase& b : kBoards) {
    epd75::sim::reset();
    const FakeCat cat(b.cpuinfo);
    int result = -2;
    EXPECT_EQ(export_output(result), b.opened) << b.cpuinfo;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Gpio_handle, 0);
    EXPECT_EQ(last_event(), "OPEN gpiochip " + std::to_string(b.chip) + " 0");
  }
}

TEST(BoardLayer, ExportReportsAFailedChipOpen) {
  for (const BoardCase& b : kBoards) {
    epd75::sim::reset(board_drive::options("no-gpiochip"));
    const FakeCat cat(b.cpuinfo);
    int result = 0;
    EXPECT_EQ(export_output(result), b.failed) << b.cpuinfo;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Gpio_handle, LG_CANNOT_OPEN_CHIP);
    EXPECT_EQ(last_event(), "OPEN gpiochip " + std::to_string(b.chip) + " " + std::to_string(LG_CANNOT_OPEN_CHIP));
  }
}

TEST(BoardLayer, DelaySleepsMillisecondsAsSeconds) {
  struct Case {
    std::uint32_t ms;
    const char* shown;
    double seconds;
  };
  for (const Case c :
       {Case{2000, "SLEEP 2.000000", 2.0}, Case{1, "SLEEP 0.001000", 0.001}, Case{0, "SLEEP 0.000000", 0.0}}) {
    epd75::sim::reset();
    delay(c.ms);
    EXPECT_EQ(last_event(), c.shown);
    EXPECT_DOUBLE_EQ(epd75::sim::now(), c.seconds);
  }
}

TEST(BoardLayer, PinModesClaimOutputsLowAndInputsWithPullUp) {
  epd75::sim::reset();
  Gpio_handle = lgGpiochipOpen(0);
  EXPECT_EQ(Lgpio_set_pinmode(17, 1), 0);
  EXPECT_EQ(last_event(), "CLAIM out 17 0 0 0");
  EXPECT_EQ(Lgpio_set_pinmode(24, 0), 0);
  EXPECT_EQ(last_event(), "CLAIM in 24 32 - 0");
  const auto before = epd75::sim::trace();
  EXPECT_EQ(Lgpio_set_pinmode(5, 2), 0);
  EXPECT_EQ(epd75::sim::trace(), before);
  EXPECT_EQ(epd75::sim::line_level(0, 5), -1);
}

TEST(BoardLayer, ReadPinGivesTheLevelOrTheErrorsLowEightBits) {
  epd75::sim::reset();
  Gpio_handle = lgGpiochipOpen(0);
  Lgpio_write_pin(5, 1);
  EXPECT_EQ(Lgpio_read_pin(5), 1);
  EXPECT_EQ(Lgpio_read_pin(54), static_cast<std::uint8_t>(LG_BAD_GPIO_NUMBER));

  epd75::sim::reset(board_drive::options("no-gpiochip"));
  Gpio_handle = lgGpiochipOpen(0);
  EXPECT_EQ(Lgpio_read_pin(24), 251);  // LG_BAD_HANDLE, -5
}

// A listener that notes each edge with the board time it was told at.
struct Edges final : epd75::board::EdgeListener {
  std::vector<std::string> heard;
  void edge(int pin, int level) override {
    char line[48];
    std::snprintf(line, sizeof line, "%d %s at %.2f", pin, level == 0 ? "low" : "high", epd75::sim::now());
    heard.emplace_back(line);
  }
};

// Presses of the board's settings move a watched line: each edge is told
// once the line has kept its level for the debounce time, in the sleep that
// passed it; a bounce shorter than that is not told at all.
TEST(BoardLayer, AWatchedLineTellsItsDebouncedEdges) {
  epd75::sim::Options options;
  options.presses = "5@10+0.5 5@20+0.01 6@30 5@40+0.02 5@40.03+1";
  epd75::sim::reset(options);
  epd75::board::Board board;
  ASSERT_EQ(board.open_gpiochip(), 0);
  Edges edges;
  ASSERT_EQ(board.watch(5, 50000, edges), 0);
  EXPECT_EQ(board.read(5), 1);  // pulled up
  for (int i = 0; i < 500; ++i) {
    board.sleep_ms(100);
    if (i == 102) {
      EXPECT_EQ(board.read(5), 0) << epd75::sim::now();  // held, at 10.3 s
    }
  }
  EXPECT_EQ(edges.heard,
            (std::vector<std::string>{"5 low at 10.10", "5 high at 10.60", "5 low at 40.10", "5 high at 41.10"}));
  // A line not watched (6) tells nothing; another board's claim of a watched line is refused.
  epd75::board::Board other;
  ASSERT_EQ(other.open_gpiochip(), 0);
  EXPECT_EQ(other.watch(5, 0, edges), LG_GPIO_BUSY);
}

TEST(BoardLayer, UartPassesBytesAndReadResultsOn) {
  epd75::sim::reset();
  LG_UART_Init("/dev/ttyS0", 115200);
  EXPECT_GE(UART_handle, 0);
  EXPECT_EQ(LG_UART_readbyte(), LG_SERIAL_READ_NO_DATA);  // -46 whole, not cut to 8 bits
  LG_UART_writebyte(0xFF);
  EXPECT_EQ(last_event(), "SERWRITEBYTE " + std::to_string(UART_handle) + " 255 0");
  EXPECT_EQ(LG_UART_readbyte(), 255);
  const std::uint8_t out[3] = {1, 2, 3};
  LG_UART_writebytes(out, 3);
  std::uint8_t in[3] = {};
  LG_UART_readbytes(in, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(in, in + 3), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(BoardLayer, I2cInitOpensBusOneAndASecondCallReplacesTheHandle) {
  epd75::sim::reset();
  LG_I2C_Init(0x3C);
  const int first = I2C_handle;
  EXPECT_EQ(last_event(), "I2COPEN 1 60 0 " + std::to_string(first));
  LG_I2C_Init(0x3D);
  EXPECT_EQ(last_event(), "I2COPEN 1 61 0 " + std::to_string(I2C_handle));
  EXPECT_NE(I2C_handle, first);
}

TEST(BoardLayer, PwmPassesOffsetAndCyclesZero) {
  epd75::sim::reset();
  Gpio_handle = lgGpiochipOpen(0);
  LG_PWM(18, 2000.0f, 12.5f);
  EXPECT_EQ(last_event(), "PWM 0 18 2000 12.5 0 0 0");
}

TEST(BoardLayer, SpiExtrasReadZerosAndWriteBuffers) {
  epd75::sim::Options one_panel;
  one_panel.panels = {epd75::sim::Wiring{}};
  epd75::sim::reset(one_panel);
  Gpio_handle = lgGpiochipOpen(0);
  LG_SPI_Init(0, 1, 8000000);  // the free channel: these bytes mean nothing to the panel
  EXPECT_EQ(SPI_handle, 1);
  EXPECT_EQ(LG_SPI_readbyte(), 0);
  EXPECT_EQ(last_event(), "SPIREAD 1 1 1");
  const std::uint8_t bytes[2] = {0xAB, 0xCD};
  LG_SPI_write_bytes(bytes, 2);
  EXPECT_EQ(last_event().substr(0, 6), "SPI 2 ");
  EXPECT_EQ(last_event().substr(last_event().size() - 6), " AB CD");
}

}  // namespace

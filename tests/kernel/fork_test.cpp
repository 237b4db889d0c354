// fork() while another thread of the program is inside the emulator: the
// child starts with none of the emulator's or the board's locks taken, and
// with its own copy of the devices and of the board's clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "tests/kernel/emulator_env.h"

namespace {

class Environment : public testing::Environment {
 public:
  void SetUp() override { kernel_test::use_private_output_folder(); }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

// The machine's monotonic clock, past the emulator.
std::int64_t wall_ns() {
  timespec t{};
  syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool set_line(int lines, int value) {
  gpio_v2_line_values values{static_cast<std::uint64_t>(value), 1};
  return ioctl(lines, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == 0;
}

// The child's status, or -1 when it had not ended within `limit_ns` (it is then killed).
int wait_for(pid_t child, std::int64_t limit_ns) {
  const std::int64_t end = wall_ns() + limit_ns;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (wall_ns() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    syscall(SYS_sched_yield);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Fork, AChildNeverWaitsForALockAnotherThreadHeld) {
  const kernel_test::Fd chip(open("/dev/gpiochip0", O_RDWR | O_CLOEXEC));
  ASSERT_GE(chip.get(), 0);
  gpio_v2_line_request request{};
  request.offsets[0] = 5;  // a header line no panel is wired to
  request.num_lines = 1;
  request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  std::strcpy(request.consumer, "fork-test");
  ASSERT_EQ(ioctl(chip.get(), GPIO_V2_GET_LINE_IOCTL, &request), 0);
  const kernel_test::Fd lines(request.fd);

  // Another thread in the emulator and on the board all the time.
  std::atomic<bool> stop{false};
  std::thread other([&] {
    const timespec tick{0, 1000};
    for (int level = 0; !stop.load(); level ^= 1) {
      set_line(lines.get(), level);
      nanosleep(&tick, nullptr);
    }
  });
  constexpr int kForks = 200;
  int hung = 0;
  int failed = 0;
  for (int i = 0; i < kForks; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Its own copy of the line request, the board and its clock.
      timespec before{};
      timespec after{};
      clock_gettime(CLOCK_MONOTONIC, &before);
      const bool ok = set_line(lines.get(), 1) && usleep(1000) == 0 && clock_gettime(CLOCK_MONOTONIC, &after) == 0 &&
                      after.tv_sec * 1'000'000'000L + after.tv_nsec - before.tv_sec * 1'000'000'000L - before.tv_nsec ==
                          1'000 + 1'000'000;  // the write's microsecond, the sleep
      _exit(ok ? 0 : 1);
    }
    const int status = wait_for(child, 5'000'000'000);
    hung += status == -1 ? 1 : 0;
    failed += status > 0 ? 1 : 0;
  }
  stop.store(true);
  other.join();
  EXPECT_EQ(hung, 0) << "children that never ended, of " << kForks;
  EXPECT_EQ(failed, 0) << "children whose devices or clock failed, of " << kForks;
}

}  // namespace

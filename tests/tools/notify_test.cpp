// The panel service tells systemd that it is ready, alive and stopping
// (sd_notify): epd-show-sim --serve run as a child with a notify socket of
// the test's own, as a unit of Type=notify with a watchdog would run it; and
// the watchdog's timer, for a loop that waits in poll().
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tools/epd-show/notify.h"

namespace fs = std::filesystem;

namespace {

const std::string kShow = EPD_SHOW_SIM;

// A datagram socket bound at `path`, as the service manager's notify socket.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  bool bound() const { return bound_; }

  // The messages that arrived since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> messages;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) messages.emplace_back(buffer, n);
    return messages;
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(EpdShowNotify, TheServiceSaysItIsReadyAliveAndStopping) {
  const test_process::TempDir dir("epd-show-notify");
  NotifySocket notify(dir / "notify");
  ASSERT_TRUE(notify.bound());
  const fs::path socket = dir / "epd-show.sock";
  test_process::Options options;
  // A watchdog of 20 ms: a ping every 10 ms at least, on the machine's clock.
  options.env = {{"EPD_SIM_OUT", (dir / "out").string()},
                 {"NOTIFY_SOCKET", (dir / "notify").string()},
                 {"WATCHDOG_USEC", "20000"}};
  options.unset = test_process::sim_settings();
  options.unset.push_back("WATCHDOG_PID");
  options.limit = std::chrono::seconds(60);
  options.kill_signal = SIGTERM;
  std::vector<std::string> heard;
  options.kill_when = [&] {
    for (std::string& message : notify.take()) heard.push_back(std::move(message));
    return std::count(heard.begin(), heard.end(), "WATCHDOG=1") >= 3;
  };
  const test_process::Result server =
      test_process::run({kShow, "--serve", "--spool", (dir / "spool").string(), "--socket", socket.string()}, options);
  EXPECT_EQ(server.status, 128 + SIGTERM) << server.err;
  for (std::string& message : notify.take()) heard.push_back(std::move(message));
  ASSERT_GE(heard.size(), 5u) << server.err;
  // Ready first, once the socket is there to take pictures; stopping last.
  EXPECT_TRUE(heard.front().starts_with("READY=1\nSTATUS=showing what arrives in " + (dir / "spool").string()))
      << heard.front();
  EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const std::string& m) { return m.starts_with("READY=1"); }),
            1);
  EXPECT_EQ(heard.back(), "STOPPING=1");
  EXPECT_TRUE(std::all_of(heard.begin() + 1, heard.end() - 1, [](const std::string& m) { return m == "WATCHDOG=1"; }));
}

TEST(EpdShowNotify, TheWatchdogTimerWakesAPollingLoopToSayItIsAlive) {
  const test_process::TempDir dir("epd-show-notify");
  NotifySocket notify(dir / "notify");
  ASSERT_TRUE(notify.bound());
  ::setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
  ::setenv("WATCHDOG_USEC", "1000000", 1);  // the timer fires every 0.5 s
  ::unsetenv("WATCHDOG_PID");
  {
    epd75::show::Notifier notifier;
    EXPECT_EQ(notifier.watchdog_usec(), 1000000u);
    ASSERT_GE(notifier.timer_fd(), 0);
    pollfd timer{notifier.timer_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&timer, 1, 5000), 1) << "the timer did not fire";
    notifier.alive();
    EXPECT_EQ(notify.take(), std::vector<std::string>{"WATCHDOG=1"});
    EXPECT_EQ(::poll(&timer, 1, 0), 0) << "alive() leaves the timer read";
  }
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  const epd75::show::Notifier without;
  EXPECT_EQ(without.watchdog_usec(), 0u);
  EXPECT_EQ(without.timer_fd(), -1);
}

}  // namespace

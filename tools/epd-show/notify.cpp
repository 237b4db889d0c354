/*
 * Sends state lines to systemd through sd_notify and paces the watchdog pings. The constructor
 * asks once for the interval and, where there is one, arms a periodic timer at half of it. The
 * loop polls that descriptor and calls alive(), which empties the timer and pings if a ping is
 * due. Without libsystemd, two stubs report no watchdog.
 */
#include "tools/epd-show/notify.h"

#include <sys/timerfd.h>
#include <unistd.h>

#ifdef EPD_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#else
// Built without libsystemd: nothing to tell, and no watchdog.
namespace {
int sd_notify(int /*unset_environment*/, const char* /*state*/) { return 0; }
int sd_watchdog_enabled(int /*unset_environment*/, std::uint64_t* /*usec*/) { return 0; }
}  // namespace
#endif

namespace epd75::show {

Notifier::Notifier() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  watchdog_usec_ = usec;
  timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_fd_ < 0) return;
  constexpr std::uint64_t kMicro = 1'000'000;
  const std::uint64_t half = usec / 2;
  // An interval of 3000000 µs gives a half of 1500000: 1 s and 500000000 ns, as tv_nsec must stay
  // below one second.
  const timespec period{static_cast<time_t>(half / kMicro), static_cast<long>(half % kMicro * 1000)};
  const itimerspec every{period, period};
  ::timerfd_settime(timer_fd_, 0, &every, nullptr);
}

Notifier::~Notifier() {
  if (timer_fd_ >= 0) ::close(timer_fd_);
}

void Notifier::ready(const std::string& status) const { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }

void Notifier::stopping() const { sd_notify(0, "STOPPING=1"); }

void Notifier::alive() {
  if (watchdog_usec_ == 0) return;
  if (timer_fd_ >= 0) {
    std::uint64_t expirations = 0;
    // Reading resets the expiry count; left unread, the descriptor would stay readable and poll()
    // would return at once.
    static_cast<void>(!::read(timer_fd_, &expirations, sizeof expirations));
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < next_ping_) return;
  sd_notify(0, "WATCHDOG=1");
  // A quarter interval: the timer, every half interval, always finds it past.
  next_ping_ = now + std::chrono::microseconds(watchdog_usec_ / 4);
}

}  // namespace epd75::show

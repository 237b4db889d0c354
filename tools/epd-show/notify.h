// Tells the service manager how the panel service is doing (sd_notify(3),
// for units of Type=notify): ready once it serves, alive while its loop
// turns (the unit's WatchdogSec), stopping when it stops. Where systemd did
// not start the program so (no NOTIFY_SOCKET), or where it was built without
// libsystemd, each call does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace epd75::show {

class Notifier {
 public:
  // Reads the watchdog interval the service manager asks for, if any.
  Notifier();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // READY=1, with a status line for systemctl status.
  void ready(const std::string& status) const;
  // STOPPING=1.
  void stopping() const;
  // WATCHDOG=1, at most once every quarter watchdog interval: cheap enough to
  // call on every turn of the loop.
  void alive();

  // The watchdog interval, in microseconds; 0: no watchdog.
  std::uint64_t watchdog_usec() const { return watchdog_usec_; }
  // For a loop that waits in poll(): a descriptor (a timerfd) that becomes
  // readable every half watchdog interval, to call alive() on (which reads
  // it); -1 without a watchdog.
  int timer_fd() const { return timer_fd_; }

 private:
  std::uint64_t watchdog_usec_ = 0;
  std::chrono::steady_clock::time_point next_ping_{};
  int timer_fd_ = -1;
};

}  // namespace epd75::show

#include "tools/epd-show/notify.h"

#include <systemd/sd-daemon.h>

namespace epd_show {

Notifier::Notifier() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0) watchdog_usec_ = usec;
}

void Notifier::ready(const std::string& status) const { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }

void Notifier::stopping() const { sd_notify(0, "STOPPING=1"); }

void Notifier::alive() {
  if (watchdog_usec_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_ping_) return;
  sd_notify(0, "WATCHDOG=1");
  next_ping_ = now + std::chrono::microseconds(watchdog_usec_ / 2);
}

}  // namespace epd_show

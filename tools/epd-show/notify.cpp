#include "tools/epd-show/notify.h"

#ifdef EPD_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#else
// Built without libsystemd: nothing to tell, and no watchdog.
namespace {
int sd_notify(int /*unset_environment*/, const char* /*state*/) { return 0; }
int sd_watchdog_enabled(int /*unset_environment*/, std::uint64_t* /*usec*/) { return 0; }
}  // namespace
#endif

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

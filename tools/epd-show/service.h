// The epd-show service: one process owns the panel and shows the pictures
// that arrive, through a spool folder and a local UNIX socket, keeping the
// care of the panel: the interval between refreshes (a picture that comes
// too soon waits, and a newer one takes its place), deep sleep between
// updates, a refresh at least once a day, and white when it stops if asked.
// It runs on the board's clock, so that on the virtual board a day of its
// schedule passes in moments.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "epd75/panel.h"
#include "epd75/picture.h"
#include "tools/epd-show/service_status.h"

namespace epd_show {

struct ServiceConfig {
  // Pictures dropped here are shown, newest first, then removed. Write a
  // picture under a name starting with '.' (or elsewhere on the same file
  // system) and rename it into place: half-written files are not read.
  std::filesystem::path spool;
  // The socket `epd-show --to-service` talks to; empty: none.
  std::filesystem::path socket;
  epd75::PanelConfig panel;
  epd75::ImportOptions import;
  epd75::Mode mode = epd75::Mode::full;
  // The longest the panel goes without a refresh: past it, the last picture
  // (or white) is shown again. The data sheet asks for one a day.
  double refresh_every_s = 24 * 3600;
  bool white_on_stop = false;
  // How often the spool and the socket are looked at, on the board's clock.
  double tick_s = 1;
};

// Priorities as syslog and journald number them.
enum class Priority { error = 3, warning = 4, notice = 5, info = 6 };
using Log = std::function<void(Priority, const std::string&)>;

// The frame as the glass shows it in `mode`: the fast configuration shows red as white.
epd75::Frame as_shown(epd75::Frame frame, epd75::Mode mode);

class Service {
 public:
  Service(ServiceConfig config, Log log);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Opens the panel, makes the spool folder if need be and listens on the socket.
  epd75::Status start();
  // One look at the socket and the spool, and what is due: a picture whose
  // interval has passed, the daily refresh.
  void step();
  // Steps, sleeping tick_s on the board's clock between them, while
  // `keep_going` says so.
  void run(const std::function<bool()>& keep_going);
  // The same until the board's clock reads `board_seconds`.
  void run_until(double board_seconds);
  // White first if configured, then the panel asleep and closed, the socket removed.
  epd75::Status stop();

  // For front ends on other threads: each answers at once, also while a
  // refresh is under way (the panel is not waited for).
  // A picture's bytes imported as every picture (with these options) and queued.
  Answer submit(std::span<const std::uint8_t> picture, const epd75::ImportOptions& options, epd75::Mode mode,
                const std::string& from);
  // A frame queued as it is.
  Answer submit(const epd75::Frame& frame, epd75::Mode mode, const std::string& from);
  // The import alone; the error says why there is no frame.
  std::optional<epd75::Frame> import(std::span<const std::uint8_t> picture, const epd75::ImportOptions& options,
                                     std::string& error) const;
  ServiceStatus status() const;
  epd75::Frame screen() const;
  const ServiceConfig& config() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace epd_show

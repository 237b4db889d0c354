// The epd-show service: one process owns the panel and shows the pictures
// that arrive, through a spool folder and a local UNIX socket, keeping the
// care of the panel: the interval between refreshes (a picture that comes
// too soon waits, and a newer one takes its place), deep sleep between
// updates, a refresh at least once a day, and white when it stops if asked.
//
// Its core (what waits, when the next refresh is due and why, what is
// shown) is the Service; the socket and the spool are front ends on its
// event loop, which takes the descriptors of other front ends too. It keeps
// its schedule on the board's clock, so that on the virtual board a day of
// it passes in moments, and waits in poll() between events.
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
#include "tools/epd-show/log.h"
#include "tools/epd-show/loop.h"
#include "tools/epd-show/schedule.h"

namespace epd75::show {

struct Config;

// What a front end may want to hear of as it happens, on the loop's thread:
// a picture queued, a refresh begun or ended (its frame, how, for whom; the
// error where it failed), what comes next planned anew (after a playlist's
// turn, a picture shown among the playlists, a reload; no frame).
struct ServiceEvent {
  enum class Kind { queued, refresh_started, refresh_ended, planned };
  Kind kind = Kind::queued;
  const epd75::Frame* frame = nullptr;
  epd75::Mode mode = epd75::Mode::full;
  std::string what;
  std::string error;
};

struct ServiceConfig {
  // Pictures dropped here are shown, newest last, then removed. A file is
  // taken once it was closed after writing or renamed into place, and then
  // left alone for `spool_quiet_s` seconds.
  std::filesystem::path spool;
  double spool_quiet_s = 1;
  // The socket `epd-show --to-service` talks to; empty: none.
  std::filesystem::path socket;
  // A client has this long (on the machine's clock) from its connection to
  // the end of its request.
  double client_timeout_s = 5;
  epd75::PanelConfig panel;
  epd75::ImportOptions import;
  epd75::Mode mode = epd75::Mode::full;
  // The longest the panel goes without a refresh: past it, the last picture
  // (or white) is shown again. The data sheet asks for one a day.
  double refresh_every_s = 24 * 3600;
  bool white_on_stop = false;
  // On a virtual board clock: the longest board sleep between two looks at
  // the socket and the spool.
  double virtual_slice_s = 1;
  // Told of each ServiceEvent (a front end's; none by default).
  std::function<void(const ServiceEvent&)> on_event;
  // The playlists and quiet hours of a configuration file (--config, its
  // playlist's import options and mode are the service's own above); none:
  // only what arrives is shown. They take over the refresh a day.
  std::shared_ptr<const Config> playlists;
  std::uint64_t shuffle_seed = 0;
};

// What a picture is handed in with.
struct Submission {
  epd75::Mode mode = epd75::Mode::full;
  std::string from;  // who sent it, as the log names them ("pid 42 (uid 1000)")
};

// What the sender is told: ok and what happens next, or why not.
struct Answer {
  bool ok = false;
  std::string text;  // "queued: shown now", "not a readable PNG, ..."
};

// What the service is doing, for a front end to show.
struct ServiceStatus {
  std::optional<std::string> shown_from;    // the picture on the panel, by its sender
  std::optional<double> last_refresh;       // when the last refresh ended (board seconds)
  std::optional<std::string> waiting_from;  // the picture waiting for its turn
  double next_refresh = 0;                  // when the next refresh is due (board seconds)
  std::string next_refresh_why;             // "the picture from ...", "the daily refresh (white)"
  std::string panel_error;                  // the last refresh's failure; empty after one that went well
  int partials_since_full = 0;              // the panel's partial refreshes since its last full one
  // The playlists' next refreshes as they will run (the first kScheduleShown
  // of the next day); none without playlists.
  std::vector<PlannedRefresh> schedule;
};
inline constexpr std::size_t kScheduleShown = 20;

class Service {
 public:
  Service(ServiceConfig config, Log log);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Opens the panel, watches the spool folder (made if need be) and listens
  // on the socket. A live service on the same socket is refused; a socket
  // left by an earlier run is replaced.
  epd75::Status start();

  // A picture's bytes (PNG, JPEG or WebP): imported and queued, or refused.
  Answer submit(std::span<const std::uint8_t> picture, const Submission& submission);
  // A frame made elsewhere (by a front end's own import options), queued as it is.
  Answer submit(epd75::Frame frame, const Submission& submission);
  // A press of the button: the playlists' next picture, or the one before
  // again, queued as a picture from `from` ("the button (next)"), so that
  // it keeps the 180 s between updates. Refused without playlists or where
  // there is nothing to show.
  enum class Press { next, previous };
  Answer press(Press press, const std::string& from);
  ServiceStatus status() const;
  // The loop the front ends watch their descriptors on.
  EventLoop& loop();

  // One look at the socket and the spool without waiting, and what is due.
  void step();
  // Waits for events and for what is due, and does it, while `keep_going`
  // says so (asked after each event).
  void run(const std::function<bool()>& keep_going);
  // The same until the board's clock reads `board_seconds`.
  void run_until(double board_seconds);
  // White first if configured, then the panel asleep and closed, and the
  // socket removed if it is still this service's own.
  epd75::Status stop();

  // A configuration read again: its playlists and quiet hours from now on
  // (the panel, the spool and the socket keep theirs until the next start).
  void reload(std::shared_ptr<const Config> config);
  // The refreshes of the next `seconds` as the playlists will run them
  // (none without playlists), from the board's clock and its wall clock.
  std::vector<PlannedRefresh> schedule(double seconds) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace epd75::show

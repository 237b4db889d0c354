// The service's event loop: it waits in poll() on the file descriptors it
// watches (the socket and its clients, the spool's inotify, a front end's
// own), each with an optional deadline on the machine's clock, and on the
// board's clock for the service's schedule.
//
// Two clocks, since the board's may be virtual: clients and spool writers
// live in wall time, the care of the panel in board time. Where the board's
// clock follows the machine's (a Pi, the virtual board in real time), one
// poll() waits for whichever comes first. Where it is virtual, board time
// passes only by sleeping on the board: the loop then sleeps it in slices of
// at most `virtual_slice_s`, looking at the descriptors between them, and
// while a deadline on the machine's clock is set (a client is sending, a
// spool file is settling) it waits for that in wall time with the board's
// clock held.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace epd75::show {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with what poll() reported, or with 0 when the watch's deadline passed.
  using Handler = std::function<void(short revents)>;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches `fd` for `events` (POLLIN, POLLOUT); returns the watch's id.
  // The loop does not own the descriptor: unwatch it before closing it.
  int watch(int fd, short events, Handler handler);
  void set_events(int id, short events);
  // A deadline on the machine's clock; nullopt: none.
  void set_deadline(int id, std::optional<Clock::time_point> deadline);
  // Safe from inside a handler, for any watch.
  void unwatch(int id);

  // Whether the board's clock moves while the process waits in poll()
  // (measured by Service::start once the board is open). False by default.
  void set_board_clock_follows_wall(bool follows) { board_follows_wall_ = follows; }
  bool board_clock_follows_wall() const { return board_follows_wall_; }
  // The longest board sleep between two looks at the descriptors on a
  // virtual clock.
  void set_virtual_slice(double seconds) { virtual_slice_s_ = seconds; }

  // Waits until a watched descriptor is ready or its deadline passes (its
  // handler runs), the board's clock reads `board_until`, or a signal
  // arrives; then returns. Handlers of every watch that is due run.
  void wait(double board_until);

 private:
  struct Watch {
    int id;
    int fd;
    short events;
    Handler handler;
    std::optional<Clock::time_point> deadline;
    bool gone = false;
  };
  Watch* find(int id);
  std::optional<Clock::time_point> earliest_deadline() const;
  // One poll() of at most `timeout_ms` (-1: no limit), then the handlers;
  // true when one ran.
  bool poll_once(int timeout_ms);

  std::vector<Watch> watches_;
  int next_id_ = 1;
  bool board_follows_wall_ = false;
  double virtual_slice_s_ = 1;
};

}  // namespace epd75::show

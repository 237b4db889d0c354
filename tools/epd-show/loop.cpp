#include "tools/epd-show/loop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "epd75/panel.h"

namespace epd75::show {
namespace {

// The longest single poll(): a wait of a day goes in parts.
constexpr double kMaxWaitMs = 3600.0 * 1000;

// Milliseconds for poll(), rounded up so that a wait never ends before its time.
int wait_ms(double ms) { return static_cast<int>(std::ceil(std::clamp(ms, 0.0, kMaxWaitMs))); }

int ms_until(EventLoop::Clock::time_point deadline) {
  return wait_ms(std::chrono::duration<double, std::milli>(deadline - EventLoop::Clock::now()).count());
}

// The shorter of two poll() timeouts, -1 being none.
int shorter(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

int EventLoop::watch(int fd, short events, Handler handler) {
  watches_.push_back({next_id_, fd, events, std::move(handler), std::nullopt});
  return next_id_++;
}

EventLoop::Watch* EventLoop::find(int id) {
  for (Watch& w : watches_) {
    if (w.id == id && !w.gone) return &w;
  }
  return nullptr;
}

void EventLoop::set_events(int id, short events) {
  if (Watch* w = find(id)) w->events = events;
}

void EventLoop::set_deadline(int id, std::optional<Clock::time_point> deadline) {
  if (Watch* w = find(id)) w->deadline = deadline;
}

void EventLoop::unwatch(int id) {
  if (Watch* w = find(id)) w->gone = true;
}

std::optional<EventLoop::Clock::time_point> EventLoop::earliest_deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const Watch& w : watches_) {
    if (!w.gone && w.deadline && (!earliest || *w.deadline < *earliest)) earliest = w.deadline;
  }
  return earliest;
}

bool EventLoop::poll_once(int timeout_ms) {
  std::vector<pollfd> fds;
  std::vector<int> ids;
  for (const Watch& w : watches_) {
    if (w.gone) continue;
    fds.push_back({w.fd, w.events, 0});
    ids.push_back(w.id);
  }
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  // A signal: back to the caller, which looks at what it noted.
  if (ready < 0) return errno == EINTR;
  const Clock::time_point now = Clock::now();
  bool ran = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    Watch* w = find(ids[i]);
    if (w == nullptr) continue;  // unwatched by a handler that ran before
    const bool due = w->deadline && *w->deadline <= now;
    if (fds[i].revents == 0 && !due) continue;
    if (fds[i].revents == 0) w->deadline.reset();
    // The handler may watch more: it runs on a copy, as the vector may grow.
    const Handler handler = w->handler;
    handler(fds[i].revents);
    ran = true;
  }
  std::erase_if(watches_, [](const Watch& w) { return w.gone; });
  return ran;
}

void EventLoop::wait(double board_until) {
  const double left = board_until - epd75::now();
  const std::optional<Clock::time_point> deadline = earliest_deadline();
  const int wall_ms = deadline ? ms_until(*deadline) : -1;
  if (board_follows_wall_) {
    poll_once(shorter(wall_ms, wait_ms(left * 1000)));
    return;
  }
  if (left <= 0) {
    poll_once(0);
    return;
  }
  // A client sending or a file settling: wall time, with the board's clock held.
  if (deadline) {
    poll_once(wall_ms);
    return;
  }
  for (double rest = left; rest > 0;) {
    if (poll_once(0)) return;
    // At least the board's 1 ms, so that a rest below it still passes.
    const double slice = std::clamp(rest, 0.001, virtual_slice_s_);
    epd75::sleep(slice);
    rest -= slice;
  }
  poll_once(0);
}

}  // namespace epd75::show

#include "tools/epd-show/service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/epd-show/config.h"
#include "tools/epd-show/playlist.h"
#include "tools/epd-show/request.h"
#include "tools/epd-show/spool.h"

namespace epd75::show {
namespace {

using epd75::Frame;
using epd75::Status;
using Clock = EventLoop::Clock;

constexpr double kNever = std::numeric_limits<double>::infinity();
// With playlists, the longest the loop waits before it looks at the wall
// clock again (a time of day may have come sooner, the clock set forward).
constexpr double kWallClockLookS = 60;
// Clients served at once; one more is told the service is busy.
constexpr std::size_t kClientsMax = 32;
// What one client's read takes at a time, and at most before the others' turn.
constexpr std::size_t kReadChunk = 64 << 10;
constexpr std::size_t kReadTurn = 16 * kReadChunk;

std::string errno_text(int error) { return std::system_category().message(error); }

// A file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  // Leaves the source at -1, so that one owner closes the descriptor and not two.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-assignment would close the descriptor it is about to take.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // 0 is a valid descriptor, so only negative values count as empty.
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Rounds up, so that a wait is not understated: 12.2 becomes "13 s".
std::string seconds_text(double seconds) { return std::to_string(static_cast<long long>(std::ceil(seconds))) + " s"; }

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Whether the board's clock moves while the process waits outside the
// board (a Pi, the virtual board in real time) or only as it sleeps on the
// board (the virtual clock).
bool board_clock_follows_wall() {
  const double before = epd75::now();
  ::poll(nullptr, 0, 10);
  return epd75::now() - before >= 0.005;
}

// The peer of a UNIX socket as the log names it.
std::string peer_of(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return "a client";
  return "pid " + std::to_string(peer.pid) + " (uid " + std::to_string(peer.uid) + ")";
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

struct Service::State {
  State(ServiceConfig c, Log l)
      : config(std::move(c)), log(std::move(l)), panel(config.panel), spool(config.spool, config.spool_quiet_s, log) {}

  ServiceConfig config;
  Log log;
  epd75::Panel panel;
  EventLoop loop;
  Spool spool;
  bool started = false;

  // The picture to show next (the newest that arrived), and the last one shown.
  struct Picture {
    Frame frame;
    epd75::Mode mode;
    std::string from;
  };
  std::optional<Picture> pending;
  std::optional<Picture> shown;
  // The daily refresh counts from the latest of the last refresh, the start
  // and the last attempt (a failed one is tried again a period later).
  double started_at = 0;
  std::optional<double> attempted_at;
  std::string panel_error;

  void say(Priority p, const std::string& text) const {
    if (log) log(p, text);
  }

  // ---- the schedule, on the board's clock ----

  // From when a refresh keeps the interval; nullopt: at once (no refresh known).
  std::optional<double> allowed_from() const {
    const std::optional<double> last = panel.last_refresh();
    if (!last) return std::nullopt;
    return *last + config.panel.care.min_interval_s;
  }

  double daily_due() const {
    if (playlists) return kNever;  // the planner's
    double since = started_at;
    if (const std::optional<double> last = panel.last_refresh()) since = std::max(since, *last);
    if (attempted_at) since = std::max(since, *attempted_at);
    return std::max(since + config.refresh_every_s, allowed_from().value_or(-kNever));
  }

  // The next thing due: a waiting picture once the interval allows, the
  // daily refresh, another try at the spool folder.
  double next_due() {
    double due = daily_due();
    // A wall clock set forward is noticed within kWallClockLookS.
    if (playlists) due = std::min({due, playlists->next(moment()).mono, epd75::now() + kWallClockLookS});
    if (pending) due = std::min(due, allowed_from().value_or(-kNever));
    if (const std::optional<double> retry = spool.retry_at()) due = std::min(due, *retry);
    return due;
  }

  // A picture to show next; returns what the sender is told.
  std::string queue(Picture picture) {
    if (pending) say(Priority::info, "picture from " + pending->from + " superseded by one from " + picture.from);
    pending = std::move(picture);
    tell({ServiceEvent::Kind::queued, &pending->frame, pending->mode, pending->from, ""});
    const double wait = allowed_from().value_or(-kNever) - epd75::now();
    if (wait <= 0) return "queued: shown now";
    return "queued: shown in about " + seconds_text(wait) + " (the panel needs " +
           seconds_text(config.panel.care.min_interval_s) + " between updates)";
  }

  void show(const Picture& picture, const std::string& why) {
    refresh(picture, "showing the picture from " + picture.from + why, picture.from + why);
  }

  // Shows `picture`, saying `line` first and telling the front ends `what`
  // it is; true when the panel was refreshed.
  bool refresh(const Picture& picture, const std::string& line, const std::string& what) {
    say(Priority::info, line);
    attempted_at = epd75::now();
    tell({ServiceEvent::Kind::refresh_started, &picture.frame, picture.mode, what, ""});
    const Status status = panel.show(picture.frame, picture.mode);
    for (const std::string& note : status.notes) say(Priority::notice, note);
    if (!status) {
      panel_error = status.message;
      say(Priority::error, "the panel failed: " + status.message);
    } else {
      panel_error.clear();
      shown = picture;
    }
    tell({ServiceEvent::Kind::refresh_ended, &picture.frame, picture.mode, what, status.message});
    return status.ok();
  }

  void tell(const ServiceEvent& event) const {
    if (config.on_event) config.on_event(event);
  }

  // ---- the playlists, on the board's clock and its wall clock ----

  std::optional<Playlists> playlists;

  // Now on both clocks, and a moment of the board's clock as the wall clock read then.
  static Now moment() { return {epd75::now(), epd75::wall_now()}; }
  static Now at_board(double board) {
    const Now now = moment();
    return {board, now.wall - (now.mono - board)};
  }

  // The file's playlists and quiet hours, with the panel, the pictures and
  // the care this service runs with (a reload changes those at the next start).
  void use_playlists(const Config& file) {
    Config own = file;
    own.service.panel = config.panel;
    own.service.import = config.import;
    own.service.mode = config.mode;
    own.service.refresh_every_hours = config.refresh_every_s / 3600;
    playlists.emplace(own, moment(), log, config_seed);
    if (const std::optional<double> last = panel.last_refresh()) {
      if (shown)
        playlists->shown_elsewhere(shown->frame, at_board(*last));
      else
        playlists->refreshed_before(at_board(*last));
    }
  }
  std::uint64_t config_seed = 0;

  // The playlists' next refresh, where it is due.
  void run_playlists() {
    const Now now = moment();
    const PlannedRefresh planned = playlists->next(now);
    if (planned.mono > now.mono) return;
    playlists->run(planned, now, [&](const Frame& frame, const std::string& reason) {
      return refresh({frame, config.mode, planned.source}, "showing " + reason, reason);
    });
    tell_planned();
  }

  // The playlists' plan changed after the refresh's own events.
  void tell_planned() const { tell({ServiceEvent::Kind::planned, nullptr, config.mode, "", ""}); }

  void refresh_if_due() {
    const double now = epd75::now();
    if (pending && now >= allowed_from().value_or(-kNever)) {
      Picture picture = std::move(*pending);
      pending.reset();
      show(picture, "");
      if (playlists && shown && panel_error.empty()) {
        playlists->shown_elsewhere(shown->frame, moment());
        tell_planned();
      }
      return;
    }
    if (playlists) return run_playlists();
    if (now < daily_due()) return;
    // The panel asks for a refresh a day: the last picture again, or white.
    show(shown ? *shown : Picture{Frame(), epd75::Mode::full, "the service (white)"}, ", as its daily refresh");
  }

  // What is due now, and what arrived in the spool.
  void work() {
    spool.take_ready([this](const std::filesystem::path& readable, const std::string& name) {
      return take_spool_file(readable, name);
    });
    if (spool.fd() != spool_fd) watch_spool();  // inotify came with a later try
    loop.set_deadline(spool_watch, spool.deadline());
    refresh_if_due();
  }

  // ---- the spool ----

  int spool_watch = -1;
  int spool_fd = -1;

  void watch_spool() {
    loop.unwatch(spool_watch);
    spool_fd = spool.fd();
    spool_watch = loop.watch(spool_fd, POLLIN, [this](short revents) {
      if (revents != 0) spool.read_events();
    });
  }

  std::string take_spool_file(const std::filesystem::path& readable, const std::string& name) {
    std::optional<Frame> frame;
    try {
      frame = epd75::import_file(readable, config.import);
    } catch (const std::exception& e) {
      // The import names what it read: the descriptor's path, here the file's name.
      std::string why = e.what();
      const std::string path = readable.string();
      if (why.starts_with(path + ": ")) why.erase(0, path.size() + 2);
      return why;
    }
    const std::string from = printable((config.spool / "").string()) + name;
    say(Priority::info, "spool: " + name + " " + queue({std::move(*frame), config.mode, from}));
    return {};
  }

  // ---- the socket ----

  Fd listener;
  int listener_watch = -1;
  // The socket as bound, so that only this one is removed at the stop.
  dev_t socket_device = 0;
  ino_t socket_inode = 0;

  struct Client {
    Fd fd;
    std::string who;
    RequestReader reader;
    std::string answer;  // once the request is read: what is left to send
  };
  std::map<int, Client> clients;  // by their watch

  Status listen() {
    if (config.socket.empty()) return {};
    const std::string path = config.socket.string();
    const std::string shown_path = printable(path);
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return {"the socket path " + shown_path + " is too long"};
    address = socket_address(path);
    // A socket left by an earlier run is replaced; a live one, or anything
    // else at the path, is not.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return {"cannot listen on " + shown_path + ": something other than a socket is there"};
      const Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!probe) return {"cannot make the socket: " + errno_text(errno)};
      const bool answers =
          ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
      if (answers)
        return {"another service is listening on " + shown_path +
                ": stop it first, or give this one a socket of its own (--socket)"};
      if (errno != ECONNREFUSED) return {"cannot listen on " + shown_path + ": " + errno_text(errno)};
      ::unlink(path.c_str());
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {"cannot make the socket: " + errno_text(errno)};
    // Owner and group may connect (connecting needs write permission).
    const mode_t old = ::umask(0117);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(old);
    if (bound != 0) return {"cannot listen on " + shown_path + ": " + errno_text(error)};
    if (::lstat(path.c_str(), &st) == 0) {
      socket_device = st.st_dev;
      socket_inode = st.st_ino;
    }
    if (::listen(fd.get(), 16) != 0) {
      const int failed = errno;
      remove_socket();
      return {"cannot listen on " + shown_path + ": " + errno_text(failed)};
    }
    listener = std::move(fd);
    listener_watch = loop.watch(listener.get(), POLLIN, [this](short) { accept_clients(); });
    say(Priority::info, "listening on " + shown_path);
    return {};
  }

  // Removes the socket's path if it is still the socket this service bound.
  void remove_socket() const {
    struct stat st {};
    if (::lstat(config.socket.c_str(), &st) == 0 && st.st_dev == socket_device && st.st_ino == socket_inode)
      ::unlink(config.socket.c_str());
  }

  void accept_clients() {
    for (;;) {
      Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) return;  // none waiting
      const std::string who = peer_of(fd.get());
      if (clients.size() >= kClientsMax) {
        say(Priority::warning,
            "socket: refused " + who + ": " + std::to_string(kClientsMax) + " clients are served already");
        const std::string busy = "error the service is busy with other clients: try again\n";
        ::send(fd.get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        continue;
      }
      const int raw = fd.get();
      const int id = loop.watch(raw, POLLIN, [this, raw](short revents) { on_client(raw, revents); });
      loop.set_deadline(id, after(config.client_timeout_s));
      Client& client = clients[raw];
      client.fd = std::move(fd);
      client.who = who;
      watch_of[raw] = id;
      on_client(raw, POLLIN);  // what came with the connection
    }
  }

  std::map<int, int> watch_of;  // a client's descriptor -> its watch

  void drop(int fd) {
    loop.unwatch(watch_of[fd]);
    watch_of.erase(fd);
    clients.erase(fd);
  }

  void on_client(int fd, short revents) {
    const auto found = clients.find(fd);
    if (found == clients.end()) return;
    Client& client = found->second;
    if (revents == 0) {  // its deadline
      if (client.answer.empty()) {
        const std::string why = "the request did not come whole within " + seconds_text(config.client_timeout_s);
        say(Priority::warning, "socket: refused a request from " + client.who + ": " + why);
        const std::string text = "error " + why + "\n";
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      return drop(fd);
    }
    if (client.answer.empty()) {
      if (!read_from(client)) return drop(fd);
      if (client.reader.state() == RequestReader::State::reading) return;
      client.answer = answer_to(client) + "\n";
      loop.set_events(watch_of[fd], POLLOUT);
    }
    // The answer: as much as the socket takes now, the rest when it can.
    const ssize_t n = ::send(fd, client.answer.data(), client.answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n < 0) return drop(fd);
    client.answer.erase(0, static_cast<std::size_t>(n));
    if (client.answer.empty()) drop(fd);
  }

  // Reads what the client sent, a turn's worth at most; false when the
  // connection failed.
  bool read_from(Client& client) {
    std::vector<std::uint8_t> buffer(kReadChunk);
    for (std::size_t turn = 0; turn < kReadTurn; turn += kReadChunk) {
      const ssize_t n = ::read(client.fd.get(), buffer.data(), buffer.size());
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      if (n == 0) {
        client.reader.end();
        return true;
      }
      if (client.reader.feed(std::span(buffer).first(static_cast<std::size_t>(n))) != RequestReader::State::reading)
        return true;
    }
    return true;
  }

  std::string answer_to(Client& client) {
    if (client.reader.state() == RequestReader::State::failed) {
      say(Priority::warning, "socket: refused a request from " + client.who + ": " + client.reader.error());
      return "error " + client.reader.error();
    }
    const Request request = client.reader.take();
    const Answer answer = submit(request.picture, {request.mode, client.who});
    if (!answer.ok) {
      say(Priority::warning, "socket: " + answer.text);
      return "error " + answer.text;
    }
    say(Priority::info, "socket: picture from " + client.who + " " + answer.text);
    return "ok " + answer.text;
  }

  Answer submit(std::span<const std::uint8_t> bytes, const Submission& submission) {
    try {
      Frame frame = epd75::import_bytes(bytes, "the picture from " + submission.from, config.import);
      return {true, queue({std::move(frame), submission.mode, submission.from})};
    } catch (const std::exception& e) {
      return {false, e.what()};
    }
  }
};

Service::Service(ServiceConfig config, Log log) : state_(std::make_unique<State>(std::move(config), std::move(log))) {}

// Calls stop(), which logs, so whatever the log function uses must outlive the service.
Service::~Service() {
  if (state_->started) stop();
}

Status Service::start() {
  State& s = *state_;
  if (Status opened = s.panel.open(); !opened) return opened;
  if (!s.panel.board_message().empty()) s.say(Priority::info, s.panel.board_message());
  // The board's clock starts with the board: only now can it be told apart.
  s.loop.set_board_clock_follows_wall(board_clock_follows_wall());
  s.loop.set_virtual_slice(s.config.virtual_slice_s);
  if (Status listening = s.listen(); !listening) {
    s.panel.close();
    return listening;
  }
  s.started = true;
  s.started_at = epd75::now();
  s.config_seed = s.config.shuffle_seed;
  if (s.config.playlists) s.use_playlists(*s.config.playlists);
  s.spool.open(s.started_at);
  s.watch_spool();
  s.say(Priority::info, "watching the spool folder " + printable(s.config.spool.string()));
  return {};
}

Answer Service::submit(std::span<const std::uint8_t> picture, const Submission& submission) {
  return state_->submit(picture, submission);
}

Answer Service::submit(epd75::Frame frame, const Submission& submission) {
  return {true, state_->queue({std::move(frame), submission.mode, submission.from})};
}

Answer Service::press(Press press, const std::string& from) {
  State& s = *state_;
  if (!s.playlists) return {false, "no playlists to step through (the service runs without --config)"};
  std::optional<Frame> frame =
      s.playlists->step(press == Press::next ? Playlists::Step::next : Playlists::Step::previous);
  if (!frame) return {false, press == Press::next ? "no next picture" : "no earlier picture"};
  return {true, s.queue({std::move(*frame), s.config.mode, from})};
}

ServiceStatus Service::status() const {
  const State& s = *state_;
  ServiceStatus out;
  if (s.shown) out.shown_from = s.shown->from;
  out.last_refresh = s.panel.last_refresh();
  out.panel_error = s.panel_error;
  out.partials_since_full = s.panel.partials_since_full();
  if (s.playlists) {
    out.schedule = s.playlists->preview(s.moment(), s.config.refresh_every_s);
    if (out.schedule.size() > kScheduleShown) out.schedule.resize(kScheduleShown);
  }
  if (s.playlists && !s.pending) {
    if (!out.schedule.empty()) {
      out.next_refresh = out.schedule.front().mono;
      out.next_refresh_why = out.schedule.front().reason();
    }
  } else if (s.pending) {
    out.waiting_from = s.pending->from;
    out.next_refresh = std::max(epd75::now(), s.allowed_from().value_or(-kNever));
    out.next_refresh_why = "the picture from " + s.pending->from;
  } else {
    out.next_refresh = s.daily_due();
    out.next_refresh_why =
        s.shown ? "the daily refresh (the picture from " + s.shown->from + " again)" : "the daily refresh (white)";
  }
  return out;
}

EventLoop& Service::loop() { return state_->loop; }

void Service::reload(std::shared_ptr<const Config> config) {
  State& s = *state_;
  s.config.playlists = std::move(config);
  if (!s.started) return;
  s.playlists.reset();
  if (s.config.playlists) s.use_playlists(*s.config.playlists);
  s.tell_planned();
}

std::vector<PlannedRefresh> Service::schedule(double seconds) const {
  const State& s = *state_;
  if (!s.playlists) return {};
  return s.playlists->preview(s.moment(), seconds);
}

void Service::step() {
  State& s = *state_;
  s.loop.wait(epd75::now());
  s.work();
}

void Service::run(const std::function<bool()>& keep_going) {
  State& s = *state_;
  while (keep_going()) {
    s.loop.wait(s.next_due());
    if (!keep_going()) return;
    s.work();
  }
}

void Service::run_until(double board_seconds) {
  State& s = *state_;
  while (epd75::now() < board_seconds) {
    s.loop.wait(std::min(s.next_due(), board_seconds));
    s.work();
  }
}

Status Service::stop() {
  State& s = *state_;
  if (!s.started) return {};
  s.started = false;
  Status status;
  if (s.config.white_on_stop) {
    // Stored white, as the data sheet asks, even where the interval has not passed.
    s.panel.set_interval_rule(epd75::IntervalRule::warn);
    s.say(Priority::info, "showing white before stopping");
    status = s.panel.clear(epd75::Color::white);
    for (const std::string& note : status.notes) s.say(Priority::notice, note);
    if (!status) s.say(Priority::error, "the panel failed: " + status.message);
  }
  const Status closed = s.panel.close();
  if (!closed) s.say(Priority::error, "the panel failed: " + closed.message);
  for (auto& [fd, client] : s.clients) s.loop.unwatch(s.watch_of[fd]);
  s.clients.clear();
  s.watch_of.clear();
  if (s.listener) {
    s.loop.unwatch(s.listener_watch);
    s.listener.reset();
    s.remove_socket();
  }
  s.say(Priority::info, "stopped");
  return status ? closed : status;
}

}  // namespace epd75::show

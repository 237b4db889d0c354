#include "tools/epd-show/service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/epd-show/request.h"

namespace epd_show {
namespace {

using epd75::Frame;
using epd75::Status;

// A client gets this long to send its request.
constexpr int kClientTimeoutS = 5;
// The largest picture file taken from the spool.
constexpr std::uintmax_t kSpoolPictureMax = 256ull << 20;

std::string errno_text(int error) { return std::system_category().message(error); }

// A file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The bytes of a regular file in the spool, opened without following a
// link and without waiting on a FIFO; an error names the cause.
struct SpoolRead {
  std::vector<std::uint8_t> bytes;
  std::string error;
};
SpoolRead read_spool_file(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {{}, errno == ELOOP ? "a symbolic link: only pictures themselves are taken" : errno_text(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {{}, errno_text(errno)};
  if (!S_ISREG(st.st_mode)) return {{}, "not a regular file"};
  if (static_cast<std::uintmax_t>(st.st_size) > kSpoolPictureMax)
    return {{}, "larger than " + std::to_string(kSpoolPictureMax >> 20) + " MiB"};
  SpoolRead out;
  out.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    const ssize_t n = ::read(fd.get(), out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, errno_text(errno)};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.bytes.resize(got);
  return out;
}

// The last refreshes and errors kept for the front ends.
constexpr std::size_t kRefreshesKept = 20;
constexpr std::size_t kErrorsKept = 10;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

template <typename T>
void keep_last(std::deque<T>& list, T item, std::size_t most) {
  list.push_back(std::move(item));
  while (list.size() > most) list.pop_front();
}

std::string seconds_text(double seconds) { return std::to_string(static_cast<long long>(std::ceil(seconds))) + " s"; }

}  // namespace

struct Service::State {
  State(ServiceConfig c, Log l) : config(std::move(c)), log(std::move(l)), panel(config.panel) {}

  ServiceConfig config;
  Log log;
  epd75::Panel panel;
  Fd listener;
  bool started = false;

  // The picture to show next (the newest that arrived), and the last one shown.
  struct Picture {
    Frame frame;
    epd75::Mode mode;
    std::string from;
  };
  // What front ends on other threads see and change, under `mutex`: the
  // pictures, the care state as the last refresh left it (the panel itself
  // is not asked while it may be refreshing), the last refreshes.
  mutable std::mutex mutex;
  std::optional<Picture> pending;
  std::optional<Picture> shown;
  std::string refreshing;
  std::optional<double> last_refresh;
  int partials = 0;
  bool failed = false;
  std::deque<ServiceStatus::Refresh> refreshes;
  std::int64_t refresh_count = 0;
  double started_at = 0;
  mutable std::mutex notes_mutex;
  mutable std::deque<ServiceStatus::Error> errors;

  void say(Priority p, const std::string& text) const {
    if (p <= Priority::warning) {
      const std::lock_guard lock(notes_mutex);
      keep_last(errors, {unix_now(), text}, kErrorsKept);
    }
    if (log) log(p, text);
  }

  // The board-clock time from which the next refresh keeps the interval,
  // `now` if there has been none (under `mutex`). Given the time it compares
  // with: on a clock that moves, a second reading would always be later.
  double next_allowed(double now) const {
    return last_refresh ? *last_refresh + config.panel.care.min_interval_s : now;
  }

  // A picture to show next; returns what the client is told.
  Answer queue(Picture picture) {
    const std::lock_guard lock(mutex);
    if (pending) say(Priority::info, "picture from " + pending->from + " superseded by one from " + picture.from);
    pending = std::move(picture);
    Answer a;
    a.outcome = failed ? Answer::Outcome::panel_failed : Answer::Outcome::queued;
    const double now = epd75::now();
    const double wait = next_allowed(now) - now;
    if (wait <= 0) {
      a.text = refreshing.empty() ? "queued: shown now" : "queued: shown once the refresh under way has ended";
      if (!refreshing.empty()) a.why = "the panel is refreshing";
    } else {
      a.due_in_s = wait;
      a.why = "the panel needs " + seconds_text(config.panel.care.min_interval_s) + " between updates";
      a.text = "queued: shown in about " + seconds_text(wait) + " (" + a.why + ")";
    }
    if (failed) a.text += "; but the panel failed at its last refresh";
    return a;
  }

  std::optional<Frame> import(std::span<const std::uint8_t> bytes, const std::string& from,
                              const epd75::ImportOptions& options, std::string& error) const {
    try {
      return epd75::import_picture(epd75::decode_picture(bytes, from), options);
    } catch (const std::exception& e) {
      error = e.what();
      return std::nullopt;
    }
  }

  // ---- the spool ----

  void look_at_spool() {
    std::error_code error;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
    for (const auto& entry : std::filesystem::directory_iterator(config.spool, error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.front() == '.') continue;  // being written
      std::error_code ignored;
      files.emplace_back(entry.last_write_time(ignored), entry.path());
    }
    if (error) {
      say(Priority::warning, "cannot read the spool folder " + config.spool.string() + ": " + error.message());
      return;
    }
    std::sort(files.begin(), files.end());
    for (const auto& [time, path] : files) {
      (void)time;
      const SpoolRead read = read_spool_file(path);
      std::string problem = read.error;
      std::optional<Frame> frame;
      if (problem.empty()) frame = import(read.bytes, path.string(), config.import, problem);
      std::error_code removed;
      std::filesystem::remove(path, removed);
      if (!frame) {
        say(Priority::warning, "spool: " + path.string() + " not shown: " + problem);
        continue;
      }
      say(Priority::info,
          "spool: " + path.filename().string() + " " + queue({*frame, config.mode, path.string()}).text);
    }
  }

  // ---- the socket ----

  Status listen() {
    if (config.socket.empty()) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = config.socket.string();
    if (path.size() >= sizeof address.sun_path) return {"the socket path " + path + " is too long"};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an earlier run is replaced; anything else at the path is not.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return {"cannot listen on " + path + ": something other than a socket is there"};
      ::unlink(path.c_str());
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {"cannot make the socket: " + errno_text(errno)};
    // Owner and group may connect (connecting needs write permission).
    const mode_t old = ::umask(0117);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(old);
    if (bound != 0) return {"cannot listen on " + path + ": " + errno_text(error)};
    if (::listen(fd.get(), 8) != 0) return {"cannot listen on " + path + ": " + errno_text(errno)};
    listener = std::move(fd);
    say(Priority::info, "listening on " + path);
    return {};
  }

  void serve_clients() {
    if (!listener) return;
    for (;;) {
      const Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;  // none waiting
      serve(client.get());
    }
  }

  void serve(int fd) {
    const timeval timeout{kClientTimeoutS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ucred peer{};
    socklen_t size = sizeof peer;
    std::string who = "a client";
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
      who = "pid " + std::to_string(peer.pid) + " (uid " + std::to_string(peer.uid) + ")";
    const ReadRequest read = read_request(fd);
    std::string answer;
    if (!read.request) {
      say(Priority::warning, "socket: refused a request from " + who + ": " + read.error);
      answer = "error " + read.error;
    } else {
      std::string problem;
      std::optional<Frame> frame = import(read.request->picture, "the picture from " + who, config.import, problem);
      if (!frame) {
        say(Priority::warning, "socket: " + problem);
        answer = "error " + problem;
      } else {
        answer = "ok " + queue({*frame, read.request->mode, who}).text;
        say(Priority::info, "socket: picture from " + who + " " + answer.substr(3));
      }
    }
    write_all(fd, answer + "\n");
  }

  // ---- what is due ----

  void show(const Picture& picture, const std::string& why) {
    say(Priority::info, "showing the picture from " + picture.from + why);
    {
      const std::lock_guard lock(mutex);
      refreshing = picture.from + why;
    }
    const Status status = panel.show(picture.frame, picture.mode);
    for (const std::string& note : status.notes) say(Priority::notice, note);
    if (!status) say(Priority::error, "the panel failed: " + status.message);
    const std::lock_guard lock(mutex);
    refreshing.clear();
    last_refresh = panel.last_refresh();
    partials = panel.partials_since_full();
    failed = !status;
    ++refresh_count;
    keep_last(refreshes,
              {epd75::now(), unix_now(), picture.mode == epd75::Mode::full ? "full" : "fast", picture.from + why,
               status.message},
              kRefreshesKept);
    if (status) shown = picture;
  }

  void refresh_if_due() {
    const double now = epd75::now();
    std::unique_lock lock(mutex);
    if (pending && now >= next_allowed(now)) {
      Picture picture = std::move(*pending);
      pending.reset();
      lock.unlock();
      show(picture, "");
      return;
    }
    const double since = now - (last_refresh ? *last_refresh : started_at);
    if (since < config.refresh_every_s || now < next_allowed(now)) return;
    // The panel asks for a refresh a day: the last picture again, or white.
    Picture again = shown ? *shown : Picture{Frame(), epd75::Mode::full, "the service (white)"};
    const bool white = !shown;
    lock.unlock();
    show(again, ", as its daily refresh");
    lock.lock();
    if (white) started_at = now;  // a failed refresh is tried again a day later
  }
};

Service::Service(ServiceConfig config, Log log) : state_(std::make_unique<State>(std::move(config), std::move(log))) {}

Service::~Service() {
  if (state_->started) stop();
}

Status Service::start() {
  State& s = *state_;
  std::error_code error;
  std::filesystem::create_directories(s.config.spool, error);
  if (error) return {"cannot use the spool folder " + s.config.spool.string() + ": " + error.message()};
  if (Status opened = s.panel.open(); !opened) return opened;
  if (!s.panel.board_message().empty()) s.say(Priority::info, s.panel.board_message());
  if (Status listening = s.listen(); !listening) {
    s.panel.close();
    return listening;
  }
  s.started = true;
  s.started_at = epd75::now();
  {
    const std::lock_guard lock(s.mutex);
    s.last_refresh = s.panel.last_refresh();
    s.partials = s.panel.partials_since_full();
  }
  s.say(Priority::info, "watching the spool folder " + s.config.spool.string());
  return {};
}

void Service::step() {
  State& s = *state_;
  s.serve_clients();
  s.look_at_spool();
  s.refresh_if_due();
}

void Service::run(const std::function<bool()>& keep_going) {
  while (keep_going()) {
    step();
    epd75::sleep(state_->config.tick_s);
  }
}

void Service::run_until(double board_seconds) {
  run([&] { return epd75::now() < board_seconds; });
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
  if (s.listener) {
    s.listener.reset();
    ::unlink(s.config.socket.c_str());
  }
  s.say(Priority::info, "stopped");
  return status ? closed : status;
}

Frame as_shown(Frame frame, epd75::Mode mode) {
  if (mode == epd75::Mode::full) return frame;
  auto black = frame.black_plane();
  auto red = frame.red_plane();
  for (std::size_t i = 0; i < black.size(); ++i) {
    black[i] = static_cast<std::uint8_t>(black[i] & ~red[i]);
    red[i] = 0;
  }
  return frame;
}

Answer Service::submit(std::span<const std::uint8_t> picture, const epd75::ImportOptions& options, epd75::Mode mode,
                       const std::string& from) {
  State& s = *state_;
  std::string problem;
  std::optional<Frame> frame = s.import(picture, "the picture from " + from, options, problem);
  if (!frame) {
    s.say(Priority::warning, from + ": " + problem);
    return {Answer::Outcome::bad_picture, problem, 0, ""};
  }
  return submit(*frame, mode, from);
}

Answer Service::submit(const Frame& frame, epd75::Mode mode, const std::string& from) {
  State& s = *state_;
  Answer a = s.queue({frame, mode, from});
  s.say(Priority::info, "picture from " + from + " " + a.text);
  return a;
}

std::optional<Frame> Service::import(std::span<const std::uint8_t> picture, const epd75::ImportOptions& options,
                                     std::string& error) const {
  return state_->import(picture, "the picture", options, error);
}

ServiceStatus Service::status() const {
  const State& s = *state_;
  ServiceStatus out;
  const double now = epd75::now();
  {
    const std::lock_guard lock(s.mutex);
    out.now = now;
    out.board = s.panel.board_message();
    if (s.shown) out.shown = "the picture from " + s.shown->from;
    out.refreshing = s.refreshing;
    out.refreshes.assign(s.refreshes.begin(), s.refreshes.end());
    out.refresh_count = s.refresh_count;
    if (s.pending) {
      const double wait = s.next_allowed(now) - now;
      out.waiting = ServiceStatus::Waiting{s.pending->from, std::max(0.0, wait), ""};
      if (!s.refreshing.empty())
        out.waiting->why = "the panel is refreshing";
      else if (wait > 0)
        out.waiting->why = "the panel needs " + seconds_text(s.config.panel.care.min_interval_s) + " between updates";
    }
    if (s.last_refresh) out.last_refresh_ago_s = now - *s.last_refresh;
    out.min_interval_s = s.config.panel.care.min_interval_s;
    out.refresh_every_s = s.config.refresh_every_s;
    const double since = s.last_refresh ? *s.last_refresh : s.started_at;
    out.next_daily_in_s = std::max(since + s.config.refresh_every_s, s.next_allowed(now)) - now;
    out.partials_since_full = s.partials;
    out.panel_failed = s.failed;
  }
  const std::lock_guard lock(s.notes_mutex);
  out.errors.assign(s.errors.begin(), s.errors.end());
  return out;
}

Frame Service::screen() const {
  const std::lock_guard lock(state_->mutex);
  return state_->shown ? as_shown(state_->shown->frame, state_->shown->mode) : Frame();
}

const ServiceConfig& Service::config() const { return state_->config; }

}  // namespace epd_show

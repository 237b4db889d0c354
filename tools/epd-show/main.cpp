// epd-show: a picture, a clear or a deep sleep on the panel, from the command
// line; or the panel service, and a client of it. Bad input ends the run with
// one line and status 2 before the panel is touched; Ctrl-C or SIGTERM during
// a refresh lets the refresh finish, puts the panel to sleep, then ends the run.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "epd75/names.h"
#include "epd75/panel.h"
#include "epd75/picture.h"
#include "pngio/file_read.h"
#include "tools/epd-show/button.h"
#include "tools/epd-show/config.h"
#include "tools/epd-show/mqtt.h"
#include "tools/epd-show/notify.h"
#include "tools/epd-show/options.h"
#include "tools/epd-show/playlist.h"
#include "tools/epd-show/request.h"
#include "tools/epd-show/service.h"
#include "tools/epd-show/service_http.h"

namespace {

using epd75::Color;
using epd75::show::kExitOk;
using epd75::show::kExitPanel;
using epd75::show::kExitUsage;
using epd75::show::Options;

// ---- signals: noted, acted on once the refresh under way has ended ----
//
// SIGHUP (a terminal or an ssh session that went away) ends a run as SIGINT
// and SIGTERM do; a service with a configuration file reads it again
// instead (systemctl reload). The service's loop hears of a signal through
// a pipe, so that one arriving just before it waits still wakes it.

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t reload_asked = 0;
volatile std::sig_atomic_t hangup_reloads = 0;
int signal_pipe[2] = {-1, -1};

void note_signal(int signal) {
  if (signal == SIGHUP && hangup_reloads != 0)
    reload_asked = 1;
  else
    stop_signal = signal;
  if (signal_pipe[1] >= 0) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(signal_pipe[1], &byte, 1);
    errno = saved;
  }
}

void catch_stop_signals() {
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// ---- the progress bar, on a terminal only ----

void draw_progress(double fraction) {
  constexpr int kCells = 40;
  const int filled = static_cast<int>(fraction * kCells);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kCells, '.');
  std::fprintf(stderr, "\r[%s] %3d %%", bar.c_str(), static_cast<int>(fraction * 100));
  if (fraction >= 1.0) std::fputc('\n', stderr);
  std::fflush(stderr);
}

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "epd-show: %s\n", message.c_str());
  return status;
}

void say_notes(const epd75::Status& status) {
  for (const std::string& note : status.notes) std::fprintf(stderr, "epd-show: %s\n", note.c_str());
}

std::string mode_name(epd75::Mode mode) { return std::string(epd75::word_of(epd75::kModeNames, mode)); }
std::string color_name(Color c) { return std::string(epd75::word_of(epd75::kColorNames, c)); }

std::string window_text(const epd75::Window& w) {
  return std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.width) + "," +
         std::to_string(w.height);
}

// True where `preview` names the picture itself (through a link or another path).
bool same_file(const std::string& preview, const std::string& picture) {
  std::error_code error;
  return std::filesystem::equivalent(preview, picture, error) && !error;
}

int show(const Options& o) {
  // Everything that can be wrong with the input is found before the panel is touched.
  std::optional<epd75::Frame> frame;
  if (o.action == epd75::show::Action::show) {
    if (!o.preview.empty() && same_file(o.preview, o.picture))
      return fail("--preview " + o.preview + " is the picture itself: it would be overwritten", kExitUsage);
    frame = epd75::import_file(o.picture, o.import);
  }
  if (!o.preview.empty()) {
    epd75::as_shown(*frame, o.mode).save_png(o.preview);
    return kExitOk;
  }

  std::string action = o.action == epd75::show::Action::sleep   ? "deep sleep"
                       : o.action == epd75::show::Action::clear ? "clear to " + color_name(o.clear)
                                                                : o.picture;
  if (frame)
    action += o.window ? ", partial refresh of " + window_text(*o.window) : ", " + mode_name(o.mode) + " refresh";
  std::printf("epd-show: %s\n", action.c_str());
  std::fflush(stdout);

  catch_stop_signals();
  epd75::Panel panel(o.panel);
  if (isatty(STDERR_FILENO)) panel.set_progress(draw_progress);
  const epd75::Status opened = panel.open();
  if (!panel.board_message().empty()) std::printf("%s\n", panel.board_message().c_str());
  std::fflush(stdout);
  if (!opened) return fail(opened.message, kExitPanel);

  epd75::Status status;
  epd75::Window refreshed;
  if (o.action == epd75::show::Action::sleep) {
    status = panel.sleep();
  } else if (o.action == epd75::show::Action::clear) {
    status = panel.clear(o.clear);
  } else if (o.window) {
    status = panel.show_window(*frame, *o.window, &refreshed);
  } else {
    status = panel.show(*frame, o.mode);
  }
  say_notes(status);
  if (!status) return fail(status.message, kExitPanel);
  if (o.window && !(refreshed == *o.window)) {
    std::printf("epd-show: window widened to whole banks of 8 pixels: %s\n", window_text(refreshed).c_str());
  }
  // The panel keeps its picture in deep sleep; power is not left on.
  const epd75::Status slept = panel.sleep();
  if (!slept) return fail(slept.message, kExitPanel);
  if (stop_signal != 0) {
    std::fprintf(stderr, "epd-show: stopped by signal %d after the refresh; the panel is asleep\n",
                 static_cast<int>(stop_signal));
    return 128 + stop_signal;
  }
  return kExitOk;
}

// ---- the service ----

// Lines for journald where the service runs under systemd (its priority as
// a "<N>" prefix), plain ones on a terminal.
void log_line(epd75::show::Priority priority, const std::string& text) {
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  if (journal)
    std::fprintf(stderr, "<%d>%s\n", static_cast<int>(priority), text.c_str());
  else
    std::fprintf(stderr, "epd-show: %s\n", text.c_str());
  std::fflush(stderr);
}

// ---- the configuration file and the schedule ----

// The service's options from its configuration file; nullopt: the error is printed.
std::optional<epd75::show::Config> read_config(const Options& o) {
  epd75::show::ConfigResult loaded = epd75::show::load_config(o.config);
  if (!loaded.config) {
    std::fprintf(stderr, "epd-show: %s\n", loaded.error.c_str());
    return std::nullopt;
  }
  return std::move(loaded.config);
}

double wall_clock() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// When the panel was last refreshed, as its state file says.
std::optional<double> last_refresh_unix(const epd75::PanelConfig& panel) {
  const std::filesystem::path file =
      panel.care.state_file ? *panel.care.state_file : epd75::default_state_file(panel.wiring, EPD_SHOW_VIRTUAL_BOARD);
  if (file.empty()) return std::nullopt;
  return epd75::read_care_state(file).last_refresh_unix;
}

int print_schedule(const Options& o) {
  const std::optional<epd75::show::Config> config = read_config(o);
  if (!config) return kExitUsage;
  const epd75::show::Now now{0, wall_clock()};
  epd75::show::Playlists playlists(*config, now, {}, 0);
  if (const std::optional<double> last = last_refresh_unix(config->service.panel); last && *last <= now.wall)
    playlists.refreshed_before({now.mono - (now.wall - *last), *last});
  const std::string text = epd75::show::schedule_text(playlists.preview(now, o.schedule_hours * 3600));
  if (text.empty())
    std::printf("epd-show: no refresh in the next %g hours\n", o.schedule_hours);
  else
    std::fputs(text.c_str(), stdout);
  return kExitOk;
}

int serve(const Options& o) {
  // A service never ends by idling: on the virtual board, unless asked otherwise.
  setenv("EPD_SIM_IDLE_EXIT", "0", 0);
  std::optional<epd75::show::Config> file;
  if (!o.config.empty()) {
    file = read_config(o);
    if (!file) return kExitUsage;
  }
  const Options& settings = file ? file->service : o;
  epd75::show::ServiceConfig config;
  config.spool = settings.spool;
  config.socket = settings.socket.empty() ? epd75::show::default_socket() : settings.socket;
  config.panel = settings.panel;
  config.import = settings.import;
  config.mode = settings.mode;
  config.refresh_every_s = settings.refresh_every_hours * 3600;
  config.white_on_stop = settings.white_on_stop;
  if (file) {
    config.playlists = std::make_shared<const epd75::show::Config>(*file);
    config.shuffle_seed = std::random_device{}();
    hangup_reloads = 1;
  }
  epd75::show::HttpConfig http;
  if (!settings.http.empty()) {
    if (const auto wrong = epd75::show::parse_http_address(settings.http, http)) return fail(*wrong, kExitUsage);
    http.body_max = settings.http_max_body_mib << 20;
    if (!epd75::show::is_loopback_address(http.address)) {
      // Beyond loopback every request needs the token, made at the first such start.
      std::string error;
      const std::filesystem::path folder =
          epd75::show::token_folder(settings.panel.care.state_file, settings.panel.wiring);
      const std::optional<std::string> token = epd75::show::load_or_make_token(folder, error);
      if (!token) return fail("--http " + settings.http + " needs a token: " + error, kExitPanel);
      http.token = *token;
    }
  }
  // MQTT (mqtt.h): --mqtt, or the configuration file's [mqtt].
  std::optional<epd75::show::MqttConfig> mqtt;
  if (const auto wrong = epd75::show::mqtt_settings(o, file ? &*file : nullptr, EPD75_VERSION, mqtt))
    return fail(*wrong, kExitUsage);
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return fail(std::string("cannot make a pipe: ") + std::strerror(errno), kExitPanel);
  catch_stop_signals();
  epd75::show::Log log = log_line;
  // The HTTP interface answers from its own threads (service_http.h).
  std::optional<epd75::show::ServiceBackend> backend;
  if (!settings.http.empty() || mqtt) backend.emplace(config, log);
  std::unique_ptr<epd75::show::MqttClient> mqtt_client;
  if (mqtt)
    backend->set_listener([&mqtt_client] {
      if (mqtt_client) mqtt_client->publish_status();
    });
  epd75::show::Service service(config, log);
  if (const epd75::Status started = service.start(); !started) return fail(started.message, kExitPanel);
  service.loop().watch(signal_pipe[0], POLLIN, [&](short) {
    char bytes[16];
    while (::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (reload_asked == 0) return;
    reload_asked = 0;
    // The last good configuration stays where the file has a mistake.
    epd75::show::ConfigResult again = epd75::show::load_config(o.config);
    if (!again.config) {
      log_line(epd75::show::Priority::warning, "configuration not reloaded, the last good one stays: " + again.error);
      return;
    }
    service.reload(std::make_shared<const epd75::show::Config>(std::move(*again.config)));
    log_line(epd75::show::Priority::info, "configuration reloaded from " + o.config.string() +
                                              " (its panel and service settings take effect at the next start)");
  });
  // The button's lines, on the board the panel is on; a line that cannot be
  // had leaves the rest of the service as it is.
  std::unique_ptr<epd75::show::Button> button;
  if (file && file->button) {
    std::string error;
    button = epd75::show::Button::open(
        *file->button, service.loop(),
        [&service](bool next) {
          const std::string what = next ? "next" : "previous";
          const epd75::show::Answer a =
              service.press(next ? epd75::show::Service::Press::next : epd75::show::Service::Press::previous,
                            "the button (" + what + ")");
          log_line(epd75::show::Priority::info, "button: " + what + ": " + (a.ok ? "" : "not shown: ") + a.text);
        },
        error);
    const epd75::show::ButtonConfig& b = *file->button;
    if (button == nullptr)
      log_line(epd75::show::Priority::error, "button: " + error + "; going on without it");
    else
      log_line(epd75::show::Priority::info,
               "button: watching" + (b.next_pin >= 0 ? " line " + std::to_string(b.next_pin) + " for next" : "") +
                   (b.next_pin >= 0 && b.previous_pin >= 0 ? " and" : "") +
                   (b.previous_pin >= 0 ? " line " + std::to_string(b.previous_pin) + " for previous" : "") +
                   ", debounce " + std::to_string(b.debounce_ms) + " ms");
  }
  std::unique_ptr<epd75::show::HttpServer> server;
  if (backend) backend->attach(service);
  if (!settings.http.empty()) {
    auto started = epd75::show::HttpServer::start(http, *backend, log);
    // A port taken by another program does not stop the panel's service:
    // the spool and the socket go on, and the log says why there is no page.
    if (const std::string* error = std::get_if<std::string>(&started))
      log(epd75::show::Priority::error, "http: " + *error + "; going on without the page and the HTTP API");
    else
      server = std::move(std::get<0>(started));
  }
  if (mqtt) {
    auto started = epd75::show::MqttClient::start(*mqtt, *backend, log);
    if (const std::string* error = std::get_if<std::string>(&started)) {
      server.reset();
      backend->detach();
      service.stop();
      return fail("mqtt: " + *error, kExitPanel);
    }
    mqtt_client = std::move(std::get<0>(started));
  }
  epd75::show::Notifier notifier;
  notifier.ready("showing what arrives in " + config.spool.string() + " and on " + config.socket.string());
  // The loop sleeps until the next thing is due, which may be hours away:
  // under a watchdog the notifier's timer wakes it to say it lives.
  if (notifier.timer_fd() >= 0)
    service.loop().watch(notifier.timer_fd(), POLLIN, [&notifier](short) { notifier.alive(); });
  service.run([&notifier] {
    notifier.alive();
    return stop_signal == 0;
  });
  notifier.stopping();
  button.reset();
  server.reset();
  if (backend) backend->detach();
  const epd75::Status stopped = service.stop();
  mqtt_client.reset();  // after the last refresh's status: then "offline"
  if (!stopped) return kExitPanel;
  return stop_signal != 0 ? 128 + stop_signal : kExitOk;
}

// Prints the HTTP interface's token (made by the service's first start
// beyond loopback): beside the state file given, else in the default state
// folder, else in the system service's.
int print_token(const Options& o) {
  std::vector<std::filesystem::path> folders{epd75::show::token_folder(o.panel.care.state_file, o.panel.wiring)};
  if (!o.panel.care.state_file) folders.emplace_back(epd75::show::kSystemStateFolder);
  for (const std::filesystem::path& folder : folders) {
    std::string error;
    if (const std::optional<std::string> token = epd75::show::read_token(folder, error)) {
      std::printf("%s\n", token->c_str());
      return kExitOk;
    }
    if (!error.empty()) return fail(error, kExitPanel);
  }
  std::string looked;
  for (const std::filesystem::path& folder : folders) looked += (looked.empty() ? "" : " or ") + folder.string();
  return fail("no token in " + looked + " yet: the service makes it when it first listens beyond loopback", kExitPanel);
}

// Socket calls bound by a deadline: each waits at most for what is left of it.
class Deadline {
 public:
  explicit Deadline(double seconds)
      : end_(std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds))) {}
  // Sets the socket's send and receive timeouts to what is left; false once nothing is.
  bool arm(int fd) const {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const timeval timeout{static_cast<time_t>(left.count() / 1'000'000),
                          static_cast<suseconds_t>(left.count() % 1'000'000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

bool send_by(int fd, const std::uint8_t* data, std::size_t size, const Deadline& deadline) {
  for (std::size_t sent = 0; sent < size;) {
    if (!deadline.arm(fd)) return false;
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR && stop_signal == 0) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

int to_service(const Options& o) {
  epd75::show::Request request;
  request.mode = o.mode;
  // The picture is read here, with this user's rights, and checked before it goes.
  request.picture = epd75::png::read_file(o.picture);
  epd75::import_bytes(request.picture, o.picture);
  const std::filesystem::path socket = o.socket.empty() ? epd75::show::default_socket() : o.socket;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof address.sun_path) return fail("the socket path " + path + " is too long", kExitUsage);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  catch_stop_signals();
  const Deadline deadline(o.timeout_s);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A connection waits for a full backlog as a send does (SO_SNDTIMEO).
  if (fd < 0 || !deadline.arm(fd) || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return fail("cannot reach the service at " + path + ": " + why + " (is epd-show --serve running?)", kExitPanel);
  }
  const std::string head = epd75::show::request_head(request);
  const bool sent = send_by(fd, reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), deadline) &&
                    send_by(fd, request.picture.data(), request.picture.size(), deadline);
  ::shutdown(fd, SHUT_WR);
  // The answer, even where the service stopped reading early to refuse the request.
  std::string answer;
  bool whole = false;
  while (deadline.arm(fd)) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR && stop_signal == 0) continue;
    if (n <= 0) break;
    if (c == '\n') {
      whole = true;
      break;
    }
    answer += c;
  }
  const bool timed_out = !deadline.arm(fd);
  ::close(fd);
  if (!whole) {
    if (stop_signal != 0) return 128 + stop_signal;
    const std::string within =
        !timed_out ? "" : " within " + std::to_string(static_cast<long long>(std::ceil(o.timeout_s))) + " s";
    return fail("the service at " + path + (sent ? " did not answer" : " did not take the request") + within,
                kExitPanel);
  }
  if (answer.starts_with("ok ")) {
    std::printf("epd-show: %s\n", answer.substr(3).c_str());
    return kExitOk;
  }
  return fail("the service: " + (answer.starts_with("error ") ? answer.substr(6) : answer), kExitPanel);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const epd75::show::ParseResult parsed = epd75::show::parse_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "epd-show: %s (epd-show --help lists the options)\n", parsed.error.c_str());
    return kExitUsage;
  }
  const Options& o = *parsed.options;
  try {
    switch (o.action) {
      case epd75::show::Action::help: std::fputs(epd75::show::kHelp, stdout); return kExitOk;
      case epd75::show::Action::version: std::printf("epd-show %s\n", EPD75_VERSION); return kExitOk;
      case epd75::show::Action::serve: return serve(o);
      case epd75::show::Action::schedule: return print_schedule(o);
      case epd75::show::Action::to_service: return to_service(o);
      case epd75::show::Action::token: return print_token(o);
      case epd75::show::Action::show:
      case epd75::show::Action::clear:
      case epd75::show::Action::sleep: return show(o);
    }
  } catch (const std::exception& e) {
    return fail(e.what(), kExitUsage);
  }
  return kExitOk;
}

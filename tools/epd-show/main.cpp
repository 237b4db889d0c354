// epd-show: a picture, a clear or a deep sleep on the panel, from the command
// line; or the panel service, and a client of it. Bad input ends the run with
// one line and status 2 before the panel is touched; Ctrl-C or SIGTERM during
// a refresh lets the refresh finish, puts the panel to sleep, then ends the run.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "epd75/names.h"
#include "epd75/panel.h"
#include "epd75/picture.h"
#include "pngio/file_read.h"
#include "tools/epd-show/options.h"
#include "tools/epd-show/request.h"
#include "tools/epd-show/service.h"

namespace {

using epd75::Color;
using epd_show::kExitOk;
using epd_show::kExitPanel;
using epd_show::kExitUsage;
using epd_show::Options;

// ---- signals: noted, acted on once the refresh under way has ended ----

volatile std::sig_atomic_t stop_signal = 0;

void note_signal(int signal) { stop_signal = signal; }

void catch_stop_signals() {
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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
  if (o.action == epd_show::Action::show) {
    if (!o.preview.empty() && same_file(o.preview, o.picture))
      return fail("--preview " + o.preview + " is the picture itself: it would be overwritten", kExitUsage);
    frame = epd75::import_file(o.picture, o.import);
  }
  if (!o.preview.empty()) {
    epd75::as_shown(*frame, o.mode).save_png(o.preview);
    return kExitOk;
  }

  std::string action = o.action == epd_show::Action::sleep   ? "deep sleep"
                       : o.action == epd_show::Action::clear ? "clear to " + color_name(o.clear)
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
  if (o.action == epd_show::Action::sleep) {
    status = panel.sleep();
  } else if (o.action == epd_show::Action::clear) {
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
void log_line(epd_show::Priority priority, const std::string& text) {
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  if (journal)
    std::fprintf(stderr, "<%d>%s\n", static_cast<int>(priority), text.c_str());
  else
    std::fprintf(stderr, "epd-show: %s\n", text.c_str());
  std::fflush(stderr);
}

int serve(const Options& o) {
  // A service never ends by idling: on the virtual board, unless asked otherwise.
  setenv("EPD_SIM_IDLE_EXIT", "0", 0);
  epd_show::ServiceConfig config;
  config.spool = o.spool;
  config.socket = o.socket.empty() ? epd_show::default_socket() : o.socket;
  config.panel = o.panel;
  config.import = o.import;
  config.mode = o.mode;
  config.refresh_every_s = o.refresh_every_hours * 3600;
  config.white_on_stop = o.white_on_stop;
  catch_stop_signals();
  epd_show::Service service(config, log_line);
  if (const epd75::Status started = service.start(); !started) return fail(started.message, kExitPanel);
  service.run([] { return stop_signal == 0; });
  const epd75::Status stopped = service.stop();
  if (!stopped) return kExitPanel;
  return stop_signal != 0 ? 128 + stop_signal : kExitOk;
}

int to_service(const Options& o) {
  epd_show::Request request;
  request.mode = o.mode;
  // The picture is read here, with this user's rights, and checked before it goes.
  request.picture = epd_png::read_file(o.picture);
  epd75::import_bytes(request.picture, o.picture);
  const std::filesystem::path socket = o.socket.empty() ? epd_show::default_socket() : o.socket;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof address.sun_path) return fail("the socket path " + path + " is too long", kExitUsage);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return fail("cannot reach the service at " + path + ": " + why + " (is epd-show --serve running?)", kExitPanel);
  }
  const bool sent = epd_show::write_all(fd, epd_show::request_head(request)) &&
                    epd_show::write_all(fd, request.picture.data(), request.picture.size());
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
  ::close(fd);
  if (!sent || answer.empty()) return fail("the service at " + path + " did not answer", kExitPanel);
  if (answer.starts_with("ok ")) {
    std::printf("epd-show: %s\n", answer.substr(3).c_str());
    return kExitOk;
  }
  return fail("the service: " + (answer.starts_with("error ") ? answer.substr(6) : answer), kExitPanel);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const epd_show::ParseResult parsed = epd_show::parse_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "epd-show: %s (epd-show --help lists the options)\n", parsed.error.c_str());
    return kExitUsage;
  }
  const Options& o = *parsed.options;
  try {
    switch (o.action) {
      case epd_show::Action::help: std::fputs(epd_show::kHelp, stdout); return kExitOk;
      case epd_show::Action::version: std::printf("epd-show %s\n", EPD75_VERSION); return kExitOk;
      case epd_show::Action::serve: return serve(o);
      case epd_show::Action::to_service: return to_service(o);
      case epd_show::Action::show:
      case epd_show::Action::clear:
      case epd_show::Action::sleep: return show(o);
    }
  } catch (const std::exception& e) {
    return fail(e.what(), kExitUsage);
  }
  return kExitOk;
}

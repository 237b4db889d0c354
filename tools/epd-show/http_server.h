// The service's HTTP interface: a page for people and a small JSON API for
// programs (docs/http.md), on libmicrohttpd. The server runs on threads of
// its own: a slow or stalled client, an upload or a picture being imported
// never holds up the panel or another client. It opens no path a request
// names; the only things it serves are the page and what the service tells it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "epd75/panel.h"
#include "epd75/picture.h"
#include "tools/epd-show/log.h"

namespace epd75::show {

struct HttpConfig {
  // An IPv4 or IPv6 address to listen on (no names), and the port (0: one
  // the system picks, see HttpServer::port()).
  std::string address = "127.0.0.1";
  int port = 8075;
  // Asked of every request when not empty: as "Authorization: Bearer
  // TOKEN", or the page's cookie. Needed where the address is not loopback.
  std::string token;
  // The largest request body, and the room for a request's line and headers.
  std::size_t body_max = std::size_t{64} << 20;
  std::size_t header_max = std::size_t{16} << 10;
  // A client that sends nothing for this long is dropped; a request whose
  // body has not all come this long after its first line is refused.
  unsigned idle_timeout_s = 10;
  double request_time_s = 120;
  // Connections open at once; more wait in the listen queue or are refused.
  unsigned connections_max = 256;
};

// Parses "ADDRESS:PORT" ("127.0.0.1:8075", "[::1]:8075", "0.0.0.0:80") into
// the config; an error names what is wrong.
std::optional<std::string> parse_http_address(const std::string& text, HttpConfig& config);
// True for 127.0.0.0/8 and ::1.
bool is_loopback_address(const std::string& address);

// The token beside the panel's state in `folder` (http-token, mode 0600):
// read, or made from the system's random source when there is none yet.
// An error (a folder that cannot be written, a token file others may read)
// comes back in `error`. read_token only reads: none without an error where
// there is no file yet.
std::optional<std::string> load_or_make_token(const std::filesystem::path& folder, std::string& error);
std::optional<std::string> read_token(const std::filesystem::path& folder, std::string& error);
// Equal without telling, by the time it takes, how much of the two agree.
bool same_token(std::string_view a, std::string_view b);

// What happened to a picture or a clear that came over HTTP.
struct ShowAnswer {
  enum class Outcome {
    queued,        // will be shown at `due_in_s`
    bad_picture,   // not a picture the import takes: `text` says why
    panel_failed,  // queued, but the panel's last refresh failed: `text`
    nothing,       // a press of the button with nothing to show: `text` says why
  };
  Outcome outcome = Outcome::queued;
  std::string text;     // one line: what happens, or what went wrong
  double due_in_s = 0;  // from now, on the board's clock
  std::string why;      // why then, where it waits ("the panel needs 180 s between updates")
};

// What the service has to say about itself, for GET /api/status and the page.
struct PanelReport {
  struct Refresh {
    double at = 0;            // board clock, seconds
    std::int64_t unix_s = 0;  // the wall clock when it ended
    std::string kind;         // full, fast, white
    std::string what;         // where the picture came from, or why it was made
    std::string error;        // empty where it worked
  };
  struct Waiting {
    std::string from;
    double due_in_s = 0;
    std::string why;
  };
  struct Error {
    std::int64_t unix_s = 0;
    std::string text;
  };
  struct Coming {
    std::int64_t unix_s = 0;  // the wall clock when it is due
    double in_s = 0;
    std::string source;  // "playlist photos", "the last picture"
    std::string rule;    // "every 60 min", "at 04:00, after quiet hours", "daily refresh"
  };
  double now = 0;                  // board clock
  std::string shown;               // what the screen shows, "" before the first refresh
  std::string refreshing;          // what is on its way to the glass now, ""
  std::vector<Refresh> refreshes;  // the last ones, oldest first
  std::int64_t refresh_count = 0;  // all the service has made
  std::optional<Waiting> waiting;
  // Where nothing waits: the refresh the service plans next (the daily one,
  // a playlist's picture), and when.
  struct Planned {
    std::string what;
    double due_in_s = 0;
  };
  std::optional<Planned> planned;
  // The care of the panel.
  std::optional<double> last_refresh_ago_s;
  double min_interval_s = 0;
  double next_daily_in_s = 0;  // the refresh it makes if nothing comes before
  double refresh_every_s = 0;
  int partials_since_full = 0;
  bool panel_failed = false;     // the last refresh failed
  std::vector<Error> errors;     // the last ones, oldest first
  std::vector<Coming> schedule;  // the playlists' next refreshes, soonest first
};

// The service as the HTTP server sees it. Each call may come from any of the
// server's threads, at any time, also while a refresh is under way: an
// implementation answers at once, without waiting for the panel.
class HttpBackend {
 public:
  virtual ~HttpBackend() = default;
  // Imports the picture's bytes as the service imports every picture (with
  // these options instead of its own) and queues the frame.
  virtual ShowAnswer show(std::span<const std::uint8_t> picture, const epd75::ImportOptions& options, epd75::Mode mode,
                          const std::string& from) = 0;
  // Queues a white screen.
  virtual ShowAnswer clear(const std::string& from) = 0;
  // A press of the button: the playlists' next picture (`next`), or the one
  // before again, queued.
  virtual ShowAnswer press(bool next, const std::string& from) = 0;
  // The frame the import makes of the bytes, or why it makes none.
  virtual std::variant<epd75::Frame, std::string> import(std::span<const std::uint8_t> picture,
                                                         const epd75::ImportOptions& options) = 0;
  virtual PanelReport status() = 0;
  // What the screen shows (white before the first refresh).
  virtual epd75::Frame screen() = 0;
  // The service's own import options, the defaults of the page's form.
  virtual epd75::ImportOptions import_options() = 0;
  virtual epd75::Mode mode() = 0;
};

class HttpServer {
 public:
  // Starts listening; the error names the cause.
  static std::variant<std::unique_ptr<HttpServer>, std::string> start(const HttpConfig& config, HttpBackend& backend,
                                                                      Log log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  int port() const;
  std::string url() const;

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace epd75::show

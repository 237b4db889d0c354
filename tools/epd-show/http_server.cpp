/*
 * Serves the panel's page and API through libmicrohttpd, whose one thread reads requests and
 * answers the quick ones, while a worker thread imports pictures. on_uri makes a Request, which
 * stays with the connection until on_completed deletes it. on_request is called for it repeatedly:
 * with the headers, when first_look picks the route and checks access, then with pieces of the
 * body, then with none left, when the reply goes out. A picture's Request is queued for the
 * worker, which fills in the reply and resumes the connection, so that on_request runs once more
 * and sends it.
 */
#include "tools/epd-show/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tools/epd-show/http_page.h"
#include "tools/epd-show/options.h"

namespace epd75::show {
namespace {

using Clock = std::chrono::steady_clock;

// read_token and load_or_make_token both look for this name in the folder they are given.
constexpr const char* kTokenFile = "http-token";
// Written as 48 hex digits, well above the 16 characters read_token asks for and within its
// buffer.
constexpr std::size_t kTokenBytes = 24;
constexpr const char* kCookie = "epd75_token";
// Pictures being imported or waiting for it at once; more are answered 503.
constexpr std::size_t kImportsWaitingMax = 4;
// A form field other than the picture: an option's value.
constexpr std::size_t kFieldMax = 64;
// The post processor's buffer for a multipart body's parts.
constexpr std::size_t kPostBuffer = 64 * 1024;

// Scripts and styles come from the service's own files only, so nothing inline runs. blob: and
// data: admit pictures made within the page, and no other page may frame this one.
constexpr const char* kPageCsp =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
// For replies that are data: opened as a document, they load nothing and are sandboxed.
constexpr const char* kApiCsp = "default-src 'none'; frame-ancestors 'none'; sandbox";

std::string errno_text(int error) { return std::system_category().message(error); }

// ---- replies ----

struct Reply {
  unsigned status = MHD_HTTP_OK;
  std::string type = "application/json";
  std::string body;
  // Headers beyond those send() adds to each reply, such as Location or Retry-After.
  std::vector<std::pair<std::string, std::string>> headers;
  bool page = false;  // the page's own CSP
};

Reply json_reply(unsigned status, std::string body) { return {status, "application/json", std::move(body), {}, false}; }

// {"error": code, "message": text}
Reply error_reply(unsigned status, const std::string& code, const std::string& message) {
  return json_reply(status, "{\"error\":" + json_string(code) + ",\"message\":" + json_string(message) + "}\n");
}

// The HTML counterpart of error_reply, for requests that came from the page's form. The message is
// escaped here, so callers pass plain text. It carries the page's CSP because the API's would
// block its stylesheet.
Reply page_error(unsigned status, const std::string& message) {
  Reply r{status, "text/html; charset=utf-8", "", {}, true};
  r.body =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width\"><title>epd75</title><link rel=\"stylesheet\" href=\"/page.css\"></head>"
      "<body><main><p class=\"error\">" +
      html_text(message) + "</p><p><a href=\"/\">Back to the panel</a></p></main></body></html>\n";
  return r;
}

// After a 303 the browser fetches `where` with GET, so reloading the page does not send the form
// again.
Reply see_other(const std::string& where) {
  Reply r{MHD_HTTP_SEE_OTHER, "text/plain; charset=utf-8", "see " + where + "\n", {{"Location", where}}, false};
  return r;
}

// ---- the request ----

enum class Route { page, css, js, status, screen, show, clear, preview, next, previous, none };

// `post` means that the route takes POST only; without it the route takes GET and HEAD.
struct RoutePath {
  const char* path;
  Route route;
  bool post;
};
// Paths are compared whole: "/api/show/" with a slash at its end is not found.
constexpr RoutePath kRoutes[] = {
    {"/", Route::page, false},
    {"/page.css", Route::css, false},
    {"/page.js", Route::js, false},
    {"/api/status", Route::status, false},
    {"/api/screen.png", Route::screen, false},
    {"/api/show", Route::show, true},
    {"/api/clear", Route::clear, true},
    {"/api/preview", Route::preview, true},
    {"/api/next", Route::next, true},
    {"/api/previous", Route::previous, true},
};

}  // namespace

// The backend is held by reference and must outlive the server. It is called from two threads,
// show() and import() on the worker, status(), clear() and press() on the server's, so it has to
// bear that. The configuration is a copy.
struct HttpServer::Impl {
  HttpConfig config;
  HttpBackend& backend;
  Log log;
  MHD_Daemon* daemon = nullptr;
  // The port really bound, which differs from the configured one when that is 0.
  int port = 0;
  bool loopback = true;
  // Request bodies held at once, over all connections.
  std::atomic<std::size_t> held{0};
  // Set once in start(), before the daemon can take a request.
  std::size_t held_max = 0;

  // The import worker: pictures are decoded and dithered here, off the
  // server's thread, with their connection suspended meanwhile.
  struct Request;
  // Guards `jobs` and `stopping`; jobs_changed is signalled after a change to either.
  std::mutex jobs_mutex;
  std::condition_variable jobs_changed;
  // Not owned: each Request belongs to its connection and is deleted in on_completed.
  std::deque<Request*> jobs;
  bool stopping = false;
  std::thread worker;

  Impl(const HttpConfig& c, HttpBackend& b, Log l) : config(c), backend(b), log(std::move(l)) {}

  // Without a logger the message is dropped.
  void say(Priority p, const std::string& text) const {
    if (log) log(p, "http: " + text);
  }

  struct Request {
    Impl* server = nullptr;
    MHD_Connection* connection = nullptr;
    // Counted from the request line, so request_time_s covers headers and body together.
    Clock::time_point began = Clock::now();
    std::string target;  // the request's target as it came, before any unescaping
    // Tells the first call of on_request, which has only the headers, from the later ones.
    bool checked = false;
    Route route = Route::none;
    std::string client;
    // The body: the picture (raw, or the form's file), and the form's other fields.
    std::vector<std::uint8_t> body;
    // This request's share of the server's `held`. take() keeps it at least as large as the body.
    std::size_t held = 0;
    MHD_PostProcessor* post = nullptr;
    bool form = false;
    bool file_seen = false;
    // Also holds a mark for the form's file: its field name with a leading \x01 and an empty
    // value, set in on_post_field.
    std::map<std::string, std::string> fields;
    std::optional<Reply> early;  // decided before the body's end: sent at once
    // on_request sets waiting when it queues the request, the worker sets done once `reply` is
    // filled in.
    enum class Job { none, waiting, done } job = Job::none;
    Reply reply;

    // Gives the reserved room back however the request ended, a broken connection included.
    // `server` must be set by then, which on_uri does right after creating the object.
    ~Request() {
      if (post != nullptr) MHD_destroy_post_processor(post);
      server->held -= held;
    }
    // Takes bytes of the body; false once it is too large (early is set).
    bool take(const char* data, std::size_t size) {
      // A body of exactly body_max bytes is still taken.
      if (body.size() + size > server->config.body_max) {
        early = too_large(server->config.body_max);
        return false;
      }
      // Reserves only what is missing: with 1000 bytes held, 900 in the body and 300 coming, it
      // asks for 200. A body whose length was announced has its room already; one without a length
      // grows its share piece by piece.
      if (body.size() + size > held && !reserve(body.size() + size - held)) return false;
      body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(data),
                  reinterpret_cast<const std::uint8_t*>(data) + size);
      return true;
    }
    // Room for `size` more bytes of body among all the connections' (a body
    // of known length takes its room at once); false, and busy, when there is none.
    bool reserve(std::size_t size) {
      // Adds first and tests afterwards, so two claims cannot both count on the same last room.
      // fetch_add returns the old value: at 15 held of 20, a claim of 8 sees 23, takes it back and
      // leaves 15.
      if (server->held.fetch_add(size) + size > server->held_max) {
        server->held -= size;
        early = busy();
        return false;
      }
      held += size;
      return true;
    }
    // A limit of 20971520 is told as "20 MiB", one of 1500000 as "1500000 bytes".
    static Reply too_large(std::size_t most) {
      const std::string limit =
          most % (1 << 20) == 0 ? std::to_string(most >> 20) + " MiB" : std::to_string(most) + " bytes";
      return error_reply(MHD_HTTP_CONTENT_TOO_LARGE, "too_large", "the body is larger than " + limit);
    }
    // Used when there is no room for the body, when the import queue is full and when the server
    // is stopping.
    static Reply busy() {
      Reply r = error_reply(MHD_HTTP_SERVICE_UNAVAILABLE, "busy",
                            "the service is taking other pictures; try again in a few seconds");
      r.headers.emplace_back("Retry-After", "5");
      return r;
    }
  };

  // ---- looking at a request ----

  static const char* header(MHD_Connection* c, const char* name) {
    return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  }
  // A missing argument and an empty one both come back as "".
  static std::string argument(MHD_Connection* c, const char* name) {
    const char* v = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, name);
    return v != nullptr ? v : "";
  }

  // The name by which the backend learns who asked for a picture, a clear or a button press.
  static std::string client_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "an HTTP client";
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return std::string("HTTP client ") + text;
  }

  // The host part of a Host header: "127.0.0.1:8075" -> 127.0.0.1, "[::1]:80" -> ::1.
  static std::string host_name(std::string_view host) {
    if (host.starts_with("[")) {
      const std::size_t close = host.find(']');
      // Without the closing bracket the rest is taken: "[::1" gives ::1.
      return std::string(host.substr(1, close == std::string_view::npos ? host.npos : close - 1));
    }
    return std::string(host.substr(0, host.find(':')));
  }

  // Who may ask: on loopback without a token, requests that name a loopback
  // host (a page elsewhere that points its own name at 127.0.0.1 does not);
  // with a token, those that carry it. Then no POST from another origin.
  std::optional<Reply> refused(MHD_Connection* c, Route route, bool post, std::optional<Reply>& token_login) const {
    const char* host = header(c, MHD_HTTP_HEADER_HOST);
    if (config.token.empty()) {
      // Without a Host header the name is empty, which is no loopback address, so the request is
      // refused.
      const std::string name = host != nullptr ? host_name(host) : "";
      if (name != "localhost" && !is_loopback_address(name))
        return error_reply(MHD_HTTP_FORBIDDEN, "forbidden",
                           "this service answers requests for loopback addresses only (Host: " +
                               std::string(host != nullptr ? host : "none") + ")");
    } else {
      std::string given;
      // The header comes first and the cookie is looked at only without a bearer token, so a wrong
      // token in the header is not made good by a right cookie. Another scheme in the header is
      // ignored.
      if (const char* auth = header(c, MHD_HTTP_HEADER_AUTHORIZATION); auth != nullptr) {
        const std::string_view a(auth);
        if (a.starts_with("Bearer ")) given = a.substr(7);
      }
      if (given.empty())
        if (const char* cookie = MHD_lookup_connection_value(c, MHD_COOKIE_KIND, kCookie); cookie != nullptr)
          given = cookie;
      if (given.empty() && route == Route::page && !post) {
        // The page's first visit: /?token=..., kept in a cookie, then the address without it.
        if (const std::string t = argument(c, "token"); !t.empty()) {
          if (!same_token(t, config.token))
            return error_reply(MHD_HTTP_FORBIDDEN, "forbidden", "wrong token (epd-show --token prints it)");
          Reply r = see_other("/");
          // HttpOnly hides the cookie from scripts, and SameSite=Strict keeps the browser from
          // sending it with requests that other sites start. Without an expiry it lasts for the
          // browser's session.
          r.headers.emplace_back(MHD_HTTP_HEADER_SET_COOKIE,
                                 std::string(kCookie) + "=" + config.token + "; Path=/; HttpOnly; SameSite=Strict");
          // A login is no refusal, so the function returns nothing and hands the redirect over
          // separately; first_look sends it in place of the page.
          token_login = r;
          return std::nullopt;
        }
      }
      // No token at all is a 401, which names the scheme to use; a wrong one is a 403.
      if (given.empty()) {
        Reply r = error_reply(MHD_HTTP_UNAUTHORIZED, "unauthorized",
                              "this service needs its token: Authorization: Bearer TOKEN, or open the page as "
                              "/?token=TOKEN (epd-show --token prints it)");
        r.headers.emplace_back(MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
        return r;
      }
      if (!same_token(given, config.token))
        return error_reply(MHD_HTTP_FORBIDDEN, "forbidden", "wrong token (epd-show --token prints it)");
    }
    if (post) {
      const char* origin = header(c, "Origin");
      const char* site = header(c, "Sec-Fetch-Site");
      const bool other_origin =
          origin != nullptr && (host == nullptr || std::string(origin) != "http://" + std::string(host));
      // Catches a cross-site request that carries no Origin.
      const bool other_site = site != nullptr && std::string_view(site) == "cross-site";
      if (other_origin || other_site)
        return error_reply(MHD_HTTP_FORBIDDEN, "cross_origin",
                           std::string("a request from another site (Origin: ") +
                               (origin != nullptr ? origin : "none") + ") may not change the panel");
    }
    return std::nullopt;
  }

  // The import options of a request: the service's own, changed by the
  // query's or the form's fields (named as epd-show's options: fit, dither,
  // red, rotate, background, palette, mode).
  struct RequestOptions {
    epd75::ImportOptions import;
    epd75::Mode mode;
  };
  std::variant<RequestOptions, std::string> options_of(MHD_Connection* c,
                                                       const std::map<std::string, std::string>& form) {
    // The request is turned into a command line, so parse_options checks its values by the same
    // rules: fit=cover and mode=fast become --serve --fit cover --mode fast. A mistake comes back
    // as text.
    std::vector<std::string> args{"--serve"};
    for (const char* name : {"fit", "dither", "red", "rotate", "background", "palette", "mode"}) {
      std::string value = argument(c, name);
      // A form field wins over the query's argument unless it is empty. Empty in both leaves the
      // service's own setting.
      if (const auto it = form.find(name); it != form.end() && !it->second.empty()) value = it->second;
      if (value.empty()) continue;
      args.push_back(std::string("--") + name);
      args.push_back(value);
    }
    RequestOptions out{backend.import_options(), backend.mode()};
    // Only --serve is there: the request named nothing, so there is nothing to parse.
    if (args.size() == 1) return out;
    const ParseResult parsed = parse_options(args);
    if (!parsed.options) {
      std::string e = parsed.error;
      // The client sent a field called "fit", not an option, so the message loses its leading
      // dashes.
      if (e.starts_with("--")) e.erase(0, 2);
      return e;
    }
    // Only what the request named replaces the service's own.
    const Options& o = *parsed.options;
    // Names stand at 1, 3, 5 and so on, each followed by its value. The parsed options also hold
    // values for what was not named, and copying those would undo the service's settings.
    for (std::size_t i = 1; i < args.size(); i += 2) {
      const std::string& name = args[i];
      if (name == "--fit") out.import.fit = o.import.fit;
      if (name == "--dither") out.import.dither = o.import.dither;
      if (name == "--red") out.import.red = o.import.red;
      if (name == "--rotate") out.import.rotation = o.import.rotation;
      if (name == "--background") out.import.background = o.import.background;
      if (name == "--palette") out.import.palette = o.import.palette;
      if (name == "--mode") out.mode = o.mode;
    }
    return out;
  }

  // then=page, in the query or the form, asks for a redirect or an HTML error where a program gets
  // JSON.
  static bool for_page(MHD_Connection* c, const std::map<std::string, std::string>& form) {
    const auto it = form.find("then");
    return argument(c, "then") == "page" || (it != form.end() && it->second == "page");
  }

  // ---- answers ----

  Reply answer_of(const ShowAnswer& a, bool page) {
    // A failed panel does not mean that the request was turned away: the JSON still says queued,
    // with a 503 and an error code, and the page is redirected as after a success.
    const bool failed = a.outcome == ShowAnswer::Outcome::panel_failed;
    if (a.outcome == ShowAnswer::Outcome::nothing) {
      if (page) return page_error(MHD_HTTP_CONFLICT, "Not shown: " + a.text);
      return error_reply(MHD_HTTP_CONFLICT, "nothing_to_show", a.text);
    }
    if (a.outcome == ShowAnswer::Outcome::bad_picture) {
      if (page) return page_error(MHD_HTTP_BAD_REQUEST, "Not shown: " + a.text);
      return error_reply(MHD_HTTP_BAD_REQUEST, "bad_picture", a.text);
    }
    if (page) return see_other("/");
    // Seconds are rounded up in the number and in the text, so 0.3 gives 1 and "in 1 s".
    std::string body = "{\"queued\":true,\"message\":" + json_string(a.text) +
                       ",\"due_in_s\":" + std::to_string(static_cast<long long>(std::ceil(a.due_in_s))) + ",\"due\":" +
                       json_string(a.due_in_s <= 0 ? "now" : "in " + duration_text(std::ceil(a.due_in_s))) +
                       ",\"why\":" + json_string(a.why);
    if (failed) body += ",\"error\":\"panel_failed\"";
    body += "}\n";
    // 202, not 200: the request is accepted, and the panel may refresh only later.
    return json_reply(failed ? MHD_HTTP_SERVICE_UNAVAILABLE : MHD_HTTP_ACCEPTED, std::move(body));
  }

  // On the worker: the picture imported, then queued or previewed.
  Reply imported(Request& r) {
    // Options are checked before the body, so a wrong option is reported even when the picture is
    // missing too.
    const auto options = options_of(r.connection, r.fields);
    const bool page = for_page(r.connection, r.fields);
    if (const std::string* e = std::get_if<std::string>(&options)) {
      if (page) return page_error(MHD_HTTP_BAD_REQUEST, *e);
      return error_reply(MHD_HTTP_BAD_REQUEST, "bad_option", *e);
    }
    const RequestOptions& o = std::get<RequestOptions>(options);
    if (r.body.empty()) {
      const std::string e =
          r.form ? "no picture in the form (its file field is empty)" : "no picture: the body is empty";
      if (page) return page_error(MHD_HTTP_BAD_REQUEST, e);
      return error_reply(MHD_HTTP_BAD_REQUEST, "bad_picture", e);
    }
    // Showing hands the undecoded bytes to the backend along with the options. A preview is
    // imported here and sent back as a PNG, without going through show().
    if (r.route == Route::show) return answer_of(backend.show(r.body, o.import, o.mode, r.client), page);
    auto frame = backend.import(r.body, o.import);
    if (const std::string* e = std::get_if<std::string>(&frame))
      return error_reply(MHD_HTTP_BAD_REQUEST, "bad_picture", *e);
    const epd75::Frame f = epd75::as_shown(std::get<epd75::Frame>(std::move(frame)), o.mode);
    const std::vector<std::uint8_t> png = f.encode_png();
    return {MHD_HTTP_OK, "image/png", std::string(png.begin(), png.end()), {}, false};
  }

  // Answers that need no import, made on the server's thread. on_request sends show and preview to
  // the worker before it gets here.
  Reply simple(MHD_Connection* c, Route route, const std::map<std::string, std::string>& fields = {}) {
    switch (route) {
      case Route::page:
        return {MHD_HTTP_OK,
                "text/html; charset=utf-8",
                render_page(backend.status(), backend.import_options(), backend.mode(), ""),
                {},
                true};
      case Route::css: return {MHD_HTTP_OK, "text/css; charset=utf-8", std::string(page_css()), {}, true};
      case Route::js: return {MHD_HTTP_OK, "text/javascript; charset=utf-8", std::string(page_js()), {}, true};
      case Route::status: {
        const PanelReport s = backend.status();
        // The full status is sent either way; the 503 lets a check that looks only at the code
        // notice a failed panel.
        return json_reply(s.panel_failed ? MHD_HTTP_SERVICE_UNAVAILABLE : MHD_HTTP_OK, status_json(s));
      }
      case Route::screen: {
        const std::vector<std::uint8_t> png = backend.screen().encode_png();
        return {MHD_HTTP_OK, "image/png", std::string(png.begin(), png.end()), {}, false};
      }
      case Route::clear: return answer_of(backend.clear(client_of(c)), for_page(c, fields));
      case Route::next:
      // Both buttons share one call, whose flag is true for next.
      case Route::previous: return answer_of(backend.press(route == Route::next, client_of(c)), for_page(c, fields));
      default: return error_reply(MHD_HTTP_NOT_FOUND, "not_found", "no such thing here");
    }
  }

  MHD_Result send(MHD_Connection* c, const Reply& reply) {
    // The library copies the body, because the reply is often a local of the caller and gone
    // before the bytes are sent.
    MHD_Response* response =
        MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    // MHD_NO makes the library close the connection.
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.type.c_str());
    MHD_add_response_header(response, "Content-Security-Policy", reply.page ? kPageCsp : kApiCsp);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    // The status, the screen and the page change with the panel, so no cache may keep them.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(c, reply.status, response);
    // Gives up only this function's reference; the queued response keeps its own until it is sent.
    MHD_destroy_response(response);
    return queued;
  }

  // ---- libmicrohttpd's calls ----

  static void* on_uri(void* cls, const char* uri, MHD_Connection* c) {
    // The library calls this as soon as it has the request line, before the headers, and passes
    // the returned pointer to on_request and on_completed as their context. The target is kept
    // here because on_request gets the path unescaped.
    auto* r = new Request;
    r->target = uri != nullptr ? uri : "";
    r->server = static_cast<Impl*>(cls);
    r->connection = c;
    return r;
  }

  static void on_completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    // Runs however the request ended, and the destructor frees the form parser and the reserved
    // room.
    delete static_cast<Request*>(*context);
    *context = nullptr;
  }

  static MHD_Result on_post_field(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*,
                                  const char*, const char* data, std::uint64_t, std::size_t size) {
    // Called once for each piece, so a value or a picture may arrive over several calls. MHD_NO
    // stops the parsing, with the reason left in `early`.
    auto& r = *static_cast<Request*>(cls);
    const std::string name = key != nullptr ? key : "";
    if (filename != nullptr || name == "picture") {
      // A further piece of the same file finds the mark of its field. A file under another field
      // name finds none, and is refused as a second picture.
      if (r.file_seen && r.fields.count("\x01" + name) == 0) {
        r.early = error_reply(MHD_HTTP_BAD_REQUEST, "bad_request", "one picture at a time");
        return MHD_NO;
      }
      r.file_seen = true;
      // The lookup alone creates the empty entry that serves as the mark.
      r.fields["\x01" + name];
      return r.take(data, size) ? MHD_YES : MHD_NO;
    }
    std::string& value = r.fields[name];
    // Counts what earlier pieces brought: 60 bytes and then 10 more are too many for 64.
    if (value.size() + size > kFieldMax) {
      // The name comes from the client and goes into the reply, so only its first 32 bytes are
      // quoted.
      r.early =
          error_reply(MHD_HTTP_BAD_REQUEST, "bad_option", "the form field " + name.substr(0, 32) + " is too long");
      return MHD_NO;
    }
    value.append(data, size);
    return MHD_YES;
  }

  static MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                               const char* upload, std::size_t* upload_size, void** context) {
    Impl& s = *static_cast<Impl*>(cls);
    auto* r = static_cast<Request*>(*context);
    if (r == nullptr) return MHD_NO;
    if (!r->checked) return s.first_look(*r, c, url, method);
    if (*upload_size > 0) {
      // The answer comes once the body is in: the rest of a body already
      // refused is read and dropped, for as long as the request may take.
      const std::size_t size = std::exchange(*upload_size, 0);
      // The first late piece sets the 408 as the answer. If more comes after that, or if the
      // request had already been refused, the connection is closed instead of reading on.
      const bool late = std::chrono::duration<double>(Clock::now() - r->began).count() > s.config.request_time_s;
      if (late && r->early) return MHD_NO;
      if (late)
        r->early = error_reply(
            MHD_HTTP_REQUEST_TIMEOUT, "too_slow",
            "the request took longer than " + std::to_string(static_cast<int>(s.config.request_time_s)) + " s");
      if (r->early) return MHD_YES;
      if (r->post != nullptr) {
        // on_post_field may have stopped the parser for a reason of its own, which is kept; the
        // general message is for a malformed form.
        if (MHD_post_process(r->post, upload, size) != MHD_YES && !r->early)
          r->early = error_reply(MHD_HTTP_BAD_REQUEST, "bad_request", "a form body that cannot be read");
      } else {
        r->take(upload, size);
      }
      return MHD_YES;
    }
    // The whole body has come.
    if (r->early) return s.send(c, *r->early);
    if (r->route == Route::show || r->route == Route::preview) {
      // The call after the worker has resumed the connection.
      if (r->job == Request::Job::done) return s.send(c, r->reply);
      if (r->job == Request::Job::none) {
        {
          std::lock_guard lock(s.jobs_mutex);
          // The queue does not count the picture the worker has already taken out. When it is
          // full, the client is told to try again instead of being kept waiting.
          if (s.stopping || s.jobs.size() >= kImportsWaitingMax) return s.send(c, Request::busy());
          // Marks the request so that another call for it cannot queue it twice.
          r->job = Request::Job::waiting;
          s.jobs.push_back(r);
        }
        MHD_suspend_connection(c);
        s.jobs_changed.notify_one();
      }
      return MHD_YES;
    }
    return s.send(c, s.simple(c, r->route, r->fields));
  }

  // The request line and headers are in: the route, who asks, the body's size.
  MHD_Result first_look(Request& r, MHD_Connection* c, const char* url, const char* method) {
    // The checks run from the path over the method, access and time to the body's size, and the
    // first that fails decides the answer. An unknown path is thus a 404 before any token is asked
    // for.
    r.checked = true;
    r.client = client_of(c);
    const std::string_view m(method);
    const bool get = m == MHD_HTTP_METHOD_GET || m == MHD_HTTP_METHOD_HEAD;
    const bool post = m == MHD_HTTP_METHOD_POST;
    // An answer decided now: a POST's at once, so that its body is not read
    // (the connection is then closed); any other's once the request is all
    // in, so that the connection stays open for the next request.
    const auto answer = [&](const Reply& reply) {
      if (post) return send(c, reply);
      r.early = reply;
      return MHD_YES;
    };
    // The path as sent, without unescaping: none of the routes has an escape
    // in it, so that "%2e%2e" or "%00" name nothing.
    const std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
    const RoutePath* found = nullptr;
    for (const RoutePath& candidate : kRoutes)
      if (path == candidate.path && path == url) found = &candidate;
    if (found == nullptr) return answer(error_reply(MHD_HTTP_NOT_FOUND, "not_found", "no such thing here"));
    if ((found->post && !post) || (!found->post && !get)) {
      Reply wrong = error_reply(MHD_HTTP_METHOD_NOT_ALLOWED, "method_not_allowed",
                                std::string(found->path) + " takes " + (found->post ? "POST" : "GET"));
      wrong.headers.emplace_back(MHD_HTTP_HEADER_ALLOW, found->post ? "POST" : "GET, HEAD");
      return answer(wrong);
    }
    // Set only once path and method fit; refused() needs it to know the page's first visit.
    r.route = found->route;
    std::optional<Reply> login;
    if (std::optional<Reply> no = refused(c, r.route, post, login)) return answer(*no);
    if (login) return answer(*login);
    if (std::chrono::duration<double>(Clock::now() - r.began).count() > config.request_time_s)
      return answer(error_reply(MHD_HTTP_REQUEST_TIMEOUT, "too_slow", "the request's headers came too slowly"));
    if (!post) return MHD_YES;  // answered once it is all in
    // The number must fill the whole header, so "12abc" does not count as a length. Without a
    // usable length the body passes here, and take() counts it as it arrives.
    if (const char* length = header(c, MHD_HTTP_HEADER_CONTENT_LENGTH); length != nullptr) {
      std::uint64_t n = 0;
      const auto [end, error] = std::from_chars(length, length + std::strlen(length), n);
      // Tested before reserving, so an oversized body is refused unread and does not claim room
      // from the others.
      if (error == std::errc() && *end == '\0' && n > config.body_max)
        return send(c, Request::too_large(config.body_max));
      if (error == std::errc() && *end == '\0' && !r.reserve(static_cast<std::size_t>(n))) return send(c, *r.early);
    }
    const char* type = header(c, MHD_HTTP_HEADER_CONTENT_TYPE);
    const std::string_view t = type != nullptr ? type : "";
    // A form with its picture as a file; any other body is the picture's bytes
    // (curl --data-binary sends them as a urlencoded form, say).
    if (t.starts_with(MHD_HTTP_POST_ENCODING_MULTIPART_FORMDATA)) {
      r.form = true;
      // The parser keeps a pointer to this Request and hands it to on_post_field; ~Request
      // destroys the parser along with it.
      r.post = MHD_create_post_processor(c, kPostBuffer, on_post_field, &r);
      if (r.post == nullptr)
        return send(c, error_reply(MHD_HTTP_BAD_REQUEST, "bad_request", "a form body without its boundary"));
    }
    return MHD_YES;
  }

  // ---- the import worker ----

  void work() {
    // The lock is held except during an import, so requests can be queued while a picture is being
    // decoded.
    std::unique_lock lock(jobs_mutex);
    for (;;) {
      jobs_changed.wait(lock, [&] { return stopping || !jobs.empty(); });
      // The wait ended with an empty queue, so the server is stopping and nothing is left to
      // answer.
      if (jobs.empty()) return;
      Request* r = jobs.front();
      jobs.pop_front();
      // On stopping, queued requests are answered without an import but still resumed: the library
      // requires that no connection is suspended when its daemon is stopped.
      if (stopping) {
        r->reply = Request::busy();
      } else {
        lock.unlock();
        // An exception that left the thread's function would end the whole process; here it costs
        // one request a 500.
        try {
          r->reply = imported(*r);
        } catch (const std::exception& e) {
          r->reply = error_reply(MHD_HTTP_INTERNAL_SERVER_ERROR, "internal", e.what());
        }
        lock.lock();
      }
      // Set before the connection is resumed, because on_request may then run at once and looks at
      // it. After that the Request may be deleted at any time and is not touched again.
      r->job = Request::Job::done;
      MHD_resume_connection(r->connection);
    }
  }

  static void on_log(void* cls, const char* format, va_list args) {
    // A longer message is cut to 511 characters.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The server's own notes are of clients, not of the panel: notices.
    static_cast<Impl*>(cls)->say(Priority::notice, line);
  }
};

// Gives back a running server or the reason there is none. Address and token are checked before
// anything is opened.
std::variant<std::unique_ptr<HttpServer>, std::string> HttpServer::start(const HttpConfig& config, HttpBackend& backend,
                                                                         Log log) {
  auto impl = std::make_unique<Impl>(config, backend, std::move(log));
  impl->loopback = is_loopback_address(config.address);
  if (!impl->loopback && config.token.empty())
    return "listening on " + config.address + " (beyond loopback) needs a token";
  // Room for two bodies of the largest size, and at least 1 MiB: a limit of 20 MiB gives 40 MiB.
  impl->held_max = std::max<std::size_t>(2 * config.body_max, 1 << 20);

  sockaddr_storage address{};
  // The library runs its own thread, and suspending connections has to be allowed here for the
  // import worker to be possible.
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  // A colon occurs only in an IPv6 address, so it decides the family.
  if (config.address.find(':') != std::string::npos) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<std::uint16_t>(config.port));
    if (::inet_pton(AF_INET6, config.address.c_str(), &a6.sin6_addr) != 1) return "not an address: " + config.address;
    flags |= MHD_USE_IPv6;
  } else {
    auto& a4 = reinterpret_cast<sockaddr_in&>(address);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<std::uint16_t>(config.port));
    if (::inet_pton(AF_INET, config.address.c_str(), &a4.sin_addr) != 1) return "not an address: " + config.address;
  }
  // Stays valid when the unique_ptr moves into the HttpServer, since the Impl itself does not
  // move. The library's callbacks and the worker all use this pointer.
  Impl* s = impl.get();
  // Requests may come in from here on, before the worker exists; their pictures wait in the queue
  // until it starts.
  s->daemon = MHD_start_daemon(flags, static_cast<std::uint16_t>(config.port), nullptr, nullptr, &Impl::on_request, s,
                               MHD_OPTION_EXTERNAL_LOGGER, &Impl::on_log, s, MHD_OPTION_SOCK_ADDR,
                               reinterpret_cast<sockaddr*>(&address), MHD_OPTION_URI_LOG_CALLBACK, &Impl::on_uri, s,
                               MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, s, MHD_OPTION_CONNECTION_LIMIT,
                               config.connections_max, MHD_OPTION_CONNECTION_TIMEOUT, config.idle_timeout_s,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, config.header_max, MHD_OPTION_END);
  if (s->daemon == nullptr)
    return "cannot listen on " + config.address + ":" + std::to_string(config.port) + ": " + errno_text(errno);
  // With port 0 the system picks one, so the bound port is asked for.
  if (const MHD_DaemonInfo* info = MHD_get_daemon_info(s->daemon, MHD_DAEMON_INFO_BIND_PORT); info != nullptr)
    s->port = info->port;
  // Started last, after every early return: destroying an Impl whose thread is still joinable
  // would end the process.
  s->worker = std::thread([s] { s->work(); });
  std::unique_ptr<HttpServer> server(new HttpServer(std::move(impl)));
  server->impl_->say(Priority::info,
                     "listening on " + server->url() + (server->impl_->loopback ? "" : " (the token is asked for)"));
  return server;
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  // The worker goes first, as it has to resume the suspended connections before the daemon is
  // stopped. Once `stopping` is set under the lock, on_request queues nothing more, so no picture
  // is left behind when the worker ends.
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.jobs_mutex);
    s.stopping = true;
  }
  s.jobs_changed.notify_all();
  s.worker.join();
  MHD_stop_daemon(s.daemon);
}

int HttpServer::port() const { return impl_->port; }

std::string HttpServer::url() const {
  // An IPv6 address gets brackets, so that its colons are not taken for the port's. The port is
  // the one really bound.
  const std::string& a = impl_->config.address;
  return "http://" + (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" + std::to_string(impl_->port) + "/";
}

// ---- addresses and the token ----

bool is_loopback_address(const std::string& address) {
  in_addr a4{};
  if (::inet_pton(AF_INET, address.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (::inet_pton(AF_INET6, address.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

// Returns nothing on success, else what is wrong; `config` is changed only after every check has
// passed. "[::1]:8075" gives ::1 and 8075.
std::optional<std::string> parse_http_address(const std::string& text, HttpConfig& config) {
  std::string host;
  std::string port;
  if (text.starts_with("[")) {
    const std::size_t close = text.find("]:");
    if (close == std::string::npos) return "--http takes ADDRESS:PORT, e.g. [::1]:8075, got '" + text + "'";
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    // A second colon means an IPv6 address without brackets, where it is unclear which colon
    // begins the port.
    if (colon == std::string::npos || text.find(':') != colon)
      return "--http takes ADDRESS:PORT, e.g. 127.0.0.1:8075, got '" + text + "'";
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Taken as the IPv4 loopback address without a name lookup.
  if (host == "localhost") host = "127.0.0.1";
  // Large enough for either family; only whether the address parses matters, the bytes are not
  // used.
  in6_addr any{};
  if (::inet_pton(host.find(':') != std::string::npos ? AF_INET6 : AF_INET, host.c_str(), &any) != 1)
    return "--http takes a numeric address (127.0.0.1, 0.0.0.0, ::1, ...), got '" + host + "'";
  int n = -1;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The digits must fill the whole text, so "80x" is refused, and "-1" fails the range. 0 is
  // allowed and leaves the choice to the system.
  if (error != std::errc() || end != port.data() + port.size() || port.empty() || n < 0 || n > 65535)
    return "--http takes a port from 0 to 65535, got '" + port + "'";
  config.address = host;
  config.port = n;
  return std::nullopt;
}

bool same_token(std::string_view a, std::string_view b) {
  // Every byte of the longer one is looked at, whatever differs first.
  const std::size_t n = std::max(a.size(), b.size());
  // Different lengths count as a difference from the start, and missing bytes are compared as 0.
  // As the loop does not stop early, its duration does not tell how many leading bytes were right.
  unsigned diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff |= static_cast<unsigned>(x ^ y);
  }
  // Two empty strings do not match, so an empty token lets nobody in.
  return diff == 0 && n > 0;
}

// Nothing returned and `error` untouched means that there is no token file yet; with `error` set,
// there is one that cannot be used.
std::optional<std::string> read_token(const std::filesystem::path& folder, std::string& error) {
  const std::filesystem::path file = folder / kTokenFile;
  // A symbolic link in the file's place is not followed: the open fails and is reported.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) error = "cannot read " + file.string() + ": " + errno_text(errno);
    return std::nullopt;
  }
  struct stat st {};
  char text[128] = {};
  // Asks about the opened descriptor, not the path, so the file checked is the file read.
  const bool stated = ::fstat(fd, &st) == 0;
  // At most 127 bytes are taken; a token made here is 48 and a newline.
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (!stated || !S_ISREG(st.st_mode) || n <= 0) {
    error = file.string() + " is not a token file";
    return std::nullopt;
  }
  // Any right for the group or others is refused: 0640 leaves 040, while 0600 leaves 0.
  if ((st.st_mode & 077) != 0) {
    error = file.string() + " may be read by others (chmod 600 it, or remove it for a new token)";
    return std::nullopt;
  }
  std::string token(text, static_cast<std::size_t>(n));
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (token.size() < 16) {
    error = file.string() + " holds no token";
    return std::nullopt;
  }
  return token;
}

std::optional<std::string> load_or_make_token(const std::filesystem::path& folder, std::string& error) {
  if (std::optional<std::string> token = read_token(folder, error)) return token;
  // `error` must be empty when this function is called, since it alone tells a missing file from a
  // bad one. A bad file is reported and not replaced.
  if (!error.empty()) return std::nullopt;
  const auto fail = [&](std::string why) {
    error = std::move(why);
    return std::nullopt;
  };
  std::error_code made;
  // A failure here is not reported by itself; opening the file below then fails and says why.
  std::filesystem::create_directories(folder, made);
  std::uint8_t random[kTokenBytes];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    return fail("no random bytes for a token: " + errno_text(errno));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // The high half of each byte comes first: 0xA7 becomes "a7".
  for (const std::uint8_t b : random) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  const std::filesystem::path file = folder / kTokenFile;
  // O_EXCL refuses to write over an existing file, so a token that appeared in the meantime is
  // kept and this call fails. Mode 0600 is what read_token asks for.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write the token to " + file.string() + ": " + errno_text(errno));
  const std::string line = token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // A write error may show only on closing, so its result counts too.
  const bool closed = ::close(fd) == 0;
  // A partly written file is removed, or the next start would find a cut-off token.
  if (!written || !closed) {
    ::unlink(file.c_str());
    return fail("cannot write the token to " + file.string());
  }
  return token;
}

}  // namespace epd75::show

// The panel service with its HTTP interface on the virtual board, for the
// HTTP tests: its board clock moves only when the test says so. It prints
// "port N" once it listens, then reads commands from standard input, one a
// line, and answers each with one line:
//   advance SECONDS   the service runs that long on the board's clock: "at T"
//   quit              the service stops: "stopped"
// Pictures the server hands over are taken at once, with the board's clock
// held, as epd-show --serve's loop takes them. Options: --spool DIR --socket
// PATH [--http ADDRESS:PORT] [--token TOKEN] [--body-max BYTES] [--interval SECONDS]
// [--idle-timeout SECONDS] [--request-time SECONDS].
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "epd75/panel.h"
#include "tools/epd-show/http_server.h"
#include "tools/epd-show/service.h"
#include "tools/epd-show/service_http.h"

int main(int argc, char** argv) {
  setenv("EPD_SIM_IDLE_EXIT", "0", 1);
  epd75::show::ServiceConfig config;
  epd75::show::HttpConfig http;
  http.port = 0;
  config.panel.care.state_file = std::filesystem::path();
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--spool")
      config.spool = args[i + 1];
    else if (args[i] == "--socket")
      config.socket = args[i + 1];
    else if (args[i] == "--http") {
      if (const auto wrong = epd75::show::parse_http_address(args[i + 1], http)) {
        std::fprintf(stderr, "http_fixture: %s\n", wrong->c_str());
        return 2;
      }
    } else if (args[i] == "--token")
      http.token = args[i + 1];
    else if (args[i] == "--body-max")
      http.body_max = std::stoull(args[i + 1]);
    else if (args[i] == "--interval")
      config.panel.care.min_interval_s = std::stod(args[i + 1]);
    else if (args[i] == "--idle-timeout")
      http.idle_timeout_s = static_cast<unsigned>(std::stoul(args[i + 1]));
    else if (args[i] == "--request-time")
      http.request_time_s = std::stod(args[i + 1]);
    else {
      std::fprintf(stderr, "http_fixture: unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  epd75::show::Log log = [](epd75::show::Priority, const std::string& text) {
    std::fprintf(stderr, "fixture: %s\n", text.c_str());
  };
  epd75::show::ServiceBackend backend(config, log);
  epd75::show::Service service(config, log);
  if (const epd75::Status started = service.start(); !started) {
    std::fprintf(stderr, "http_fixture: %s\n", started.message.c_str());
    return 1;
  }
  backend.attach(service);
  auto started = epd75::show::HttpServer::start(http, backend, log);
  if (const std::string* error = std::get_if<std::string>(&started)) {
    std::fprintf(stderr, "http_fixture: %s\n", error->c_str());
    return 1;
  }
  std::unique_ptr<epd75::show::HttpServer> server = std::move(std::get<0>(started));
  std::printf("port %d\n", server->port());
  std::fflush(stdout);
  // Between commands the service takes what the server hands it (one look,
  // the board's clock held), so that an answer is the service's own.
  std::string line;
  for (;;) {
    pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {backend.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) service.step();
    if (fds[0].revents == 0) continue;
    if (!std::getline(std::cin, line) || line == "quit") break;
    std::istringstream command(line);
    std::string word;
    double seconds = 0;
    if (command >> word >> seconds && word == "advance") {
      service.run_until(epd75::now() + seconds);
      std::printf("at %.0f\n", epd75::now());
    } else {
      std::printf("unknown %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
  server.reset();
  backend.detach();
  const epd75::Status stopped = service.stop();
  std::printf("stopped\n");
  return stopped ? 0 : 1;
}

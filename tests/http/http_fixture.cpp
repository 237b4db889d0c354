// The panel service with its HTTP interface on the virtual board, for the
// HTTP tests: its board clock moves only when the test says so. It prints
// "port N" once it listens, then reads commands from standard input, one a
// line, and answers each with one line:
//   advance SECONDS   the service runs that long on the board's clock: "at T"
//   quit              the service stops: "stopped"
// Everything else the service and the server do meanwhile happens on the
// server's threads, as in epd-show --serve. Options: --spool DIR --socket
// PATH [--token TOKEN] [--body-max BYTES] [--interval SECONDS].
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "epd75/panel.h"
#include "tools/epd-show/http_server.h"
#include "tools/epd-show/service.h"
#include "tools/epd-show/service_http.h"

int main(int argc, char** argv) {
  setenv("EPD_SIM_IDLE_EXIT", "0", 1);
  epd_show::ServiceConfig config;
  epd_show::HttpConfig http;
  http.port = 0;
  config.panel.care.state_file = std::filesystem::path();
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--spool")
      config.spool = args[i + 1];
    else if (args[i] == "--socket")
      config.socket = args[i + 1];
    else if (args[i] == "--token")
      http.token = args[i + 1];
    else if (args[i] == "--body-max")
      http.body_max = std::stoull(args[i + 1]);
    else if (args[i] == "--interval")
      config.panel.care.min_interval_s = std::stod(args[i + 1]);
    else if (args[i] == "--idle-timeout")
      http.idle_timeout_s = static_cast<unsigned>(std::stoul(args[i + 1]));
    else {
      std::fprintf(stderr, "http_fixture: unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  const auto log = [](epd_show::Priority, const std::string& text) {
    std::fprintf(stderr, "fixture: %s\n", text.c_str());
  };
  epd_show::Service service(config, log);
  if (const epd75::Status started = service.start(); !started) {
    std::fprintf(stderr, "http_fixture: %s\n", started.message.c_str());
    return 1;
  }
  epd_show::ServiceBackend backend(service);
  auto started = epd_show::HttpServer::start(http, backend, log);
  if (const std::string* error = std::get_if<std::string>(&started)) {
    std::fprintf(stderr, "http_fixture: %s\n", error->c_str());
    return 1;
  }
  std::unique_ptr<epd_show::HttpServer> server = std::move(std::get<0>(started));
  std::printf("port %d\n", server->port());
  std::fflush(stdout);
  for (std::string command; std::cin >> command;) {
    if (command == "advance") {
      double seconds = 0;
      std::cin >> seconds;
      service.run_until(epd75::now() + seconds);
      std::printf("at %.0f\n", epd75::now());
    } else if (command == "quit") {
      break;
    } else {
      std::printf("unknown %s\n", command.c_str());
    }
    std::fflush(stdout);
  }
  server.reset();
  const epd75::Status stopped = service.stop();
  std::printf("stopped\n");
  return stopped ? 0 : 1;
}

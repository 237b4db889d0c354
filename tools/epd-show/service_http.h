// The service behind its HTTP interface. The Service lives on its event
// loop's thread, which a refresh holds for its 17 s; the HTTP server's
// threads must answer meanwhile. So this bridge keeps what the server asks
// for (the report, the screen) as the loop last told it, under a lock of its
// own, and hands pictures to the loop through a queue and an eventfd the
// loop watches.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/epd-show/http_server.h"
#include "tools/epd-show/service.h"

namespace epd75::show {

class ServiceBackend final : public HttpBackend {
 public:
  // Sets `config.on_event` and wraps `log` (the last warnings and errors are
  // kept for the report); make the Service with both, then attach() it.
  ServiceBackend(ServiceConfig& config, Log& log);
  ~ServiceBackend() override;
  ServiceBackend(const ServiceBackend&) = delete;
  ServiceBackend& operator=(const ServiceBackend&) = delete;

  // On the loop's thread, once the service has started: watches the queue's
  // eventfd on its loop; detach() before the service goes.
  void attach(Service& service);
  void detach();
  // The eventfd the loop watches (readable while pictures wait to be handed over).
  int fd() const { return wake_; }
  // Called on the loop's thread after each of the service's events (another
  // front end's, to publish the status); set it before attach().
  void set_listener(std::function<void()> listener) { listener_ = std::move(listener); }
  // Queues a frame made elsewhere (the screen again, say), as show() does.
  ShowAnswer show_frame(epd75::Frame frame, epd75::Mode mode, const std::string& from) {
    return hand_over(std::move(frame), mode, from);
  }

  ShowAnswer show(std::span<const std::uint8_t> picture, const epd75::ImportOptions& options, epd75::Mode mode,
                  const std::string& from) override;
  ShowAnswer clear(const std::string& from) override;
  ShowAnswer press(bool next, const std::string& from) override;
  std::variant<epd75::Frame, std::string> import(std::span<const std::uint8_t> picture,
                                                 const epd75::ImportOptions& options) override;
  PanelReport status() override;
  epd75::Frame screen() override;
  epd75::ImportOptions import_options() override;
  epd75::Mode mode() override;

 private:
  struct Handover;
  // A frame to queue, or a press of the button.
  ShowAnswer hand_over(epd75::Frame frame, epd75::Mode mode, const std::string& from,
                       std::optional<Service::Press> press = std::nullopt);
  void on_event(const ServiceEvent& event);  // the loop's thread
  void take_handovers();                     // the loop's thread
  void note_core();                          // the loop's thread, under mutex_
  ShowAnswer answer_now() const;             // under mutex_

  const ServiceConfig config_;
  Log log_;
  std::function<void()> listener_;
  Service* service_ = nullptr;
  int wake_ = -1;
  int watch_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<std::shared_ptr<Handover>> handovers_;
  ServiceStatus core_;  // the service's status() as the loop last read it
  double attached_at_ = 0;
  std::string refreshing_;
  double refresh_ends_ = 0;  // when the refresh under way is expected to end (board clock)
  epd75::Frame screen_;
  std::deque<PanelReport::Refresh> refreshes_;
  std::int64_t refresh_count_ = 0;
  std::deque<PanelReport::Error> errors_;
};

// The system service's state folder (its unit's StateDirectory).
inline constexpr const char* kSystemStateFolder = "/var/lib/epd75";

// The folder the token is kept in: beside the panel's state file (`state_file`
// when given), else the default state folder.
std::filesystem::path token_folder(const std::optional<std::filesystem::path>& state_file,
                                   const epd75::driver::Wiring& wiring);

}  // namespace epd75::show

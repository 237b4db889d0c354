// The service behind its HTTP interface: the HttpBackend the server calls,
// answered by the Service, and the token it asks for beyond loopback.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/epd-show/http_server.h"
#include "tools/epd-show/service.h"

namespace epd_show {

class ServiceBackend final : public HttpBackend {
 public:
  explicit ServiceBackend(Service& service) : service_(service) {}
  Answer show(std::span<const std::uint8_t> picture, const epd75::ImportOptions& options, epd75::Mode mode,
              const std::string& from) override;
  Answer clear(const std::string& from) override;
  std::variant<epd75::Frame, std::string> import(std::span<const std::uint8_t> picture,
                                                 const epd75::ImportOptions& options) override;
  ServiceStatus status() override;
  epd75::Frame screen() override;
  epd75::ImportOptions import_options() override;
  epd75::Mode mode() override;

 private:
  Service& service_;
};

// The folder the token is kept in: beside the panel's state file (`state_file`
// when given), else the default state folder.
std::filesystem::path token_folder(const std::optional<std::filesystem::path>& state_file, const epd::Wiring& wiring);

}  // namespace epd_show

#include "tools/epd-show/service_http.h"

namespace epd_show {

Answer ServiceBackend::show(std::span<const std::uint8_t> picture, const epd75::ImportOptions& options,
                            epd75::Mode mode, const std::string& from) {
  return service_.submit(picture, options, mode, from);
}

Answer ServiceBackend::clear(const std::string& from) {
  return service_.submit(epd75::Frame(epd75::Color::white), epd75::Mode::full, from + " (white)");
}

std::variant<epd75::Frame, std::string> ServiceBackend::import(std::span<const std::uint8_t> picture,
                                                               const epd75::ImportOptions& options) {
  std::string error;
  if (std::optional<epd75::Frame> frame = service_.import(picture, options, error)) return *frame;
  return error;
}

ServiceStatus ServiceBackend::status() { return service_.status(); }
epd75::Frame ServiceBackend::screen() { return service_.screen(); }
epd75::ImportOptions ServiceBackend::import_options() { return service_.config().import; }
epd75::Mode ServiceBackend::mode() { return service_.config().mode; }

std::filesystem::path token_folder(const std::optional<std::filesystem::path>& state_file, const epd::Wiring& wiring) {
  if (state_file && !state_file->empty()) return state_file->parent_path();
  return epd75::default_state_file(wiring, false).parent_path();
}

}  // namespace epd_show

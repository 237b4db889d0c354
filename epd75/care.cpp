/*
 * Locates, reads and rewrites the small key=value text file that carries a panel's refresh history
 * from one process to the next. The path choice falls through a chain of environment variables,
 * and an empty path means there is no file. Reader and writer share the two key constants, so
 * renaming a key makes values in existing files go unread.
 */
#include "epd75/care.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "pngio/file_write.h"
#include "pngio/pngio.h"

namespace epd75 {
namespace {

// An empty variable counts as unset, so callers move on to their next choice.
std::optional<std::filesystem::path> env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

// The state folder of a user: $XDG_STATE_HOME/epd75, or ~/.local/state/epd75.
std::optional<std::filesystem::path> user_state_folder() {
  if (auto xdg = env_folder("XDG_STATE_HOME"); xdg && xdg->is_absolute()) return *xdg / "epd75";
  if (auto home = env_folder("HOME")) return *home / ".local" / "state" / "epd75";
  return std::nullopt;
}

constexpr const char* kLastRefresh = "last_refresh_unix";
constexpr const char* kPartials = "partials_since_full";

}  // namespace

std::filesystem::path default_state_file(const epd::Wiring& wiring, bool virtual_board) {
  std::optional<std::filesystem::path> folder = env_folder("EPD75_STATE_DIR");
  // systemd's StateDirectory= sets STATE_DIRECTORY, a list of folders: the first is the service's.
  if (!folder) {
    if (auto service = env_folder("STATE_DIRECTORY")) {
      const std::string list = service->string();
      // Without a colon, find gives npos and substr keeps the whole string; "/a:/b" gives "/a".
      folder = std::filesystem::path(list.substr(0, list.find(':')));
    }
  }
  if (!folder && !virtual_board) folder = user_state_folder();
  if (!folder) return {};
  // For example spidev0.0.state, or spidev0.0-virtual.state, so the two boards never share a file.
  return *folder / (epd::spi_device_name(wiring) + (virtual_board ? "-virtual" : "") + ".state");
}

CareState read_care_state(const std::filesystem::path& file) {
  CareState state;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    // This also skips the heading line, which must therefore stay free of '='.
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    std::istringstream value(line.substr(equals + 1));
    if (key == kLastRefresh) {
      double seconds = 0;
      // A malformed or non-positive number leaves the field as it was.
      if (value >> seconds && seconds > 0) state.last_refresh_unix = seconds;
    } else if (key == kPartials) {
      int count = 0;
      if (value >> count && count >= 0) state.partials_since_full = count;
    }
  }
  return state;
}

std::string write_care_state(const std::filesystem::path& file, const CareState& state) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return "cannot make the state folder " + file.parent_path().string() + ": " + error.message();
  std::ostringstream text;
  // 17 significant digits bring a double back exactly; the default 6 would write 1700000123 as
  // 1.7e+09.
  text.precision(17);
  text << "# epd75 panel state: when its last refresh ended, and the partial refreshes since the last full one\n";
  if (state.last_refresh_unix) text << kLastRefresh << '=' << *state.last_refresh_unix << '\n';
  text << kPartials << '=' << state.partials_since_full << '\n';
  try {
    epd_png::write_file_atomic(file, text.str());
  } catch (const epd_png::Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace epd75

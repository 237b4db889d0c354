/*
 * Keeps a panel's refresh history in a small text file of key=value lines, and picks where that
 * file lies. The path from default_state_file() serves both read_care_state() and
 * write_care_state(), which share the two key names. Reading is forgiving: a file that is missing
 * or refused gives the default state, and a bad value is passed over. Writing replaces the file
 * and returns the failure as text, empty on success.
 */
#include "epd75/care.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <system_error>

#include "pngio/file_write.h"
#include "pngio/pngio.h"

namespace epd75 {
namespace {

std::optional<std::filesystem::path> env_folder(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so the caller's next choice gets its turn.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

// The state folder of a user: $XDG_STATE_HOME/epd75, or ~/.local/state/epd75.
std::optional<std::filesystem::path> user_state_folder() {
  // A relative XDG_STATE_HOME is ignored, as it would make the place depend on the working
  // directory.
  if (auto xdg = env_folder("XDG_STATE_HOME"); xdg && xdg->is_absolute()) return *xdg / "epd75";
  if (auto home = env_folder("HOME")) return *home / ".local" / "state" / "epd75";
  return std::nullopt;
}

constexpr const char* kLastRefresh = "last_refresh_unix";
constexpr const char* kPartials = "partials_since_full";

}  // namespace

std::filesystem::path default_state_file(const epd75::driver::Wiring& wiring, bool virtual_board) {
  std::optional<std::filesystem::path> folder = env_folder("EPD75_STATE_DIR");
  // systemd's StateDirectory= sets STATE_DIRECTORY, a list of folders: the first is the service's.
  if (!folder) {
    if (auto service = env_folder("STATE_DIRECTORY")) {
      const std::string list = service->string();
      // Without a colon, find() gives npos and substr() keeps the whole text; "/a:/b" gives "/a".
      folder = std::filesystem::path(list.substr(0, list.find(':')));
    }
  }
  // A virtual board uses only a folder named by the two variables above; otherwise it gets the
  // empty path.
  if (!folder && !virtual_board) folder = user_state_folder();
  if (!folder) return {};
  // The default wiring gives spidev0.0.state, or spidev0.0-virtual.state, so the two never share a
  // history.
  return *folder / (epd75::driver::spi_device_name(wiring) + (virtual_board ? "-virtual" : "") + ".state");
}

std::string care_problem(const Care& care) {
  // Only infinities and NaN are refused; zero and negative intervals pass.
  if (std::isfinite(care.min_interval_s)) return "";
  return "the interval between refreshes must be a finite number of seconds, not " +
         std::string(std::isnan(care.min_interval_s) ? "nan"
                     : care.min_interval_s > 0       ? "inf"
                                                     : "-inf");
}

namespace {

// The whole file, when it is a regular file of at most kLargestStateFile
// bytes. O_NONBLOCK: a FIFO planted there opens at once and is refused.
std::optional<std::string> small_regular_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kLargestStateFile) {
    // The one byte beyond the cap tells a file that grew from one exactly at the cap.
    std::string read(kLargestStateFile + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, read.data() + got, read.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got == read.size()) break;
    }
    // A file that grew past the cap while it was read is refused as well.
    if (got <= kLargestStateFile) text = read.substr(0, got);
  }
  ::close(fd);
  return text;
}

// A number that is the whole of `text` (blanks around it allowed).
template <typename T>
std::optional<T> whole_number(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return std::nullopt;
  // A character that is not blank was found above, so the last one exists too: " 12\r" becomes
  // "12".
  text = text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end: "12x", or "1.5" read as an int, gives nothing.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

CareState read_care_state(const std::filesystem::path& file) {
  CareState state;
  const std::optional<std::string> text = small_regular_file(file);
  if (!text) return state;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    // The last line may lack its newline: for "a=1" the step would be 4 of 3 characters, and min()
    // stops it at the end.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    const auto equals = line.find('=');
    // The heading that write_care_state() puts first has no equals sign, so it is skipped here.
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == kLastRefresh) {
      // from_chars also accepts "inf" and "nan" for a double, hence the finite check. Where a key
      // repeats, its last valid value wins.
      if (const auto seconds = whole_number<double>(value); seconds && std::isfinite(*seconds) && *seconds > 0)
        state.last_refresh_unix = *seconds;
    } else if (key == kPartials) {
      if (const auto count = whole_number<int>(value); count && *count >= 0) state.partials_since_full = *count;
    }
  }
  return state;
}

std::string write_care_state(const std::filesystem::path& file, const CareState& state) {
  // As the reader: no FIFO to hang on, no link to write through.
  struct stat st {};
  // lstat() looks at a symlink itself, not its target. A missing file fails the call and goes on
  // to be created.
  if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return file.string() + " is not a regular file (a symlink, FIFO or device there is neither read nor written)";
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return "cannot make the state folder " + file.parent_path().string() + ": " + error.message();
  std::ostringstream text;
  // 17 significant digits bring a double back unchanged; the stream's default of 6 would write
  // 1700000123 as 1.7e+09.
  text.precision(17);
  text << "# epd75 panel state: when its last refresh ended, and the partial refreshes since the last full one\n";
  if (state.last_refresh_unix) text << kLastRefresh << '=' << *state.last_refresh_unix << '\n';
  text << kPartials << '=' << state.partials_since_full << '\n';
  try {
    epd75::png::write_file_atomic(file, text.str());
  } catch (const epd75::png::Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace epd75

#include "sim/output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "pngio/pngio.h"
#include "sim/text.h"

namespace epd_sim {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRunFiles[] = {"report.html", "trace.txt", "screen.png"};

// "NNN-<kind>.png": a frame picture as frame_name() names them.
bool is_frame_name(std::string_view name) {
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash < 3) return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  const std::string_view rest = name.substr(dash + 1);
  return rest == "full.png" || rest == "fast.png" || rest == "partial.png";
}

// A temporary file a write of one of the board's outputs left: as
// write_file_atomic names them ("<target>.tmp-XXXXXX"), or "<target>.tmp<pid>"
// as earlier versions did. Temporaries of other files are not the board's.
bool is_stale_temporary(std::string_view name, bool in_frames) {
  const auto tmp = name.rfind(".tmp");
  if (tmp == std::string_view::npos) return false;
  const std::string_view target = name.substr(0, tmp);
  const std::string_view tail = name.substr(tmp + 4);
  const bool ours = in_frames ? is_frame_name(target)
                              : std::find(std::begin(kRunFiles), std::end(kRunFiles), target) != std::end(kRunFiles);
  const bool pid = !tail.empty() && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
  return ours && (pid || epd_png::is_temporary_name(std::string(name)));
}

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Holds `dir` for this run: a second run on the same folder stops at once.
int lock_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(system_error("cannot open \"" + dir + "\""));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) throw std::runtime_error("\"" + dir + "\" is in use by another run on the virtual board");
    errno = error;
    throw std::runtime_error(system_error("cannot lock \"" + dir + "\""));
  }
  return fd;
}

// Frame pictures and temporary files of an earlier run would mix with this run's.
void clear_earlier_run(const fs::path& dir) {
  std::error_code ec;
  for (const bool in_frames : {false, true}) {
    const fs::path folder = in_frames ? dir / "frames" : dir;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file(ec) && !entry.is_symlink(ec)) continue;
      if ((in_frames && is_frame_name(name)) || is_stale_temporary(name, in_frames)) fs::remove(entry.path(), ec);
    }
  }
}

// A device folder an earlier run left (a panel this run may not use): its
// frames and run files go, and the folders when nothing else is left in them.
// Symlinks are never followed.
void clear_earlier_device_folders(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
    if (is_device_folder_name(entry.path().filename().string()) &&
        entry.symlink_status(ec).type() == fs::file_type::directory)
      folders.push_back(entry.path());
  for (const fs::path& folder : folders) {
    clear_earlier_run(folder);
    for (const std::string_view name : kRunFiles) fs::remove(folder / name, ec);
    if (fs::symlink_status(folder / "frames", ec).type() == fs::file_type::directory) fs::remove(folder / "frames", ec);
    fs::remove(folder, ec);  // only when empty
  }
}

// A device folder inside the held one: made when missing, a symlink in its place replaced.
void make_device_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::symlink_status(dir, ec).type() == fs::file_type::symlink) fs::remove(dir, ec);
}

// trace.txt made anew for this run, for appending; a symlink planted in its
// place is removed, never followed.
int open_trace(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error(system_error("cannot replace \"" + path.string() + "\""));
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(system_error("cannot write in \"" + path.parent_path().string() + "\""));
  return fd;
}

bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string data_uri(std::span<const std::uint8_t> png) { return "data:image/png;base64," + base64(png); }

}  // namespace

bool is_device_folder_name(std::string_view name) {
  if (!name.starts_with("spidev")) return false;
  name.remove_prefix(6);
  const auto dot = name.find('.');
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dot != std::string_view::npos && digits(name.substr(0, dot)) && digits(name.substr(dot + 1));
}

Outputs::Outputs(std::string dir, std::span<const Colour> screen, Folder folder)
    : dir_(std::move(dir)),
      shown_(screen.begin(), screen.end()),
      started_(std::chrono::steady_clock::now()),
      reported_(started_) {
  if (!enabled()) return;
  if (folder == Folder::inside) make_device_folder(dir_);
  const fs::path frames = fs::path(dir_) / "frames";
  std::error_code ec;
  fs::create_directories(frames, ec);
  if (ec) throw std::runtime_error("cannot create \"" + frames.string() + "\": " + ec.message());
  if (folder == Folder::held) lock_fd_ = lock_folder(dir_);
  try {
    clear_earlier_run(dir_);
    if (folder == Folder::held) clear_earlier_device_folders(dir_);
    trace_fd_ = open_trace(fs::path(dir_) / "trace.txt");
  } catch (...) {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    throw;
  }
}

Outputs::~Outputs() {
  if (trace_fd_ >= 0) ::close(trace_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string Outputs::frame_name(int index, const std::string& kind) const {
  if (!enabled()) return {};
  return format("frames/%03d-%s.png", index, kind.c_str());
}

void Outputs::frame(const Refresh& refresh, std::span<const Colour> screen) {
  if (!enabled()) return;
  const std::vector<std::uint8_t> png = encode_screen(screen);
  write_file(refresh.frame, png);
  write_file("screen.png", png);
  FramePicture picture;
  picture.png_uri = data_uri(png);
  const ScreenChanges changes = compare_screens(shown_, screen);
  picture.to_white = changes.to_white;
  picture.to_black = changes.to_black;
  picture.to_red = changes.to_red;
  if (changes.any()) picture.changes_uri = data_uri(changes.png);
  pictures_.push_back(std::move(picture));
  shown_.assign(screen.begin(), screen.end());
  screen_written_ = true;
}

void Outputs::write_screen(std::span<const Colour> screen) {
  if (!enabled()) return;
  // The screen changes only at refreshes: mostly screen.png shows it already.
  if (screen_written_ && std::equal(screen.begin(), screen.end(), shown_.begin(), shown_.end())) return;
  write_file("screen.png", encode_screen(screen));
  shown_.assign(screen.begin(), screen.end());
  screen_written_ = true;
}

void Outputs::append_trace(const Trace& trace) {
  if (trace_fd_ < 0) return;
  const std::vector<std::string>& lines = trace.final_lines();
  std::string text;
  for (; trace_lines_written_ < lines.size(); ++trace_lines_written_) {
    text += lines[trace_lines_written_];
    text += '\n';
  }
  if (!text.empty() && !write_all(trace_fd_, text)) failed(system_error("cannot append to trace.txt"));
}

void Outputs::failed(const std::string& what) {
  if (!write_error_.empty()) return;
  write_error_ = what;
  std::fprintf(stderr, "epd-sim: %s\n", one_line(write_error_).c_str());
}

void Outputs::write_file(const std::string& name, std::span<const std::uint8_t> bytes) {
  try {
    epd_png::write_file_atomic(fs::path(dir_) / name, bytes);
  } catch (const std::exception& e) {
    failed(e.what());
  }
}

void Outputs::write_file(const std::string& name, const std::string& text) {
  write_file(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::string> Outputs::notes(const RunView& run) const {
  std::vector<std::string> notes;
  if (!run.panel_connected)
    notes.push_back("no panel on the link: " + grouped(run.link_bytes) + " bytes sent, nothing answered");
  else if (run.link_bytes > 0 && !run.panel_asleep)
    notes.push_back("panel left awake");
  if (run.link_bytes == 0 && run.refused_bytes > 0)
    notes.push_back("SPI link not open: " + grouped(run.refused_bytes) + " bytes refused, nothing reached the panel");
  if (run.settings.faults.any()) notes.push_back("faults: " + run.settings.faults.names());
  if (run.clock_ran_out) notes.push_back("the board clock reached its end");
  if (!write_error_.empty()) notes.push_back("outputs incomplete: " + one_line(write_error_));
  return notes;
}

std::string Outputs::summary(const RunView& run) const {
  std::string s = "epd-sim: " + (run.name_device ? run.device + ": " : std::string()) +
                  counted(run.refreshes.size(), "refresh", "refreshes") + ", " +
                  counted(run.violations.size(), "violation", "violations") + ", ";
  if (!run.warnings.empty()) s += counted(run.warnings.size(), "warning", "warnings") + ", ";
  s += fixed(run.board_time, 3) + " s on the board clock";
  if (enabled()) s += "; report: " + (fs::path(dir_) / "report.html").string();
  for (const std::string& note : notes(run)) s += "; " + note;
  return s;
}

bool Outputs::report_due() const {
  if (!enabled() || refreshes_reported_ >= pictures_.size()) return false;
  if (refreshes_reported_ == 0) return true;  // the first look at a run comes at once
  const auto now = std::chrono::steady_clock::now();
  return now - reported_ >= std::max<std::chrono::steady_clock::duration>(kReportInterval, (now - started_) / 10);
}

void Outputs::write_report_if_due(const RunView& run) {
  if (report_due()) write_report(run);
}

void Outputs::write_report(const RunView& run) {
  if (!enabled()) return;
  const Settings& settings = run.settings;
  std::string spi_clock = run.bauds.empty() ? "link not opened" : "";
  for (const int baud : run.bauds)
    spi_clock +=
        (spi_clock.empty() ? "" : ", then ") + clock_text(baud) + " (lgSpiOpen baud " + std::to_string(baud) + ")";
  ReportInput in;
  in.title = summary(run);
  in.refresh_count = static_cast<int>(run.refreshes.size());
  in.violation_count = static_cast<int>(run.violations.size());
  in.warning_count = static_cast<int>(run.warnings.size());
  in.board_time = run.board_time;
  in.busy_time = run.timeline.busy_total(run.board_time);
  in.facts = {
      {"Faults", settings.faults.names()},
      {"Clock", settings.realtime ? "real time"
                                  : "virtual (a line read takes " + std::to_string(run.poll_cost_ns / 1000) + " µs)"},
      {"Idle exit", settings.idle_exit > 0 ? format("%g", settings.idle_exit) + " s of only sleeping" : "off"},
      {"Output folder", settings.out_dir},
      {"Panel", run.device + ": " + run.wiring},
      {"SPI clock", spi_clock},
      {"Bytes on the panel link", grouped(run.link_bytes)},
      {"Panel now", !run.panel_connected ? "not connected"
                    : run.panel_asleep   ? "in deep sleep"
                    : run.panel_powered  ? "awake, powered"
                                         : "awake, power off"},
  };
  in.notes = notes(run);
  in.refreshes = run.refreshes;
  in.pictures = pictures_;
  in.violations = run.violations;
  in.warnings = run.warnings;
  in.timeline = &run.timeline;
  write_file("report.html", render_report(in));
  refreshes_reported_ = pictures_.size();
  reported_ = std::chrono::steady_clock::now();
}

}  // namespace epd_sim

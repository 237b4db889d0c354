#include "sim/output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "pngio/pngio.h"
#include "sim/text.h"

namespace epd75::sim {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRunFiles[] = {"report.html", "trace.txt", "screen.png"};

// "NNN-<kind>.png" (or "_NNNNNN-<kind>.png" ...): a frame picture as frame_name() names them.
bool is_frame_name(std::string_view name) {
  const std::size_t digits = name.find_first_not_of('_');
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || digits == std::string_view::npos || dash < digits + 3) return false;
  for (std::size_t i = digits; i < dash; ++i)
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
  return ours && (pid || epd75::png::is_temporary_name(std::string(name)));
}

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// `bytes` as the file `name` in the folder `dir` (a descriptor the board
// holds), whole; whatever the name holds (a symlink, a hard link to another
// file, a FIFO) is replaced, never followed or written through. 0, or the
// errno of what failed.
int replace_file(int dir, const std::string& name, std::span<const std::uint8_t> bytes) {
  return epd75::png::replace_at(dir, name, bytes).error;
}

// A folder of the board's, held open for the run: a folder only, never a link.
int open_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(system_error("cannot open \"" + dir.string() + "\""));
  return fd;
}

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

// A folder the board makes inside the held one (a device's, frames/): a
// symlink in its place is removed, so that a folder is made there.
void unlink_planted_link(const fs::path& dir) {
  std::error_code ec;
  if (fs::symlink_status(dir, ec).type() == fs::file_type::symlink) fs::remove(dir, ec);
}

// trace.txt made anew for this run in the folder `dir`, for appending and
// reading back; a symlink planted in its place is removed, never followed.
int open_trace(int dir, const fs::path& shown) {
  if (::unlinkat(dir, "trace.txt", 0) != 0 && errno != ENOENT)
    throw std::runtime_error(system_error("cannot replace \"" + (shown / "trace.txt").string() + "\""));
  const int fd = ::openat(dir, "trace.txt", O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(system_error("cannot write in \"" + shown.string() + "\""));
  return fd;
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

std::string frame_number(std::uint64_t index) {
  std::string prefix;
  int width = 3;
  for (std::uint64_t limit = 1000; index >= limit && limit <= UINT64_MAX / 1000; limit *= 1000) {
    prefix += '_';
    width += 3;
  }
  return prefix + format("%0*llu", width, static_cast<unsigned long long>(index));
}

Outputs::Outputs(std::string dir, std::span<const Colour> screen, Folder folder)
    : dir_(std::move(dir)),
      inside_(folder == Folder::inside),
      shown_(screen.begin(), screen.end()),
      started_(std::chrono::steady_clock::now()),
      reported_(started_) {
  if (!enabled()) return;
  if (folder == Folder::inside) unlink_planted_link(dir_);
  const fs::path frames = fs::path(dir_) / "frames";
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) throw std::runtime_error("cannot create \"" + frames.string() + "\": " + ec.message());
  if (folder == Folder::held) lock_fd_ = lock_folder(dir_);
  try {
    unlink_planted_link(frames);
    fs::create_directories(frames, ec);
    if (ec) throw std::runtime_error("cannot create \"" + frames.string() + "\": " + ec.message());
    dir_fd_ = folder == Folder::held ? lock_fd_ : open_folder(dir_);
    frames_fd_ = open_folder(frames);
    clear_earlier_run(dir_);
    if (folder == Folder::held) clear_earlier_device_folders(dir_);
    trace_fd_ = open_trace(dir_fd_, dir_);
  } catch (...) {
    for (const int fd : {frames_fd_, dir_fd_ != lock_fd_ ? dir_fd_ : -1, lock_fd_})
      if (fd >= 0) ::close(fd);
    throw;
  }
}

Outputs::~Outputs() {
  for (const int fd : {trace_fd_, frames_fd_, dir_fd_ != lock_fd_ ? dir_fd_ : -1, lock_fd_})
    if (fd >= 0) ::close(fd);
}

namespace {

// The same folder as `fd`?
bool same_folder(const struct stat& st, int fd) {
  struct stat held {};
  return ::fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino;
}

}  // namespace

// A folder swapped meanwhile under a name the board writes in (frames/, a
// device's folder): a link there is replaced by a new folder, never
// followed; another folder there is taken as it is.
void Outputs::keep_folders() {
  struct stat st {};
  if (inside_) {
    if (::lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !same_folder(st, dir_fd_)) {
      if (S_ISLNK(st.st_mode)) ::unlink(dir_.c_str());
      ::mkdir(dir_.c_str(), 0777);
      const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        ::close(dir_fd_);
        dir_fd_ = fd;
      }
    }
  }
  if (::fstatat(dir_fd_, "frames", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && same_folder(st, frames_fd_))
    return;
  if (S_ISLNK(st.st_mode)) ::unlinkat(dir_fd_, "frames", 0);
  ::mkdirat(dir_fd_, "frames", 0777);
  const int fd = ::openat(dir_fd_, "frames", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ::close(frames_fd_);
    frames_fd_ = fd;
  }
}

std::string Outputs::frame_name(int index, const std::string& kind) const {
  if (!enabled()) return {};
  return "frames/" + frame_number(static_cast<std::uint64_t>(index)) + "-" + kind + ".png";
}

void Outputs::frame(const Refresh& refresh, std::span<const Colour> screen) {
  if (!enabled()) return;
  keep_folders();
  const std::vector<std::uint8_t> png = encode_screen(screen);
  // A frame that could not be written keeps its picture in the report; one past the limit has no name.
  if (!refresh.frame.empty()) write_file(refresh.frame, png);
  if (!write_file("screen.png", png, "removed, not left showing an earlier screen")) remove_file("screen.png");
  Row row{refresh, {}, nullptr, nullptr, nullptr};
  const bool listed_for_good = rows_.head().size() < kReportFirstRefreshes;
  const bool pictured_for_good = listed_for_good && first_picture_bytes_ < kReportPictureBytes / 2;
  const ScreenChanges changes = compare_screens(shown_, screen, pictured_for_good);
  row.picture.to_white = changes.to_white;
  row.picture.to_black = changes.to_black;
  row.picture.to_red = changes.to_red;
  auto packed = std::make_shared<const std::vector<std::uint8_t>>(pack_screen(screen));
  if (pictured_for_good) {
    row.picture.png_uri = data_uri(png);
    if (changes.any()) row.picture.changes_uri = data_uri(changes.png);
    first_picture_bytes_ += row.picture.png_uri.size() + row.picture.changes_uri.size();
  } else if (!listed_for_good) {
    if (!shown_packed_) shown_packed_ = std::make_shared<const std::vector<std::uint8_t>>(pack_screen(shown_));
    row.png = std::make_shared<const std::vector<std::uint8_t>>(png);
    row.before = shown_packed_;
    row.after = packed;
  }
  rows_.push(std::move(row));
  // The last rows keep their pictures while they fit (a picture not yet
  // encoded counted as its frame's data URI, twice for its changes); the
  // rows before them keep their figures only.
  std::size_t bytes = 0, pictured = 0;
  std::deque<Row>& tail = rows_.tail();
  for (auto r = tail.rbegin(); r != tail.rend(); ++r) {
    const std::size_t size =
        r->png ? r->png->size() / 3 * 8 : r->picture.png_uri.size() + r->picture.changes_uri.size();
    if (size == 0) continue;  // none held
    if (pictured < kReportPictures && bytes + size <= kReportPictureBytes / 2) {
      bytes += size, ++pictured;
      continue;
    }
    r->png = r->before = r->after = nullptr;
    r->picture.png_uri = std::string();
    r->picture.changes_uri = std::string();
  }
  ++pictures_;
  shown_.assign(screen.begin(), screen.end());
  shown_packed_ = std::move(packed);
  screen_written_ = true;
}

void Outputs::write_screen(std::span<const Colour> screen) {
  if (!enabled()) return;
  keep_folders();
  // The screen changes only at refreshes: mostly screen.png shows it already.
  if (screen_written_ && std::equal(screen.begin(), screen.end(), shown_.begin(), shown_.end())) return;
  if (!write_file("screen.png", encode_screen(screen), "removed, not left showing an earlier screen"))
    remove_file("screen.png");
  shown_.assign(screen.begin(), screen.end());
  shown_packed_ = nullptr;
  screen_written_ = true;
}

void Outputs::start_trace(Trace& trace) {
  if (trace_fd_ < 0) return;
  trace.start_streaming();
  append_trace(trace);
}

void Outputs::append_trace(Trace& trace) {
  if (trace_fd_ < 0 || trace_failed_ || !trace.streaming()) return;
  std::vector<std::string> lines = trace.take_new_lines();
  if (lines.empty()) return;
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  if (epd75::png::write_all(trace_fd_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
    trace_size_ += text.size();
    trace_lines_ += lines.size();
    return;
  }
  // Whole lines or none: the part of these that got in goes again.
  const int error = errno;
  (void)!::ftruncate(trace_fd_, static_cast<off_t>(trace_size_));
  trace_failed_ = true;
  trace.stop_streaming(std::move(lines));
  failed("trace.txt", std::strerror(error), "it stops after line " + grouped(trace_lines_));
}

std::vector<std::string> Outputs::trace_file_lines() const {
  std::vector<std::string> lines;
  if (trace_fd_ < 0) return lines;
  std::string text(trace_size_, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(trace_fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  lines.reserve(static_cast<std::size_t>(trace_lines_));
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // only whole lines
    lines.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return lines;
}

Outputs::Failure* Outputs::record(const Failure& failure) {
  if (failure.what.starts_with("frames/")) {
    if (frames_failed_++ > 0) return nullptr;
    first_frame_failure_ = failure;
    return &first_frame_failure_;
  }
  for (const Failure& f : failures_)
    if (f.what == failure.what) return nullptr;
  failures_.push_back(failure);
  return &failures_.back();
}

void Outputs::say(const Failure& f) {
  std::fprintf(stderr, "epd-sim: %s\n",
               shown_text(f.what + ": " + f.cause + (f.consequence.empty() ? "" : "; " + f.consequence)).c_str());
}

// A report or screen written whole again after a failure: nothing of it is lost.
void Outputs::cleared(const std::string& what) {
  if (what.starts_with("frames/") || failures_.empty()) return;
  std::erase_if(failures_, [&what](const Failure& f) { return f.what == what; });
}

void Outputs::failed(const std::string& what, const std::string& cause, const std::string& consequence) {
  if (const Failure* f = record({what, cause, consequence})) say(*f);
}

std::string Outputs::write_error() const {
  const Failure* f = !failures_.empty() ? &failures_.front() : frames_failed_ > 0 ? &first_frame_failure_ : nullptr;
  return f == nullptr ? std::string() : f->what + ": " + f->cause;
}

std::string Outputs::failures_note() const {
  std::string note;
  const auto add = [&note](const std::string& what, const std::string& detail) {
    note += (note.empty() ? "" : ", ") + what + " (" + detail + ")";
  };
  for (const Failure& f : failures_) add(f.what, f.cause + (f.consequence.empty() ? "" : ": " + f.consequence));
  if (frames_failed_ == 1) add(first_frame_failure_.what, first_frame_failure_.cause);
  if (frames_failed_ > 1)
    add(grouped(frames_failed_) + " frames", first_frame_failure_.cause + "; the first " + first_frame_failure_.what);
  return note;
}

bool Outputs::write_file(const std::string& name, std::span<const std::uint8_t> bytes, const std::string& consequence) {
  const auto [dir, file] = folder_of(name);
  const int error = replace_file(dir, file, bytes);
  if (error == 0) {
    cleared(name);
    return true;
  }
  failed(name, std::strerror(error), consequence);
  return false;
}

bool Outputs::write_file(const std::string& name, const std::string& text, const std::string& consequence) {
  return write_file(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), consequence);
}

void Outputs::remove_file(const std::string& name) {
  const auto [dir, file] = folder_of(name);
  ::unlinkat(dir, file.c_str(), 0);
}

std::pair<int, std::string> Outputs::folder_of(const std::string& name) const {
  constexpr std::string_view kFrames = "frames/";
  if (name.starts_with(kFrames)) return {frames_fd_, name.substr(kFrames.size())};
  return {dir_fd_, name};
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
  if (any_failed()) notes.push_back("outputs incomplete: " + failures_note());
  return notes;
}

std::string Outputs::summary(const RunView& run) const {
  std::string s = "epd-sim: " + (run.name_device ? run.device + ": " : std::string()) +
                  counted(run.counts.refreshes, "refresh", "refreshes") + ", " +
                  counted(run.counts.violations, "violation", "violations") + ", ";
  if (run.counts.warnings > 0) s += counted(run.counts.warnings, "warning", "warnings") + ", ";
  s += fixed(run.board_time, 3) + " s on the board clock";
  if (enabled()) s += "; report: " + (fs::path(dir_) / "report.html").string();
  for (const std::string& note : notes(run)) s += "; " + note;
  return shown_text(s);
}

bool Outputs::report_due() const {
  if (!enabled() || refreshes_reported_ >= pictures_) return false;
  if (refreshes_reported_ == 0) return true;  // the first look at a run comes at once
  const auto now = std::chrono::steady_clock::now();
  return now - reported_ >= std::max<std::chrono::steady_clock::duration>(kReportInterval, (now - started_) / 10);
}

ReportInput Outputs::report_input(const RunView& run, std::vector<Refresh>& rows, std::vector<FramePicture>& pictures) {
  const Settings& settings = run.settings;
  std::string spi_clock = run.bauds.empty() ? "link not opened" : "";
  for (const int baud : run.bauds)
    spi_clock +=
        (spi_clock.empty() ? "" : ", then ") + clock_text(baud) + " (lgSpiOpen baud " + std::to_string(baud) + ")";
  ReportInput in;
  in.title = summary(run);
  in.refresh_count = run.counts.refreshes;
  in.violation_count = run.counts.violations;
  in.warning_count = run.counts.warnings;
  in.board_time = run.board_time;
  in.busy_time = run.timeline.busy_total(run.board_time);
  in.facts = {
      {"Faults", settings.faults.names()},
      {"Clock", settings.realtime ? "real time"
                                  : "virtual (a line read takes " + std::to_string(run.poll_cost_ns / 1000) + " µs)"},
      {"Idle exit", settings.idle_exit > 0 ? format("%g", settings.idle_exit) + " s of only sleeping" : "off"},
      {"Output folder", shown_text(settings.out_dir)},
      {"Panel", run.device + ": " + run.wiring},
      {"SPI clock", spi_clock},
      {"Bytes on the panel link", grouped(run.link_bytes)},
      {"Panel now", !run.panel_connected ? "not connected"
                    : run.panel_asleep   ? "in deep sleep"
                    : run.panel_powered  ? "awake, powered"
                                         : "awake, power off"},
  };
  in.notes = notes(run);
  in.care = run.care;
  for (const Row& r : rows_.head()) {
    rows.push_back(r.refresh);
    pictures.push_back(r.picture);
  }
  in.rows_split = rows.size();
  // The last rows' pictures, newest first, as many as fit; each encoded
  // when a report first lists it, a few for each report, so that a rewrite
  // does not hold up the program.
  std::size_t bytes = 0, pictured = 0, encoded = 0;
  for (auto r = rows_.tail().rbegin(); r != rows_.tail().rend(); ++r) {
    if (r->png && pictured < kReportPictures && bytes < kReportPictureBytes / 2 && encoded++ < kReportEncodings) {
      r->picture.png_uri = data_uri(*r->png);
      const ScreenChanges changes = compare_screens(unpack_screen(*r->before), unpack_screen(*r->after));
      if (changes.any()) r->picture.changes_uri = data_uri(changes.png);
    }
    const std::size_t size = r->picture.png_uri.size() + r->picture.changes_uri.size();
    if (size > 0 && pictured < kReportPictures && bytes + size <= kReportPictureBytes / 2) {
      bytes += size, ++pictured;
    } else {
      r->picture.png_uri = std::string();
      r->picture.changes_uri = std::string();
    }
    r->png = r->before = r->after = nullptr;
  }
  for (const Row& r : rows_.tail()) {
    rows.push_back(r.refresh);
    pictures.push_back(r.picture);
  }
  in.refreshes = rows;
  in.all_refreshes = run.refreshes;
  in.pictures = pictures;
  in.violations = run.violations;
  in.warnings = run.warnings;
  in.timeline = &run.timeline;
  return in;
}

void Outputs::write_report(const RunView& run) {
  if (!enabled()) return;
  keep_folders();
  std::vector<Refresh> rows;
  std::vector<FramePicture> pictures;
  ReportInput in = report_input(run, rows, pictures);
  refreshes_reported_ = pictures_;
  reported_ = std::chrono::steady_clock::now();
  const auto write = [&] {
    const std::string html = render_report(in);
    return replace_file(dir_fd_, "report.html",
                        std::span(reinterpret_cast<const std::uint8_t*>(html.data()), html.size()));
  };
  const int error = write();
  if (error == 0) {
    cleared("report.html");
    return;
  }
  // No report that contradicts the summary: the stale one goes, and one
  // without the pictures (naming this failure) takes its place where it fits.
  // A report that failed before keeps its first cause; what is left of it
  // is said again whenever that changes.
  remove_file("report.html");
  const std::string without = "written without its pictures";
  Failure* failure = record({"report.html", std::strerror(error), without});
  const bool first = failure != nullptr;
  if (!first)
    failure =
        &*std::find_if(failures_.begin(), failures_.end(), [](const Failure& f) { return f.what == "report.html"; });
  const std::string before = failure->consequence;
  failure->consequence = without;
  in.notes = notes(run);
  in.title = summary(run);
  for (FramePicture& p : pictures) p.png_uri = p.changes_uri = {};
  in.pictures = pictures;
  if (write() != 0) {
    remove_file("report.html");
    failure->consequence = "none left in its place";
  }
  if (first || failure->consequence != before) say(*failure);
}

}  // namespace epd75::sim

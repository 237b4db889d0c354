/*
 * Supplies pictures from two kinds of source: the files of a folder, and the output of a program
 * run as a child process. FolderSource::next() has look() list the folder again only when it
 * changed, then picks by name or from the names left in the shuffled round. run_program() collects
 * both of the program's streams until they close, the time is up or the output grows too large,
 * then kills its process group before reaping it. render_page() runs a browser that way and puts
 * the screenshot's bytes in place of the printed output.
 */
#include "tools/epd-show/sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace epd75::show {
namespace {

// The most of a program's standard error kept for the log.
constexpr std::size_t kErrorsMax = 64 << 10;

bool is_picture_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ending(name.substr(dot + 1));
  std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
  return ending == "png" || ending == "jpg" || ending == "jpeg" || ending == "webp";
}

std::string errno_text(int error) { return std::system_category().message(error); }

}  // namespace

FolderSource::FolderSource(std::filesystem::path folder, bool shuffle, std::uint64_t seed)
    : folder_(std::move(folder)), shuffle_(shuffle), random_(seed) {}

// Leaves names_ empty and problem_ set when the folder cannot be read; shown_ and last_ survive
// that, so a round, or the order by name, goes on once the folder is back.
void FolderSource::look() {
  struct stat st {};
  const bool found = ::stat(folder_.c_str(), &st) == 0;
  if (!found || !S_ISDIR(st.st_mode)) {
    problem_ = "cannot read the folder " + folder_.string() + ": " + (found ? "not a folder" : errno_text(errno));
    names_.clear();
    to_come_.clear();
    read_ = false;
    return;
  }
  if (read_ && st.st_ino == inode_ && st.st_mtim.tv_sec == mtime_.tv_sec && st.st_mtim.tv_nsec == mtime_.tv_nsec)
    return;
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) {
    problem_ = "cannot read the folder " + folder_.string() + ": " + errno_text(errno);
    names_.clear();
    to_come_.clear();
    read_ = false;
    return;
  }
  problem_.clear();
  names_.clear();
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_picture_name(entry->d_name)) continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems give no type, and a link must be followed: fstatat() without flags settles
    // both, so a link to a regular file counts as a picture.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat file {};
      regular = ::fstatat(::dirfd(dir), entry->d_name, &file, 0) == 0 && S_ISREG(file.st_mode);
    }
    if (regular) names_.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names_.begin(), names_.end());
  read_ = true;
  // These values come from the stat() made before the listing, so a change during the listing that
  // moves the folder's time on makes the next call read it again.
  inode_ = st.st_ino;
  mtime_ = st.st_mtim;
  if (shuffle_) {
    // This round goes on with the files not shown yet, new ones among them.
    std::erase_if(shown_,
                  [&](const std::string& name) { return !std::binary_search(names_.begin(), names_.end(), name); });
    // With a and b shown and the folder now holding b, c and d, shown_ shrinks to b and to_come_
    // becomes c and d.
    to_come_.clear();
    for (const std::string& name : names_) {
      if (!shown_.contains(name)) to_come_.push_back(name);
    }
  }
}

std::optional<std::filesystem::path> FolderSource::next() {
  look();
  if (names_.empty()) return std::nullopt;
  if (!shuffle_) {
    // Finds the first name greater than last_, which works even if that file is gone: with a and c
    // left after b, c follows, and after c it wraps to a. An empty last_ sorts before all names
    // and gives the first.
    const auto after = std::upper_bound(names_.begin(), names_.end(), last_);
    last_ = after == names_.end() ? names_.front() : *after;
    return folder_ / last_;
  }
  std::size_t first = 0;
  if (to_come_.empty()) {
    // A new round, which does not start with the picture that ended the last.
    shown_.clear();
    to_come_ = names_;
    const auto last = std::find(to_come_.begin(), to_come_.end(), last_);
    // The last picture goes to the front, where first = 1 leaves it out of this pick. With a
    // single file there is nothing else to pick, so it comes again.
    if (last != to_come_.end() && to_come_.size() > 1) {
      std::iter_swap(last, to_come_.begin());
      first = 1;
    }
  }
  std::uniform_int_distribution<std::size_t> pick(first, to_come_.size() - 1);
  const std::size_t i = pick(random_);
  std::swap(to_come_[i], to_come_.back());
  last_ = std::move(to_come_.back());
  to_come_.pop_back();
  shown_.insert(last_);
  return folder_ / last_;
}

// ---- programs ----

namespace {

// A pipe's two ends, closed with their owner.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of the program; the copies dup2() makes for its standard
    // streams do not carry the flag. On failure both ends stay -1, which ok() reports.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return read >= 0; }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

std::string ending_text(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return "was ended by signal " + std::to_string(WTERMSIG(status)) + (name ? " (SIG" + std::string(name) + ")" : "");
  }
  return "ended with status " + std::to_string(status);
}

// What a browser may print on its standard output (nothing that is read).
constexpr std::size_t kPageLogMax = 1 << 20;

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder, double timeout_s,
                       std::size_t output_max) {
  ProgramRun run;
  if (argv.empty()) {
    run.problem = "no program";
    return run;
  }
  Pipe out;
  Pipe err;
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!out.ok() || !err.ok() || null < 0) {
    run.problem = "cannot start it: " + errno_text(errno);
    if (null >= 0) ::close(null);
    return run;
  }
  // Built before the fork, as is `where`: the child of a threaded process must not allocate
  // memory. execv() wants char* but does not change the strings.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string where = folder.string();

  // Between fork and exec only calls that are safe there.
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.problem = "cannot start it: " + errno_text(errno);
    ::close(null);
    return run;
  }
  if (pid == 0) {
    ::setpgid(0, 0);  // its own process group, killed as a whole
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out.write, STDOUT_FILENO);
    ::dup2(err.write, STDERR_FILENO);
    ::execv(args[0], args.data());
    // Reached only when execv() failed; the text goes down the error pipe and so ends up in
    // run.errors, with 127 as the exit status.
    static constexpr char kCannot[] = "cannot run the program\n";
    [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, kCannot, sizeof kCannot - 1);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(null);
  // The parent's copies must go, or the pipes would never report end of file. setpgid() is called
  // on both sides of the fork so that the group exists whichever process runs first.
  out.close_write();
  err.close_write();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  std::string errors;
  bool too_much = false;
  bool late = false;
  std::array<char, 65536> buffer{};
  // Both pipes are drained together, since a program blocked on one full pipe would never close
  // the other. End of file comes only once every process holding a write end has closed it, so a
  // background child that keeps one open makes the run last until the deadline.
  while (out.read >= 0 || err.read >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      late = true;
      break;
    }
    // poll() skips an entry whose descriptor is -1, so a closed stream needs no special case. An
    // interrupted poll() leaves revents at 0, and the loop below does nothing.
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Pipe& pipe = i == 0 ? out : err;
      const ssize_t n = ::read(pipe.read, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pipe.close_read();
        continue;
      }
      if (i == 0) {
        run.output.insert(run.output.end(), buffer.begin(), buffer.begin() + n);
        if (run.output.size() > output_max) too_much = true;
      } else if (errors.size() < kErrorsMax) {
        // Past the limit, text is still read but dropped, so that the program does not block on a
        // full pipe.
        errors.append(buffer.data(), std::min(static_cast<std::size_t>(n), kErrorsMax - errors.size()));
      }
    }
    if (too_much) break;
  }
  // Its streams closed (or given up on): it has until the deadline to end.
  // It is reaped only after its group was killed, so that the group's
  // number cannot have gone to another process meanwhile.
  siginfo_t info{};
  while (!late && !too_much) {
    // With WNOHANG and nothing to report waitid() succeeds too; si_pid tells the cases apart.
    // WNOWAIT leaves the child to be reaped by waitpid() below.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
    if (info.si_pid == pid) break;
    if (Clock::now() >= deadline)
      late = true;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-pid, SIGKILL);  // it, if it is late, and whatever it left behind
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  for (std::size_t start = 0; start < errors.size();) {
    std::size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    if (end > start) run.errors.push_back(errors.substr(start, end - start));
    start = end + 1;
  }
  // Asked first, because the kill above makes the status of a stopped program say SIGKILL, which
  // would hide the reason.
  if (late) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeout_s);
    run.problem = "did not finish within " + std::string(seconds) + " s: stopped";
  } else if (too_much) {
    run.problem = "printed more than " + std::to_string(output_max >> 20) + " MiB: stopped";
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    run.problem = ending_text(status);
  }
  return run;
}

std::filesystem::path find_browser() {
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  // The name decides before the folder: chromium in the last folder wins over google-chrome in the
  // first. Empty PATH entries are skipped.
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    std::size_t at = 0;
    while (at <= dirs.size()) {
      const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
      std::filesystem::path candidate = std::filesystem::path(dirs.substr(at, colon - at)) / name;
      if (colon > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      at = colon + 1;
    }
  }
  return {};
}

ProgramRun render_page(const std::string& url, const std::filesystem::path& browser, int width, int height,
                       double timeout_s) {
  ProgramRun run;
  std::string folder = (std::filesystem::temp_directory_path() / "epd-show-page.XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    run.problem = std::string("cannot make a folder for the browser: ") + std::strerror(errno);
    return run;
  }
  const std::filesystem::path shot = std::filesystem::path(folder) / "page.png";
  std::vector<std::string> argv{browser.string(),
                                "--headless",
                                "--disable-gpu",
                                "--hide-scrollbars",
                                "--no-first-run",
                                "--no-default-browser-check",
                                "--force-device-scale-factor=1",
                                "--user-data-dir=" + (std::filesystem::path(folder) / "profile").string(),
                                "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                "--screenshot=" + shot.string()};
  if (::geteuid() == 0) argv.emplace_back("--no-sandbox");
  argv.push_back(url);
  run = run_program(argv, folder, timeout_s, kPageLogMax);
  run.output.clear();
  if (run.problem.empty()) {
    std::ifstream in(shot, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A browser may end with status 0 without writing the file; the stream then fails to open and
    // yields no bytes.
    if (run.output.empty()) run.problem = "wrote no screenshot";
  }
  // A failure to clean up is ignored so that it does not change the result.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return run;
}

}  // namespace epd75::show

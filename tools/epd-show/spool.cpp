/*
 * Watches a folder with inotify and hands files that have arrived and stayed untouched for a quiet
 * time to a caller's function, then removes them. open() sets the watch and scan() finds what is
 * already there; read_events() turns events into entries of candidates_, deadline() gives the
 * earliest time one is due, and take_ready() passes those due to take_one(). What has to stay in
 * the folder is remembered in kept_, so that it is not tried again until it changes. A folder that
 * fails or vanishes sets retry_at_, at which take_ready() opens it again.
 */
#include "tools/epd-show/spool.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "epd75/panel.h"
#include "tools/epd-show/request.h"

namespace epd75::show {
namespace {

// A spool folder that cannot be used is tried again this often (board seconds).
constexpr double kRetryS = 10;

constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string errno_text(int error) { return std::system_category().message(error); }

bool hidden(const std::string& name) { return name.empty() || name.front() == '.'; }

std::int64_t modified_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

Spool::Spool(std::filesystem::path folder, double quiet_s, Log log, Remove remove)
    : folder_(std::move(folder)),
      quiet_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(quiet_s))),
      log_(std::move(log)),
      remove_(std::move(remove)) {
  if (!remove_) {
    remove_ = [](const std::filesystem::path& path) {
      std::error_code error;
      std::filesystem::remove(path, error);
      return error;
    };
  }
}

Spool::~Spool() {
  if (inotify_ >= 0) ::close(inotify_);
}

void Spool::say(Priority priority, const std::string& text) const {
  if (log_) log_(priority, text);
}

// Logs only a change of state, so a retry that fails for the same reason stays silent; an empty
// text means the folder works again.
void Spool::problem(const std::string& text) {
  if (text == problem_) return;
  if (text.empty()) {
    say(Priority::info, "the spool folder " + printable(folder_.string()) + " is in order again");
  } else {
    say(Priority::warning, text);
  }
  problem_ = text;
}

void Spool::open(double board_now) {
  retry_at_.reset();
  const std::string where = printable(folder_.string());
  const auto later = [&](const std::string& why) {
    problem(why);
    retry_at_ = board_now + kRetryS;
  };
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return later("cannot use the spool folder " + where + ": " + error.message());
  if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) return later("cannot watch the spool folder " + where + ": " + errno_text(errno));
  // Watching starts before the scan, so a file that arrives between the two is seen by at least
  // one of them.
  watch_ = ::inotify_add_watch(inotify_, folder_.c_str(), kEvents);
  if (watch_ < 0) return later("cannot watch the spool folder " + where + ": " + errno_text(errno));
  scan();
}

void Spool::scan() {
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    names.push_back(entry.path().filename().string());
  }
  if (error) {
    problem("cannot read the spool folder " + printable(folder_.string()) + ": " + error.message());
    retry_at_ = epd75::now() + kRetryS;
    return;
  }
  problem("");
  for (const std::string& name : names) {
    // A name already waiting keeps its entry, so a scan after lost events does not restart its
    // quiet time or clear its writing mark.
    if (!candidates_.contains(name)) note(name, false);
  }
}

void Spool::note(const std::string& name, bool writing) {
  if (hidden(name)) return;
  // Each call starts the quiet time anew: with 2 s of quiet, notes at 10 s and 11.5 s make the
  // file ready at 13.5 s.
  candidates_[name] = {Clock::now() + quiet_, writing};
}

void Spool::read_events() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) return;  // none left (EAGAIN), or a signal: the loop comes back
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Events were lost, so the folder is read instead. This test comes before the one on wd,
      // which is -1 for an overflow.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        scan();
        continue;
      }
      if (event->wd != watch_) continue;
      if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        // The folder went: its watch with it. It is made again at the next try.
        if (watch_ >= 0) ::inotify_rm_watch(inotify_, watch_);
        // The IN_IGNORED that follows the removal carries the old number and is skipped by the
        // test above.
        watch_ = -1;
        candidates_.clear();
        problem("the spool folder " + printable(folder_.string()) + " is gone");
        retry_at_ = epd75::now() + kRetryS;
        continue;
      }
      if (event->len == 0) continue;
      const std::string name(event->name);
      if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        candidates_.erase(name);
        kept_.erase(name);
      } else if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
        note(name, false);
      } else if ((event->mask & IN_MODIFY) != 0) {
        note(name, true);
      } else if ((event->mask & IN_CREATE) != 0) {
        // A file made by open() is being written until it is closed; a
        // link, a FIFO or a folder is complete as it is made.
        struct stat st {};
        const bool file = ::lstat((folder_ / name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        note(name, file);
      }
    }
  }
}

// Files still being written are left out, as only a further event can make them ready.
std::optional<Spool::Clock::time_point> Spool::deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [name, candidate] : candidates_) {
    if (!candidate.writing && (!earliest || candidate.ready_at < *earliest)) earliest = candidate.ready_at;
  }
  return earliest;
}

void Spool::take_ready(const Take& take) {
  if (retry_at_ && epd75::now() >= *retry_at_) open(epd75::now());
  const Clock::time_point now = Clock::now();
  // The ready names leave candidates_ before the first is handled, since take_one() may note a
  // name again, which would change the container during the loop. Sorting by modification time,
  // then name, puts the oldest first.
  std::vector<std::pair<std::int64_t, std::string>> ready;
  for (auto it = candidates_.begin(); it != candidates_.end();) {
    if (it->second.writing || it->second.ready_at > now) {
      ++it;
      continue;
    }
    struct stat st {};
    const std::int64_t when = ::lstat((folder_ / it->first).c_str(), &st) == 0 ? modified_ns(st) : 0;
    ready.emplace_back(when, it->first);
    it = candidates_.erase(it);
  }
  std::sort(ready.begin(), ready.end());
  for (const auto& [when, name] : ready) take_one(name, take);
}

void Spool::take_one(const std::string& name, const Take& take) {
  const std::filesystem::path path = folder_ / name;
  const std::string shown = printable(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;  // gone meanwhile
  // A file left in place is passed over while its device, inode, size and modification time all
  // stay the same; rewriting it makes it a new one.
  const Identity identity{st.st_dev, st.st_ino, st.st_size, modified_ns(st)};
  if (const auto kept = kept_.find(name); kept != kept_.end() && kept->second == identity) return;
  kept_.erase(name);
  const auto leave = [&](const std::string& why) {
    kept_[name] = identity;
    say(Priority::warning, "spool: " + shown + " " + why);
  };
  const auto remove = [&](const std::string& refused) {
    // If removal fails the file is remembered by identity, or a later scan would show the same
    // picture again.
    if (const std::error_code error = remove_(path)) {
      kept_[name] = identity;
      say(Priority::error,
          "spool: cannot remove " + shown + ": " + error.message() + "; it is not taken again until it changes");
      if (!refused.empty()) say(Priority::warning, "spool: " + shown + " not shown: " + refused);
      return;
    }
    if (!refused.empty()) say(Priority::warning, "spool: " + shown + " not shown: " + refused + "; removed");
  };
  if (S_ISDIR(st.st_mode)) return leave("is a folder, not a picture: left there");
  if (S_ISLNK(st.st_mode)) return remove("a symbolic link: only pictures themselves are taken");
  if (!S_ISREG(st.st_mode)) return remove("not a regular file");
  // The name may lead to something else since lstat(): O_NOFOLLOW turns a link into ELOOP, and
  // O_NONBLOCK keeps open() from waiting on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    if (errno == ELOOP) return remove("a symbolic link: only pictures themselves are taken");
    return leave("cannot be read: " + errno_text(errno) + "; left there");
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    ::close(fd);  // replaced meanwhile: the new one is looked at in turn
    note(name, false);
    return;
  }
  // The path names the open descriptor, so take() gets the file checked above even if the name now
  // leads elsewhere; the descriptor must stay open until it returns. An empty answer means the
  // picture was accepted, and removal is tried either way.
  const std::string refused = take("/proc/self/fd/" + std::to_string(fd), shown);
  ::close(fd);
  remove(refused);
}

}  // namespace epd75::show

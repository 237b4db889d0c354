// The service's spool folder: a picture dropped into it is taken once it is
// complete (closed after writing, or renamed into place, and then left alone
// for a short quiet time), read through the descriptor the service opened
// without following a link, and removed.
//
// inotify tells the spool what happens in the folder, so that it waits
// without looking. A lasting problem (a folder in the spool, a spool folder
// that is gone or cannot be read, a file that cannot be removed) is logged
// once, and again only when it changes; an entry that cannot be removed is
// not taken again until it changes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "tools/epd-show/log.h"
#include "tools/epd-show/loop.h"

namespace epd75::show {

class Spool {
 public:
  using Clock = EventLoop::Clock;
  // Removes a file taken; what went wrong, if anything.
  using Remove = std::function<std::error_code(const std::filesystem::path&)>;
  // Given a complete file: a path to read it by (the descriptor the spool
  // opened) and its name as log lines show it. Returns an empty string when
  // the picture was taken, else why it was not.
  using Take = std::function<std::string(const std::filesystem::path& readable, const std::string& name)>;

  Spool(std::filesystem::path folder, double quiet_s, Log log, Remove remove = {});
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Makes the folder where needed, watches it, and notes the files already
  // there. A problem is logged and tried again later (retry_at()).
  void open(double board_now);
  // The inotify descriptor, for the loop (-1 where there is none).
  int fd() const { return inotify_; }
  // Reads what inotify reported.
  void read_events();
  // When the next file's quiet time ends, on the machine's clock.
  std::optional<Clock::time_point> deadline() const;
  // When the folder is to be tried again, on the board's clock.
  std::optional<double> retry_at() const { return retry_at_; }
  // Gives each complete file to `take`, the oldest first, and removes it.
  void take_ready(const Take& take);

 private:
  struct Candidate {
    Clock::time_point ready_at;
    bool writing = false;  // modified since it was last closed
  };
  // What a file was when its removal failed: it is left alone while it stays so.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Identity&) const = default;
  };

  void scan();
  void note(const std::string& name, bool writing);
  void problem(const std::string& text);
  void take_one(const std::string& name, const Take& take);
  void say(Priority priority, const std::string& text) const;

  std::filesystem::path folder_;
  Clock::duration quiet_;
  Log log_;
  Remove remove_;
  int inotify_ = -1;
  int watch_ = -1;
  double board_now_ = 0;
  std::optional<double> retry_at_;
  std::string problem_;  // the lasting problem logged last; empty: none
  std::map<std::string, Candidate> candidates_;
  std::map<std::string, Identity> kept_;  // entries left in the spool, as they were then
};

}  // namespace epd75::show

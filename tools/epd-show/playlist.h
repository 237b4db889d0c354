// The playlists as the service runs them: the planner says which refresh
// comes next and why, the item's source gives the picture, and a picture
// that is what the panel shows already causes no refresh. `--schedule`
// prints the same planner's preview.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "epd75/frame.h"
#include "tools/epd-show/config.h"
#include "tools/epd-show/log.h"
#include "tools/epd-show/schedule.h"
#include "tools/epd-show/sources.h"

namespace epd75::show {

// The most a program may print: a picture, not a film.
inline constexpr std::size_t kProgramOutputMax = 64u << 20;

class Playlists {
 public:
  // Shows a frame on the panel; true when the panel was refreshed.
  using Show = std::function<bool(const epd75::Frame&, const std::string& reason)>;
  enum class Outcome { shown, unchanged, no_picture, panel_failed };

  Playlists(const Config& config, Now start, Log log, std::uint64_t seed);

  PlannedRefresh next(Now now) { return planner_.next(now); }
  std::vector<PlannedRefresh> preview(Now now, double seconds) const { return planner_.preview(now, seconds); }

  // Runs `planned`, which is due at `now`: the item's picture (or, for the
  // daily refresh, the panel's picture again, white where there is none),
  // shown unless the panel shows it already.
  Outcome run(const PlannedRefresh& planned, Now now, const Show& show);
  // A press of the button: `next` gives the picture after the one the
  // playlists showed last (the next of its item: a folder's next picture, a
  // program's new one; the first item before any showed), `previous` the one
  // before it again. Stepping back and forth runs through the last
  // kStepsKept pictures; nullopt where there is nothing to show (logged).
  enum class Step { next, previous };
  static constexpr std::size_t kStepsKept = 16;
  std::optional<epd75::Frame> step(Step step);
  // A picture shown from elsewhere (the spool, the socket), whose refresh ended at `end`.
  void shown_elsewhere(const epd75::Frame& frame, Now end);
  // The end of the panel's last refresh before the playlists began (its state file's).
  void refreshed_before(Now end);

 private:
  struct Item {
    PlaylistItem config;
    std::optional<FolderSource> folder;
  };
  std::optional<epd75::Frame> picture_of(Item& item);
  std::optional<epd75::Frame> page_of(const Item& item, const std::string& who);
  void keep_shown(const epd75::Frame& frame);
  // A log line, one however the names and the programs' words in it read.
  void say(Priority priority, const std::string& text) const {
    if (log_) log_(priority, printable(text));
  }

  std::vector<Item> items_;
  epd75::ImportOptions import_;
  std::filesystem::path folder_;  // the configuration's, where programs run
  Planner planner_;
  Log log_;
  std::optional<epd75::Frame> screen_;  // what the panel shows, as far as the service knows
  // The playlists' last pictures, oldest first, and the one the button is
  // at; the item that gave the last of them.
  std::deque<epd75::Frame> kept_;
  std::size_t kept_at_ = 0;
  std::size_t last_item_ = 0;
};

// The preview as `--schedule` prints it: one line a refresh, its local
// time, its source and the rule that decides its time.
std::string schedule_text(const std::vector<PlannedRefresh>& refreshes);

}  // namespace epd75::show

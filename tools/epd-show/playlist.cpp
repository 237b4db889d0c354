/*
 * Makes the pictures of the playlists and tells the planner how each planned refresh went. run()
 * gets a frame from a folder, a program or a rendered page, hands it to the caller's show callback
 * and ends with planner_.done(). screen_ is the last frame known to be on the panel, and kept_
 * holds recent playlist frames for step() to walk through. step() only returns a frame and changes
 * neither screen_ nor the planner. Refreshes made outside run() have to be reported through
 * shown_elsewhere() or refreshed_before().
 */
#include "tools/epd-show/playlist.h"

#include <cmath>
#include <exception>
#include <utility>

#include "epd75/picture.h"

namespace epd75::show {
namespace {

// A folder's pictures that cannot be read are passed over, up to this many at one time.
constexpr int kFolderTries = 3;
// The last lines of a browser's standard error logged when it fails.
constexpr std::size_t kBrowserLinesLogged = 5;

}  // namespace

Playlists::Playlists(const Config& config, Now start, Log log, std::uint64_t seed)
    : import_(config.service.import),
      folder_(config.file.parent_path().empty() ? "." : config.file.parent_path()),
      planner_(config.rules(), start),
      log_(std::move(log)) {
  // Keeps the configuration's order, as run() uses planned.item as an index into items_.
  for (const PlaylistItem& item : config.playlist) {
    Item it{item, std::nullopt};
    // The position is added to the seed so that folders do not share one: a seed of 100 gives 100,
    // 101, 102.
    if (!item.folder.empty()) it.folder.emplace(item.folder, item.shuffle, seed + items_.size());
    items_.push_back(std::move(it));
  }
}

// Returns nothing when there is no usable picture; the reason is then already in the log.
std::optional<epd75::Frame> Playlists::picture_of(Item& item) {
  const std::string who = "playlist " + item.config.timing.name;
  if (item.folder) {
    for (int attempt = 0; attempt < kFolderTries; ++attempt) {
      // Each try asks for the next path, so one broken file does not block the folder.
      const std::optional<std::filesystem::path> path = item.folder->next();
      if (!path) {
        const std::string& problem = item.folder->problem();
        say(Priority::warning, who + ": " +
                                   (problem.empty() ? "no pictures in " + item.config.folder.string() : problem) +
                                   "; the panel keeps its picture");
        return std::nullopt;
      }
      try {
        return epd75::import_file(*path, import_);
      } catch (const std::exception& e) {
        say(Priority::warning, who + ": " + path->filename().string() + " not shown: " + e.what());
      }
    }
    return std::nullopt;
  }
  if (!item.config.page.empty()) return page_of(item, who);
  // Reached only by items with neither folder nor page; front() needs their program to have at
  // least one word.
  const std::string program = std::filesystem::path(item.config.program.front()).filename().string();
  const ProgramRun run = run_program(item.config.program, folder_, item.config.timeout_s, kProgramOutputMax);
  for (const std::string& line : run.errors) say(Priority::info, who + ": " + program + ": " + line);
  if (!run.problem.empty()) {
    say(Priority::warning, who + ": " + program + " " + run.problem + "; the panel keeps its picture");
    return std::nullopt;
  }
  try {
    return epd75::import_bytes(run.output, program + "'s output", import_);
  } catch (const std::exception& e) {
    say(Priority::warning, who + ": " + program + " printed something that is not a picture (" + e.what() +
                               "); the panel keeps its picture");
  }
  return std::nullopt;
}

std::optional<epd75::Frame> Playlists::page_of(const Item& item, const std::string& who) {
  const std::filesystem::path browser = item.config.browser.empty() ? find_browser() : item.config.browser;
  if (browser.empty()) {
    say(Priority::warning, who + ": no browser to render " + item.config.page +
                               " (chromium on PATH, or the item's browser); the panel keeps its picture");
    return std::nullopt;
  }
  const ProgramRun run = render_page(item.config.page, browser, epd75::kWidth, epd75::kHeight, item.config.timeout_s);
  if (!run.problem.empty()) {
    // A browser talks much on its standard error; only a failure's last words go into the log.
    const std::size_t from = run.errors.size() > kBrowserLinesLogged ? run.errors.size() - kBrowserLinesLogged : 0;
    // Of 12 lines this logs indexes 7 to 11. With 3 lines from is 0, as the unsigned 3 - 5 would
    // wrap round.
    for (std::size_t i = from; i < run.errors.size(); ++i)
      say(Priority::info, who + ": " + browser.filename().string() + ": " + run.errors[i]);
    say(Priority::warning, who + ": " + browser.filename().string() + " " + run.problem + " rendering " +
                               item.config.page + "; the panel keeps its picture");
    return std::nullopt;
  }
  // Pages are flat colours and text: kept crisp, not dithered.
  epd75::ImportOptions crisp = import_;
  // Set on a copy, because import_ also serves folders and programs.
  crisp.dither = epd75::Dither::none;
  try {
    return epd75::import_bytes(run.output, "the page's screenshot", crisp);
  } catch (const std::exception& e) {
    say(Priority::warning,
        who + ": the page's screenshot is not a picture (" + std::string(e.what()) + "); the panel keeps its picture");
  }
  return std::nullopt;
}

Playlists::Outcome Playlists::run(const PlannedRefresh& planned, Now now, const Show& show) {
  std::optional<epd75::Frame> frame;
  if (planned.item == PlannedRefresh::kDaily || planned.item >= items_.size()) {
    // Shows the known frame again, or a default Frame when none is known yet.
    frame = screen_ ? *screen_ : epd75::Frame();
  } else {
    frame = picture_of(items_[planned.item]);
    if (!frame) {
      planner_.done(planned, now, false);
      return Outcome::no_picture;
    }
    if (screen_ && *screen_ == *frame) {
      say(Priority::info, planned.source + ": the same picture as the panel shows: no refresh");
      // Reported as not refreshed, since the panel was left alone.
      planner_.done(planned, now, false);
      return Outcome::unchanged;
    }
  }
  const bool refreshed = show(*frame, planned.reason());
  if (refreshed && planned.item < items_.size()) {
    keep_shown(*frame);
    last_item_ = planned.item;
  }
  // Moved only after keep_shown() has copied the frame. After a failure screen_ keeps its old
  // value.
  if (refreshed) screen_ = std::move(frame);
  planner_.done(planned, now, refreshed);
  return refreshed ? Outcome::shown : Outcome::panel_failed;
}

// The new frame goes to the end and becomes the current position, even if step() had gone back.
void Playlists::keep_shown(const epd75::Frame& frame) {
  kept_.push_back(frame);
  if (kept_.size() > kStepsKept) kept_.pop_front();
  kept_at_ = kept_.size() - 1;
}

// With A, B, C kept and C current, previous gives B and next gives C again. Another next is past
// the end, so it makes a new picture from the item last shown.
std::optional<epd75::Frame> Playlists::step(Step step) {
  if (step == Step::previous) {
    if (kept_at_ == 0 || kept_.empty()) {
      say(Priority::info, "button: no earlier picture of the playlists to go back to");
      return std::nullopt;
    }
    return kept_[--kept_at_];
  }
  if (kept_at_ + 1 < kept_.size()) return kept_[++kept_at_];
  if (items_.empty()) {
    say(Priority::info, "button: no playlist to take a picture from");
    return std::nullopt;
  }
  std::optional<epd75::Frame> frame = picture_of(items_[last_item_]);
  if (frame) keep_shown(*frame);
  return frame;
}

void Playlists::shown_elsewhere(const epd75::Frame& frame, Now end) {
  screen_ = frame;
  refreshed_before(end);
}

void Playlists::refreshed_before(Now end) {
  // The planner counts from a refresh's start.
  const double length = planner_.rules().refresh_s;
  // Both clocks move back by the same length: with refresh_s at 17, an end at 1000 means a start
  // at 983.
  planner_.refreshed_at({end.mono - length, end.wall - length});
}

std::string schedule_text(const std::vector<PlannedRefresh>& refreshes) {
  std::string out;
  for (const PlannedRefresh& p : refreshes) {
    // floor() also rounds times before 1970 downwards, where a bare cast would round towards zero.
    const auto t = static_cast<std::time_t>(std::floor(p.wall));
    std::tm tm{};
    localtime_r(&t, &tm);
    char when[48];
    std::strftime(when, sizeof when, "%a %Y-%m-%d %H:%M:%S %Z", &tm);
    out += std::string(when) + "  " + p.source + "  " + p.rule + "\n";
  }
  return out;
}

}  // namespace epd75::show

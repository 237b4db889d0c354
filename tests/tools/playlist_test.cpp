// The playlists as the service runs them, in virtual time: a folder shown
// by name and shuffled, emptied and refilled; programs that hang, crash or
// print garbage, and one whose picture is unchanged; and a week of the run
// agreeing with the preview `--schedule` prints, refresh for refresh,
// across a daylight-saving change and a clock set back and forward.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pngio/pngio.h"
#include "tests/support/process.h"
#include "tests/tools/berlin_time.h"
#include "tools/epd-show/playlist.h"

namespace {

using epd75::show::Config;
using epd75::show::FolderSource;
using epd75::show::Now;
using epd75::show::PlannedRefresh;
using epd75::show::Playlists;
using epd75::show::Priority;
using Outcome = epd75::show::Playlists::Outcome;

// A 40 x 30 PNG, its top half in one colour and its bottom half in another.
std::vector<std::uint8_t> png(epd75::png::Rgb top, epd75::png::Rgb bottom) {
  // The indices run row by row, 40 to a row, so 40 * 15 = 600 is the first pixel of row 15: rows 0
  // to 14 keep index 0, the top colour, and rows 15 to 29 get index 1, the bottom one. Swapping
  // the two arguments therefore gives a different picture of the same size.
  std::vector<std::uint8_t> indices(40 * 30, 0);
  std::fill(indices.begin() + 40 * 15, indices.end(), 1);
  const epd75::png::Rgb colours[] = {top, bottom};
  return epd75::png::encode_indexed(40, 30, indices, colours);
}
constexpr epd75::png::Rgb kBlack{0, 0, 0};
constexpr epd75::png::Rgb kWhite{255, 255, 255};
constexpr epd75::png::Rgb kRed{255, 0, 0};

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
  // before a folder or a program looks for them.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  // The temporary stream must be closed before the script is run: Linux refuses to execute a file
  // that is still open for writing. A second call with the same path replaces the script, which
  // the tests use to change what a program does between runs.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

class PlaylistTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_ / "photos"); }

  Config config(const std::string& text) const {
    // No file of this name is written. The path stands for where the text would have come from, so
    // that relative names in it, such as "photos" or "dashboard", are found in the test's own
    // folder.
    const epd75::show::ConfigResult result = epd75::show::parse_config(text, dir_ / "epd-show.toml");
    EXPECT_TRUE(result.config) << result.error;
    // EXPECT_TRUE above does not end the test, so a text that fails to parse goes on with a
    // default Config instead of reading an empty optional.
    Config c = result.config.value_or(Config{});
    // The test pictures are 4:3 and the panel's 800 x 480 is 5:3; stretching fills the whole frame
    // without borders or cropping.
    c.service.import.fit = epd75::Fit::stretch;
    return c;
  }

  schedule_test::BerlinTime berlin_time_;
  test_process::TempDir dir_{"epd-show-playlist"};
};

// Each call to next() moves the folder on, so the names asked for here are used up for later
// calls. "-" stands for a folder that had nothing to show.
std::vector<std::string> names(FolderSource& folder, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const auto path = folder.next();
    out.push_back(path ? path->filename().string() : "-");
  }
  return out;
}

TEST_F(PlaylistTest, AFolderByNameNoticesNewRemovedAndAllFiles) {
  const auto photos = dir_ / "photos";
  for (const char* name : {"b.png", "a.jpg", "c.webp"}) write_file(photos / name, png(kBlack, kWhite));
  write_file(photos / ".d.png", png(kBlack, kWhite));     // being written
  write_file(photos / "notes.txt", png(kBlack, kWhite));  // not a picture's name
  std::filesystem::create_directory(photos / "e.png");    // not a file
  FolderSource folder(photos, false, 1);
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(folder, 4), Names({"a.jpg", "b.png", "c.webp", "a.jpg"}));
  write_file(photos / "ab.png", png(kBlack, kWhite));
  std::filesystem::remove(photos / "c.webp");
  // The folder goes on from the last name shown, not from the start. After a.jpg comes the new
  // ab.png ('.' sorts before 'b'), then b.png; c.webp is gone, so the order wraps round to a.jpg.
  EXPECT_EQ(names(folder, 3), Names({"ab.png", "b.png", "a.jpg"}));
  for (const char* name : {"a.jpg", "ab.png", "b.png"}) std::filesystem::remove(photos / name);
  EXPECT_EQ(names(folder, 1), Names({"-"}));
  write_file(photos / "z.png", png(kBlack, kWhite));
  EXPECT_EQ(names(folder, 2), Names({"z.png", "z.png"}));
}

TEST_F(PlaylistTest, AShuffledFolderShowsEachOnceBeforeAnyAgain) {
  const auto photos = dir_ / "photos";
  for (int i = 0; i < 6; ++i) write_file(photos / (std::to_string(i) + ".png"), png(kBlack, kWhite));
  FolderSource folder(photos, true, 7);
  const std::vector<std::string> all = {"0.png", "1.png", "2.png", "3.png", "4.png", "5.png"};
  for (int round = 0; round < 5; ++round) {
    // Six names are one whole round of six files. Asking for another number here would leave the
    // checks below out of step with the rounds.
    std::vector<std::string> got = names(folder, 6);
    std::set<std::string> seen(got.begin(), got.end());
    EXPECT_EQ(seen, std::set<std::string>(all.begin(), all.end())) << "round " << round;
  }
  // Shown twice in a row at a round's turn: never.
  std::vector<std::string> run = names(folder, 60);
  // Sixty names are ten rounds. Inside a round a repeat is already ruled out above, so what this
  // adds is the seams, such as run[5] against run[6], where a new shuffle could begin with the
  // picture just shown.
  for (std::size_t i = 1; i < run.size(); ++i) EXPECT_NE(run[i], run[i - 1]) << i;

  // Within a round: a new file comes in it, a removed one does not.
  std::vector<std::string> half = names(folder, 6);  // a whole round, then half of the next
  // These three are the first half of a new round, so `rest` below ends up with the three names
  // still to come in it.
  half = names(folder, 3);
  std::set<std::string> rest(all.begin(), all.end());
  for (const std::string& n : half) rest.erase(n);
  const std::string removed = *rest.begin();
  std::filesystem::remove(photos / removed);
  write_file(photos / "new.png", png(kBlack, kWhite));
  const std::vector<std::string> end = names(folder, 3);
  // If the half was 0, 1 and 2, `rest` is 3, 4 and 5 and 3.png is the one removed; the round must
  // then end with 4.png, 5.png and new.png. They are compared as sets because the shuffle may
  // bring them in any order.
  EXPECT_EQ(std::set<std::string>(end.begin(), end.end()),
            (std::set<std::string>{*std::next(rest.begin()), *std::next(rest.begin(), 2), "new.png"}));
}

TEST_F(PlaylistTest, AProgramThatHangsCrashesOrFailsIsStoppedAndSaysWhy) {
  struct Case {
    const char* what;
    std::string script;
    std::string problem;
    std::vector<std::string> errors;
  };
  // In the third case the shell exits at once, but its background sleep still holds the output
  // pipe, so waiting for the shell alone would not bring the end of the output. The 3000000 bytes
  // of the last case are past the limit of 1 << 20 = 1048576.
  const Case cases[] = {
      {"fine", "echo hello; echo working >&2", "", {"working"}},
      {"hangs", "echo waiting >&2; sleep 30", "did not finish within 0.3 s: stopped", {"waiting"}},
      {"leaves a child holding its output", "sleep 30 & echo done", "did not finish within 0.3 s: stopped", {}},
      {"crashes", "kill -SEGV $$", "was ended by signal 11 (SIGSEGV)", {}},
      {"fails", "echo no network >&2; exit 3", "exited with status 3", {"no network"}},
      {"prints too much", "head -c 3000000 /dev/zero", "printed more than 1 MiB: stopped", {}},
  };
  for (const Case& c : cases) {
    write_script(dir_ / "program", c.script);
    const auto start = std::chrono::steady_clock::now();
    const epd75::show::ProgramRun run =
        epd75::show::run_program({(dir_ / "program").string()}, dir_.path(), 0.3, 1 << 20);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.problem, c.problem) << c.what;
    EXPECT_EQ(run.errors, c.errors) << c.what;
    // Far above the 0.3 s limit, to allow for a slow machine, yet far below the 30 s of the
    // sleeps: a run that waited for a sleep to end would fail here.
    EXPECT_LT(seconds, 5) << c.what;
  }
  // A program that cannot be started is reported through its exit status, with the shell's number
  // for a command not found.
  EXPECT_EQ(epd75::show::run_program({(dir_ / "missing").string()}, dir_.path(), 5, 1 << 20).problem,
            "exited with status 127");
}

// The playlists on a virtual clock whose wall time can be set; each refresh
// as `--schedule` prints it.
class VirtualRun {
 public:
  VirtualRun(const Config& config, std::time_t start, std::vector<std::string>* log = nullptr)
      : offset_(static_cast<double>(start)),
        playlists_(
            config, now(),
            [log](Priority, const std::string& line) {
              // The caller's vector is written to during run(), so it must outlive this object.
              // Without one the lines are dropped.
              if (log != nullptr) log->push_back(line);
            },
            3) {}
  Now now() const { return {mono_, mono_ + offset_}; }
  // Moves wall time alone; the monotonic clock goes on unchanged, as when a machine's clock is
  // set. Calls add up: -3 h and then +5 h leave the wall clock 2 h ahead of where it began.
  void set_wall_clock(double by) { offset_ += by; }
  std::vector<PlannedRefresh> preview(double seconds) const { return playlists_.preview(now(), seconds); }

  // Runs for `seconds` of the monotonic clock (up to, not at, their end):
  // the refreshes that were shown.
  std::vector<PlannedRefresh> run(double seconds) {
    std::vector<PlannedRefresh> shown;
    const double end = mono_ + seconds;
    for (;;) {
      const PlannedRefresh p = playlists_.next(now());
      // A refresh due exactly at the end is left for the next call, so runs made back to back
      // neither miss it nor count it twice.
      if (p.mono >= end) break;
      // A refresh may be overdue, with a planned time already past. It then runs at the present
      // time, and the clock does not go backwards.
      mono_ = std::max(mono_, p.mono);
      const Outcome outcome = playlists_.run(p, now(), [&](const epd75::Frame& frame, const std::string&) {
        frames.push_back(frame);
        return true;
      });
      // A run that showed nothing is left out of the result, but it must still have moved the plan
      // on, or next() would return the same refresh and this loop would not end.
      if (outcome == Outcome::shown) shown.push_back(p);
    }
    // Time passes to the end even when nothing more was due, so the next call starts where this
    // one stopped.
    mono_ = end;
    return shown;
  }
  std::vector<epd75::Frame> frames;

 private:
  // The order of these members matters: the constructor calls now() to build playlists_, and now()
  // reads mono_ and offset_, which must be initialised by then.
  double mono_ = 0;
  double offset_;
  Playlists playlists_;
};

std::time_t berlin(int year, int month, int day, int hour, int minute) {
  return schedule_test::local_time(year, month, day, hour, minute);
}

// A web page through headless Chromium: its flat colours stay flat (a grey
// block becomes one colour, not a dither of two), and a browser that cannot
// run is named in the log and leaves the panel as it is.
TEST_F(PlaylistTest, APageIsRenderedCrispAtThePanelsSize) {
  std::ofstream(dir_ / "page.html")
      << "<!doctype html><html><body style=\"margin:0;background:#fff\">"
         "<div style=\"position:absolute;left:0;top:0;width:800px;height:240px;background:#000\"></div>"
         "<div style=\"position:absolute;left:0;top:240px;width:400px;height:240px;background:#777\"></div>"
         "<div style=\"position:absolute;left:400px;top:240px;width:400px;height:240px;background:#e00\"></div>"
         "</body></html>";
  std::vector<std::string> log;
  {
    VirtualRun run(config("[[playlist]]\nname = \"page\"\npage = \"page.html\"\nbrowser = \"no-browser\"\n"
                          "every = 60\n"),
                   berlin(2027, 1, 4, 12, 0), &log);
    // `every` counts minutes and run() counts seconds, so this covers just the first attempt, at
    // the start.
    EXPECT_EQ(run.run(60).size(), 0u);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().starts_with("playlist page: no-browser ")) << log.back();
    EXPECT_TRUE(log.back().ends_with("; the panel keeps its picture")) << log.back();
  }
  // The skip comes after the check with the missing browser, which needs no Chromium and so runs
  // on every machine.
  if (epd75::show::find_browser().empty()) GTEST_SKIP() << "no chromium on PATH";
  VirtualRun run(config("[[playlist]]\nname = \"page\"\npage = \"page.html\"\nevery = 60\n"), berlin(2027, 1, 4, 12, 0),
                 &log);
  ASSERT_EQ(run.run(60).size(), 1u) << log.back();
  const epd75::Frame& f = run.frames.at(0);
  const auto count = [&](int x0, int y0, int x1, int y1, epd75::Color c) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += f.pixel(x, y) == c ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(count(0, 0, 800, 240, epd75::Color::black), 800 * 240);
  EXPECT_EQ(count(400, 240, 800, 480, epd75::Color::red), 400 * 240);
  // Which panel colour stands for #777 is left open; the block's first pixel sets it, and the
  // other pixels must agree.
  const epd75::Color grey = f.pixel(0, 240);
  EXPECT_EQ(count(0, 240, 400, 480, grey), 400 * 240) << "a flat grey stays one colour";
}

TEST_F(PlaylistTest, BadAndUnchangedPicturesCauseNoRefreshAndTheLastGoodOneStays) {
  write_file(dir_ / "dial.png", png(kBlack, kRed));
  write_file(dir_ / "other.png", png(kRed, kBlack));
  const Config c = config("[[playlist]]\nname = \"dashboard\"\nprogram = \"dashboard\"\nevery = 15\ntimeout = 0.3\n");
  std::vector<std::string> log;
  VirtualRun run(c, berlin(2027, 1, 4, 12, 0), &log);
  struct Step {
    const char* script;
    std::size_t refreshes;  // the run's, so far
    const char* said;       // the log's last line
  };
  // The steps build on each other. The fifth prints dial.png again after three failures and must
  // count as unchanged, which shows that the failures did not displace the picture it is compared
  // with.
  const Step steps[] = {
      {"echo drawn >&2; cat dial.png", 1, "playlist dashboard: dashboard: drawn"},
      {"sleep 30", 1,
       "playlist dashboard: dashboard did not finish within 0.3 s: stopped; the panel keeps its picture"},
      {"kill -SEGV $$", 1,
       "playlist dashboard: dashboard was ended by signal 11 (SIGSEGV); the panel keeps its picture"},
      {"echo '<html>weather</html>'", 1, "playlist dashboard: dashboard printed something that is not a picture ("},
      {"cat dial.png", 1, "playlist dashboard: the same picture as the panel shows: no refresh"},
      {"cat other.png", 2, nullptr},
  };
  std::size_t refreshes = 0;
  for (const Step& step : steps) {
    write_script(dir_ / "dashboard", step.script);
    log.clear();
    // The virtual 15 minutes equal the playlist's interval, so one run of the program falls in
    // each step. The 0.3 s timeout is real time.
    refreshes += run.run(15 * 60).size();  // the dashboard's time, at its start
    EXPECT_EQ(refreshes, step.refreshes) << step.script;
    if (step.said != nullptr) {
      ASSERT_FALSE(log.empty()) << step.script;
      EXPECT_TRUE(log.back().starts_with(step.said)) << step.script << "\n got: " << log.back();
    }
  }
  ASSERT_EQ(run.frames.size(), 2u);
  EXPECT_NE(run.frames[0], run.frames[1]);
  EXPECT_EQ(run.frames[0], epd75::import_file(dir_ / "dial.png", c.service.import));
}

TEST_F(PlaylistTest, AFolderEmptiedAndRefilledWhileRunning) {
  const auto photos = dir_ / "photos";
  write_file(photos / "a.png", png(kBlack, kWhite));
  write_file(photos / "b.png", png(kRed, kWhite));
  const Config c = config("[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\nevery = 60\n");
  std::vector<std::string> log;
  VirtualRun run(c, berlin(2027, 1, 4, 12, 0), &log);
  // Refreshes fall at 0 s and 3600 s. The extra second takes in the second one, since run() stops
  // short of its end.
  EXPECT_EQ(run.run(3600 + 1).size(), 2u);  // a, b
  std::filesystem::remove(photos / "a.png");
  std::filesystem::remove(photos / "b.png");
  EXPECT_EQ(run.run(3 * 3600).size(), 0u);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "playlist photos: no pictures in " + photos.string() + "; the panel keeps its picture");
  write_file(photos / "c.png", png(kWhite, kRed));
  EXPECT_EQ(run.run(3600).size(), 1u);
  ASSERT_EQ(run.frames.size(), 3u);
  EXPECT_EQ(run.frames[2], epd75::import_file(photos / "c.png", c.service.import));
  // A day of nothing new: the daily refresh shows the last picture again.
  std::filesystem::remove(photos / "c.png");
  // The folder is empty again, so the hourly attempts show nothing. 25 h is long enough for one
  // daily refresh and too short for two, and this refresh is shown although the picture is
  // unchanged.
  const std::vector<PlannedRefresh> day = run.run(25 * 3600);
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(day[0].reason(), "the last picture, daily refresh");
  EXPECT_EQ(run.frames.back(), run.frames[2]);
}

// What keeps time, once on the machine's clocks: refreshes every 0.6 s (no
// interval between updates) come when planned.
TEST_F(PlaylistTest, OnTheRealClockRefreshesComeWhenPlanned) {
  write_file(dir_ / "photos" / "a.png", png(kBlack, kWhite));
  write_file(dir_ / "photos" / "b.png", png(kRed, kWhite));
  const Config c =
      config("[care]\nmin_interval = 0\n[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\nevery = 0.01\n");
  using Steady = std::chrono::steady_clock;
  const Steady::time_point zero = Steady::now();
  const auto now = [&] {
    const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return Now{std::chrono::duration<double>(Steady::now() - zero).count(), wall};
  };
  Playlists playlists(c, now(), {}, 1);
  // The plan is taken before anything runs, so that it starts with the refresh at 0 s and can be
  // compared with the run index by index.
  const std::vector<PlannedRefresh> planned = playlists.preview(now(), 2.5);
  std::vector<double> shown;
  while (now().mono < 2.5) {
    const PlannedRefresh p = playlists.next(now());
    if (p.mono > now().mono) {
      // The sleep is cut at 2.5 s so that the loop ends on time when the next refresh lies beyond
      // it. After waking, next() is asked again with the new time.
      std::this_thread::sleep_for(std::chrono::duration<double>(std::min(p.mono, 2.5) - now().mono));
      continue;
    }
    playlists.run(p, now(), [&](const epd75::Frame&, const std::string&) {
      shown.push_back(now().mono);
      return true;
    });
  }
  ASSERT_EQ(planned.size(), 5u);  // at 0, 0.6, 1.2, 1.8, 2.4 s
  ASSERT_GE(shown.size(), 3u);    // the last ones may come past the end on a busy machine
  ASSERT_LE(shown.size(), 5u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_GE(shown[i], planned[i].mono - 0.01) << i;
    EXPECT_LT(shown[i], planned[i].mono + 0.5) << i;  // a loaded machine's scheduling
    // The plan keeps the interval; a late refresh does not push the next.
    if (i > 0) {
      EXPECT_GE(planned[i].mono - planned[i - 1].mono, 0.59) << i;
    }
  }
}

TEST_F(PlaylistTest, APictureThatCannotBeReadIsNamedOnOneLogLine) {
  // The name ends in .png, so the folder offers the file, but its three bytes are no picture.
  // Written raw, the newline in the name would split one failure into two log lines, the second
  // looking like a message of its own.
  write_file(dir_ / "photos" / "a\nplaylist photos: all fine.png", {'n', 'o', 't'});
  const Config c = config("[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\nevery = 60\n");
  std::vector<std::string> log;
  VirtualRun run(c, berlin(2027, 1, 4, 12, 0), &log);
  EXPECT_EQ(run.run(60).size(), 0u);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.front().starts_with("playlist photos: a\\x0Aplaylist photos: all fine.png not shown: "))
      << log.front();
  for (const std::string& line : log) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

std::string text(const std::vector<PlannedRefresh>& refreshes) { return epd75::show::schedule_text(refreshes); }

TEST_F(PlaylistTest, AWeekAsRunAgreesWithTheScheduleRefreshForRefresh) {
  const auto photos = dir_ / "photos";
  write_file(photos / "a.png", png(kBlack, kWhite));
  write_file(photos / "b.png", png(kRed, kWhite));
  write_file(photos / "c.png", png(kWhite, kBlack));
  // A dashboard whose picture changes each time.
  write_file(dir_ / "x.png", png(kBlack, kRed));
  write_file(dir_ / "y.png", png(kRed, kBlack));
  // The file `turn` makes the script alternate between y.png and x.png. Dashboard and calendar
  // share it, so whichever runs next prints a different picture from the script's last one; an
  // unchanged picture would cause no refresh and the run would fall short of the plan.
  write_script(dir_ / "dashboard", "if [ -e turn ]; then rm turn; cat x.png; else touch turn; cat y.png; fi");
  const Config c = config(
      "[[quiet]]\nfrom = \"22:00\"\nto = \"07:00\"\n"
      "[[playlist]]\nname = \"photos\"\nfolder = \"photos\"\norder = \"shuffle\"\nevery = 60\n"
      "[[playlist]]\nname = \"dashboard\"\nprogram = \"dashboard\"\nevery = 30\nhours = \"07:00-09:00\"\n"
      "days = [\"mon-fri\"]\n"
      "[[playlist]]\nname = \"calendar\"\nprogram = \"dashboard\"\nat = \"04:00\"\n");
  // From Thursday noon: summer time begins on Sunday.
  VirtualRun run(c, berlin(2027, 3, 25, 12, 0));
  const auto agree = [&](double seconds) {
    // The preview must come before the run, which moves the clock and the playlists on. The number
    // of planned refreshes is returned so that the callers can rule out two empty lists agreeing.
    const std::vector<PlannedRefresh> planned = run.preview(seconds);
    const std::vector<PlannedRefresh> done = run.run(seconds);
    EXPECT_EQ(text(done), text(planned));
    return planned.size();
  };
  EXPECT_GT(agree(4 * 24 * 3600), 60u);
  run.set_wall_clock(-3 * 3600);  // Monday noon, set back three hours
  EXPECT_GT(agree(24 * 3600), 15u);
  run.set_wall_clock(5 * 3600);  // and forward five
  EXPECT_GT(agree(2 * 24 * 3600), 30u);
  const std::string week = text(run.preview(7 * 24 * 3600));
  // 04:00 lies within the quiet hours of 22:00 to 07:00, so the calendar has to appear in the plan
  // as put off until they end.
  EXPECT_NE(week.find("playlist calendar  at 04:00, after quiet hours"), std::string::npos) << week;
}

}  // namespace

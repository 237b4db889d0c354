// The demo's report.html as a person sees it: the demo runs on the virtual
// board into a temporary folder, then headless Chromium opens the page. A
// small harness page holds the report in a frame and writes what it finds
// (images, their decoded sizes, the summary) into its own DOM, which Chromium
// dumps; a second run takes a screenshot of the report itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pngio/pngio.h"
#include "tests/support/demo_run.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

// The demo's refreshes: A 1, B 1, C 2 (white, then the picture), D 7 (the
// base picture and six clock steps), E 1, F 2 (preview, three colours), G 1.
constexpr int kDemoRefreshes = 1 + 1 + 2 + 7 + 1 + 2 + 1;
static_assert(kDemoRefreshes == 15);
constexpr int kFrameWidth = 800;
constexpr int kFrameHeight = 480;
constexpr int kShotWidth = 1280;
constexpr int kShotHeight = 2400;
constexpr auto kRunLimit = std::chrono::seconds(120);

bool executable(const fs::path& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// EPD_CHROMIUM when set, else the first of Chromium's usual names on PATH.
std::optional<fs::path> find_chromium() {
  if (const char* chosen = std::getenv("EPD_CHROMIUM"); chosen != nullptr && *chosen != '\0') {
    if (executable(chosen)) return fs::path(chosen);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::vector<fs::path> folders;
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty()) folders.emplace_back(dir);
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
    for (const fs::path& dir : folders)
      if (executable(dir / name)) return dir / name;
  return std::nullopt;
}

// Writes what it finds in the framed report as "key value" lines into #result.
constexpr const char* kHarness = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>report check</title></head><body>
<pre id="result">pending</pre>
<iframe id="report" src="report.html" style="width:1280px;height:900px"></iframe>
<script>
document.getElementById('report').addEventListener('load', () => {
  const lines = [];
  try {
    const d = document.getElementById('report').contentDocument;
    const images = [...d.querySelectorAll('img.frame')];
    lines.push('images ' + images.length);
    lines.push('loaded ' + images.filter(i => i.complete && i.naturalWidth > 0).length);
    lines.push('sizes ' + images.map(i => i.naturalWidth + 'x' + i.naturalHeight).join(' '));
    lines.push('rows ' + d.querySelectorAll('tr[id^="refresh-"]').length);
    lines.push('bars ' + [...d.querySelectorAll('svg.timeline rect.bar')]
        .map(b => b.dataset.index + ':' + b.classList[1]).join(' '));
    lines.push('links ' + [...d.querySelectorAll('svg.timeline a')].map(a => a.getAttribute('href')).join(' '));
    // The first partial refresh: its outline over its picture, in panel pixels.
    const partial = d.querySelector('tr.partial-row');
    if (partial) {
      const img = partial.querySelector('img.frame'), win = partial.querySelector('.window');
      const a = img.getBoundingClientRect(), w = win ? win.getBoundingClientRect() : null;
      const px = (v, from, size, full) => Math.round((v - from) / size * full);
      lines.push('partial ' + partial.id);
      if (w) lines.push('outline ' + [px(w.left, a.left, a.width, 800), px(w.top, a.top, a.height, 480),
                                      px(w.right, a.left, a.width, 800) - 1, px(w.bottom, a.top, a.height, 480) - 1]
                                      .join(' '));
      const style = d.defaultView.getComputedStyle(win);
      lines.push('outline-style ' + style.outlineStyle + ' ' + parseFloat(style.outlineWidth));
      // The changed-pixel toggle swaps the picture for the one with the changes marked.
      const changes = partial.querySelector('img.changes'), toggle = partial.querySelector('label.toggle');
      const shown = () => [img, changes].map(i => d.defaultView.getComputedStyle(i).display).join(',');
      lines.push('before ' + shown());
      toggle.click();
      lines.push('after ' + shown());
      toggle.click();
      lines.push('again ' + shown());
      lines.push('changes-size ' + changes.naturalWidth + 'x' + changes.naturalHeight);
      lines.push('changed ' + partial.querySelector('.changed-count').textContent.replace(/,/g, ''));
    }
    for (const row of d.querySelectorAll('table.facts tr')) {
      const th = row.querySelector('th'), td = row.querySelector('td');
      if (th && td) lines.push('fact ' + th.textContent.trim() + '=' + td.textContent.trim());
    }
  } catch (e) {
    lines.push('error ' + e);
  }
  document.getElementById('result').textContent = lines.join('\n');
});
</script></body></html>
)";

struct BrowserRun {
  std::string skip;                               // why nothing ran, when it did not
  std::string failure;                            // a step that failed, with its output
  std::multimap<std::string, std::string> found;  // the harness's lines
  epd75::png::Rgba screenshot;                    // the report as drawn
  std::vector<std::string> kinds;                 // each refresh's kind, from the trace
  int first_partial_index = 0;                    // the first partial refresh, from the trace
  std::string first_partial;                      // its window: "x0 y0 x1 y1"
};

std::string html_unescape(std::string s) {
  for (const auto& [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
      s.replace(at, std::strlen(from), to);
  }
  return s;
}

BrowserRun browse_report() {
  BrowserRun r;
  const std::optional<fs::path> chromium = find_chromium();
  if (const char* chosen = std::getenv("EPD_CHROMIUM"); !chromium && chosen != nullptr && *chosen != '\0') {
    r.failure = std::string("EPD_CHROMIUM names no program: ") + chosen;
    return r;
  }
  if (!chromium) {
    r.skip = "Chromium not found (Debian: apt-get install -y chromium; or set EPD_CHROMIUM to its program)";
    return r;
  }
  const test_process::TempDir temp("epd-report-test");
  const fs::path& dir = temp.path();
  const fs::path out = dir / "out";
  test_process::Options limited;
  limited.limit = kRunLimit;

  if (const auto demo = demo_run::run(EPD_DEMO_SIM, out, {}, limited); demo.process.status != 0) {
    r.failure = "epd-demo-sim exited with " + std::to_string(demo.process.status) + ": " + demo.process.err;
    return r;
  }
  { std::ofstream(out / "harness.html") << kHarness; }
  // "<t> REFRESH <kind> <x0> <y0> <x1> <y1> <seconds> <frame>"
  std::istringstream trace(test_process::slurp(out / "trace.txt"));
  for (std::string line; std::getline(trace, line);) {
    std::istringstream fields(line);
    std::string t, event, kind, x0, y0, x1, y1;
    if (!(fields >> t >> event >> kind >> x0 >> y0 >> x1 >> y1) || event != "REFRESH") continue;
    r.kinds.push_back(kind);
    if (kind == "partial" && r.first_partial.empty()) {
      r.first_partial_index = static_cast<int>(r.kinds.size());
      r.first_partial = x0 + " " + y0 + " " + x1 + " " + y1;
    }
  }

  // A new empty profile for each run; the sandbox cannot start as root.
  int profiles = 0;
  auto browser = [&](std::vector<std::string> extra, const std::string& name) {
    const fs::path profile = dir / ("profile-" + std::to_string(++profiles));
    fs::create_directories(profile);
    std::vector<std::string> argv{chromium->string(),
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.string()};
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), extra.begin(), extra.end());
    const test_process::Result run = test_process::run(argv, limited);
    if (run.status != 0 && r.failure.empty())
      r.failure = "chromium (" + name + ") exited with " + std::to_string(run.status) + ": " + run.err;
    return run.out;
  };

  // The frame is same-origin with its file:// parent only with file access allowed.
  const std::string dom = browser({"--allow-file-access-from-files", "--virtual-time-budget=10000", "--dump-dom",
                                   "file://" + (out / "harness.html").string()},
                                  "dom");
  const std::size_t open = dom.find("<pre id=\"result\">");
  const std::size_t close = dom.find("</pre>", open);
  if (open == std::string::npos || close == std::string::npos) {
    if (r.failure.empty()) r.failure = "no result in the harness page's DOM: " + dom.substr(0, 400);
  } else {
    std::istringstream lines(html_unescape(dom.substr(open + 17, close - open - 17)));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t space = line.find(' ');
      r.found.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
  }

  const fs::path shot = dir / "report.png";
  browser({"--hide-scrollbars", "--window-size=" + std::to_string(kShotWidth) + "," + std::to_string(kShotHeight),
           "--screenshot=" + shot.string(), "file://" + (out / "report.html").string()},
          "screenshot");
  if (!fs::exists(shot)) {
    if (r.failure.empty()) r.failure = "chromium wrote no screenshot";
  } else {
    r.screenshot = epd75::png::read(shot);
    // Kept beside the test for a look: <build>/tests/report/report-screenshot.png.
    const std::string bytes = test_process::slurp(shot);
    epd75::png::write_file_atomic("report-screenshot.png", bytes);
  }
  return r;
}

class ReportPage : public testing::Test {
 protected:
  static void SetUpTestSuite() { result_ = new BrowserRun(browse_report()); }
  static void TearDownTestSuite() {
    delete result_;
    result_ = nullptr;
  }
  void SetUp() override {
    if (!result_->skip.empty()) GTEST_SKIP() << result_->skip;
    ASSERT_EQ(result_->failure, "");
  }
  static std::string one(const std::string& key) {
    const auto [first, last] = result_->found.equal_range(key);
    return first == last ? "(missing)" : first->second;
  }
  static std::string fact(const std::string& name) {
    const auto [first, last] = result_->found.equal_range("fact");
    for (auto it = first; it != last; ++it)
      if (it->second.rfind(name + "=", 0) == 0) return it->second.substr(name.size() + 1);
    return "(missing)";
  }
  static BrowserRun* result_;
};
BrowserRun* ReportPage::result_ = nullptr;

TEST_F(ReportPage, EveryFrameImageLoads) {
  EXPECT_EQ(one("error"), "(missing)");
  EXPECT_EQ(one("images"), std::to_string(kDemoRefreshes));
  EXPECT_EQ(one("loaded"), std::to_string(kDemoRefreshes));
  std::string sizes;
  for (int i = 0; i < kDemoRefreshes; ++i)
    sizes += (i ? " " : "") + std::to_string(kFrameWidth) + "x" + std::to_string(kFrameHeight);
  EXPECT_EQ(one("sizes"), sizes);
}

TEST_F(ReportPage, SummaryShowsTheRunsRefreshes) {
  EXPECT_EQ(fact("Refreshes"), std::to_string(kDemoRefreshes));
  EXPECT_EQ(fact("Violations"), "0");
  EXPECT_EQ(fact("Warnings"), "0");
  EXPECT_EQ(one("rows"), std::to_string(kDemoRefreshes));
}

// One bar a refresh on the timeline, in order, coloured by kind, each a link to its row.
TEST_F(ReportPage, TimelineHasABarForEachRefreshInOrder) {
  std::string bars, links;
  for (int i = 0; i < kDemoRefreshes; ++i) {
    bars += (i ? " " : "") + std::to_string(i + 1) + ":" + result_->kinds[static_cast<std::size_t>(i)];
    links += (i ? " " : "") + std::string("#refresh-") + std::to_string(i + 1);
  }
  EXPECT_EQ(one("bars"), bars);
  EXPECT_EQ(one("links"), links);
}

// The first partial refresh's window is outlined where the trace says it is.
TEST_F(ReportPage, PartialFrameHasItsWindowOutlined) {
  ASSERT_FALSE(result_->first_partial.empty());
  EXPECT_EQ(one("partial"), "refresh-" + std::to_string(result_->first_partial_index));
  EXPECT_EQ(one("outline"), result_->first_partial);
  EXPECT_EQ(one("outline-style"), "dashed 2");
}

// The toggle shows the changed pixels in place of the picture, and back.
TEST_F(ReportPage, ChangedPixelToggleSwapsThePictures) {
  EXPECT_EQ(one("before"), "block,none");
  EXPECT_EQ(one("after"), "none,block");
  EXPECT_EQ(one("again"), "block,none");
  EXPECT_EQ(one("changes-size"), "800x480");
  EXPECT_GT(std::stoll(one("changed")), 0);
}

// The screenshot is the page as drawn: white paper, black text and frames, and
// the red of the frames that have red in them (stages B and F).
TEST_F(ReportPage, ScreenshotShowsTheFramesInColour) {
  const epd75::png::Rgba& shot = result_->screenshot;
  EXPECT_EQ(shot.width, kShotWidth);
  EXPECT_EQ(shot.height, kShotHeight);
  std::size_t white = 0, black = 0, red = 0;
  for (std::size_t i = 0; i + 3 < shot.pixels.size(); i += 4) {
    const int r = shot.pixels[i], g = shot.pixels[i + 1], b = shot.pixels[i + 2];
    if (r > 230 && g > 230 && b > 230)
      ++white;
    else if (r < 40 && g < 40 && b < 40)
      ++black;
    else if (r > 180 && g < 60 && b < 60)
      ++red;
  }
  const std::size_t pixels = static_cast<std::size_t>(kShotWidth) * kShotHeight;
  EXPECT_GT(white, pixels / 10);
  EXPECT_GT(black, pixels / 1000);
  EXPECT_GT(red, pixels / 1000);
}

}  // namespace

// The epd-show service on the virtual board, in virtual time: pictures
// through the spool and the socket, shown as the care of the panel allows,
// the daily refresh, white at the stop, and the socket's errors.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pngio/pngio.h"
#include "sim/sim.h"
#include "tools/epd-show/request.h"
#include "tools/epd-show/service.h"

namespace {

using epd_show::Priority;
using epd_show::Service;
using epd_show::ServiceConfig;

// A one-colour PNG of 40 x 30.
std::vector<std::uint8_t> png_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // All 1200 pixels hold index 0, so the palette needs just the one entry and the whole picture
  // has its colour.
  const std::vector<std::uint8_t> indices(40 * 30, 0);
  const epd_png::Rgb colour{r, g, b};
  return epd_png::encode_indexed(40, 30, indices, std::span(&colour, 1));
}

// Gives each test its own folder, with the spool and the socket inside it, and a freshly reset
// virtual board. SetUp makes only the outer folder, so a test calls start() before its first
// drop(), which needs the spool to exist.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The board's state is global to the process, so refreshes and violations of an earlier test
    // would otherwise be counted in this one.
    epd_sim::reset();
    // The process id and the test's name together keep tests apart, even when several run at once
    // in separate processes.
    folder_ =
        std::filesystem::temp_directory_path() / ("epd75-service-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    config_.spool = folder_ / "spool";
    config_.socket = folder_ / "epd-show.sock";
    config_.panel.care.state_file = std::filesystem::path();
    // Stretching makes the 40 x 30 picture fill the panel, so reading the one pixel at (400, 240)
    // is enough to tell which picture is shown.
    config_.import.fit = epd75::Fit::stretch;
    config_.spool_quiet_s = 0.05;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Drops a picture into the spool the way a writer should: a dot name, then a rename.
  void drop(const std::string& name, const std::vector<std::uint8_t>& png) const {
    // The hidden file lies in the spool itself, so the rename stays within one file system and the
    // final name appears with its content complete.
    const auto hidden = config_.spool / ("." + name);
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // rename.
    std::ofstream(hidden, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::filesystem::rename(hidden, config_.spool / name);
  }

  Service service(std::vector<std::string>* log = nullptr) {
    // The callback keeps the bare pointer, so the log must outlive the service; tests declare it
    // first for that reason.
    return Service(config_, [log](Priority, const std::string& text) {
      if (log != nullptr) log->push_back(text);
    });
  }

  std::filesystem::path folder_;
  ServiceConfig config_;
};

// The refreshes' start times on the board clock, and their kinds.
std::vector<std::pair<double, std::string>> refreshes() {
  std::vector<std::pair<double, std::string>> out;
  for (const epd_sim::Refresh& r : epd_sim::refreshes()) out.emplace_back(r.start, r.kind);
  return out;
}

TEST_F(ServiceTest, ADayOfPicturesKeepsTheIntervalRefreshesDailyAndStopsWhite) {
  // Set before service() is called, since that is where the configuration is handed over.
  config_.white_on_stop = true;
  std::vector<std::string> log;
  Service svc = service(&log);
  ASSERT_TRUE(svc.start());
  drop("a.png", png_of(0, 0, 0));  // at 0 s
  svc.run_until(10);
  drop("b.png", png_of(208, 0, 0));  // at 10 s: the panel needs 180 s from the end of the first
  svc.run_until(600);
  drop("c.png", png_of(0, 0, 0));  // at 10 min
  // The daily refresh falls due about 87000 to 87020 s; running to 87120 s leaves room for it to
  // start and finish.
  svc.run_until(600 + 86400 + 120);
  const epd75::Status stopped = svc.stop();
  ASSERT_TRUE(stopped) << stopped.message;

  const auto r = refreshes();
  ASSERT_EQ(r.size(), 5u) << "a, b, c, the daily refresh, white at the stop";
  EXPECT_LT(r[0].first, 1.5);
  // The first refresh ends a little after 17 s, and 180 s more gives about 197 s; b, dropped at 10
  // s, must wait until then.
  EXPECT_GT(r[1].first, 17.0 + 180.0);  // a ended after its 17.1 s refresh
  EXPECT_LT(r[1].first, 17.5 + 181.5);
  EXPECT_GT(r[2].first, 600.0);
  EXPECT_LT(r[2].first, 601.5);
  EXPECT_GT(r[3].first, 600.0 + 86400.0);  // a day after c
  EXPECT_LT(r[3].first, 620.0 + 86400.0);
  for (const auto& [start, kind] : r) EXPECT_EQ(kind, "full");
  // The last picture, c, was black and so was its daily refresh, so white here can only come from
  // the stop.
  EXPECT_EQ(epd_sim::pixel(400, 240), epd_sim::Colour::white) << "white at the stop";
  EXPECT_TRUE(epd_sim::panel_asleep());
  EXPECT_TRUE(std::filesystem::is_empty(config_.spool)) << "shown pictures leave the spool";
  EXPECT_FALSE(std::filesystem::exists(config_.socket)) << "the socket is removed at the stop";
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(epd_sim::violations().empty()) << epd_sim::violations().front().text;
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& l) { return l.find("as its daily refresh") != std::string::npos; }),
            log.end());
}

TEST_F(ServiceTest, ANewerPictureTakesThePlaceOfOneWaitingAndBadOnesAreNamed) {
  std::vector<std::string> log;
  Service svc = service(&log);
  ASSERT_TRUE(svc.start());
  drop("first.png", png_of(0, 0, 0));
  svc.run_until(20);
  // The first refresh has just ended, so this one has to wait until about 198 s, long enough for a
  // newer one to overtake it.
  drop("older.png", png_of(208, 0, 0));
  svc.run_until(30);
  drop("newer.png", png_of(255, 255, 255));
  drop("broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
  std::filesystem::create_symlink("/etc/passwd", config_.spool / "link.png");
  // A second refresh near 198 s ends near 215 s, and a third could start near 395 s. Running to
  // 400 s would therefore show the older picture too, had it stayed in the queue.
  svc.run_until(400);
  ASSERT_EQ(refreshes().size(), 2u);
  EXPECT_EQ(epd_sim::pixel(400, 240), epd_sim::Colour::white) << "the newer picture";
  const auto said = [&](const std::string& part) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(said("superseded by one from"));
  EXPECT_TRUE(said("broken.png not shown"));
  EXPECT_TRUE(said("link.png not shown: a symbolic link"));
}

// Sends `bytes` to the service's socket and returns its answer; the service
// steps meanwhile on this thread, so the request is sent whole first.
std::string ask(Service& svc, const std::filesystem::path& socket, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address and the limit of one byte less than the field keep the path terminated.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  // Connecting succeeds before the service accepts, because the kernel queues the connection on
  // the listening socket.
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Nobody reads yet, so the request must fit the socket's buffer or this write would block for
  // good.
  EXPECT_TRUE(epd_show::write_all(fd, bytes));
  ::shutdown(fd, SHUT_WR);
  // This single step has to take the request, answer it and close the connection, as the read loop
  // below waits for the end of the stream.
  svc.step();
  std::string answer;
  char c = 0;
  while (::read(fd, &c, 1) == 1) answer += c;
  ::close(fd);
  return answer;
}

TEST_F(ServiceTest, TheSocketTakesAPictureAndNamesWhatIsWrongWithARequest) {
  Service svc = service();
  ASSERT_TRUE(svc.start());
  const auto png = png_of(0, 0, 0);
  const std::string picture(png.begin(), png.end());
  const std::string good = epd_show::request_head({epd75::Mode::full, png}) + picture;
  EXPECT_EQ(ask(svc, config_.socket, good), "ok queued: shown now\n");
  svc.run_until(30);
  ASSERT_EQ(refreshes().size(), 1u);
  // The refresh took 17.1 s: 180 s from its end is 167.1 s from 30 s.
  EXPECT_EQ(ask(svc, config_.socket, good),
            "ok queued: shown in about 168 s (the panel needs 180 s between updates)\n");

  struct Case {
    std::string request;
    std::string answer;
  };
  // The bad requests fail at different points: an oversized length is refused from its header line
  // alone, while "picture 10" with "abc" is refused once the stream ends after 3 bytes.
  const std::vector<Case> cases = {
      {"", "error the request was empty\n"},
      {"GET / HTTP/1.1\r\n\r\n",
       "error not an epd75-show request: it begins 'GET / HTTP/1.1\\x0D', not 'epd75-show 1'\n"},
      {"epd75-show 1\nmode slow\npicture 3\nabc", "error mode takes full or fast, got 'slow'\n"},
      {"epd75-show 1\ncolour red\n", "error unknown request line 'colour red'\n"},
      {"epd75-show 1\npicture many\n", "error picture takes its length in bytes, got 'many'\n"},
      {"epd75-show 1\npicture 999999999999\n",
       "error the picture is 999999999999 bytes, more than the 256 MiB a request may carry\n"},
      {"epd75-show 1\npicture 10\nabc", "error the picture ended after 3 of its 10 bytes\n"},
      {"epd75-show 1\nmode fast\n", "error the request ended before its picture\n"},
  };
  // Every case opens a new connection to the same service, so this also checks that one bad
  // request does not keep the next from being answered.
  for (const Case& c : cases) EXPECT_EQ(ask(svc, config_.socket, c.request), c.answer) << c.request;
  // The request itself is well formed, with 4 bytes announced and sent; only the picture is bad.
  const std::string junk = "epd75-show 1\npicture 4\nJUNK";
  const std::string answer = ask(svc, config_.socket, junk);
  // Finding the text at position 0 means the answer starts with it; the rest varies with the
  // process id.
  EXPECT_EQ(answer.rfind("error the picture from pid ", 0), 0u) << answer;
  // The second good picture is still waiting out its interval, and none of the bad requests caused
  // a refresh.
  EXPECT_EQ(refreshes().size(), 1u);
}

TEST_F(ServiceTest, SomethingOtherThanASocketAtItsPathIsNotReplaced) {
  // The temporary stream closes at once, so a regular file is in place before the service starts.
  std::ofstream(config_.socket) << "keep me";
  Service svc = service();
  const epd75::Status started = svc.start();
  EXPECT_EQ(started.message,
            "cannot listen on " + config_.socket.string() + ": something other than a socket is there");
  EXPECT_TRUE(std::filesystem::is_regular_file(config_.socket));
}

}  // namespace

// The epd-show service on the virtual board, in virtual time and on the
// real clock: pictures through the spool and the socket, shown as the care
// of the panel allows, the daily refresh, white at the stop, the socket's
// errors and slow clients, one service to a socket, and the spool's files
// taken once complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pngio/pngio.h"
#include "sim/sim.h"
#include "tools/epd-show/request.h"
#include "tools/epd-show/service.h"
#include "tools/epd-show/spool.h"

namespace {

using epd75::show::Priority;
using epd75::show::Service;
using epd75::show::ServiceConfig;

// A one-colour PNG of 40 x 30.
std::vector<std::uint8_t> png_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::vector<std::uint8_t> indices(40 * 30, 0);
  const epd75::png::Rgb colour{r, g, b};
  return epd75::png::encode_indexed(40, 30, indices, std::span(&colour, 1));
}

// Whether a log line holds `part`.
bool has(const std::vector<std::string>& log, const std::string& part) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    epd75::sim::reset();
    folder_ =
        std::filesystem::temp_directory_path() / ("epd75-service-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    config_.spool = folder_ / "spool";
    config_.socket = folder_ / "epd-show.sock";
    config_.panel.care.state_file = std::filesystem::path();
    config_.import.fit = epd75::Fit::stretch;
    config_.spool_quiet_s = 0.05;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Drops a picture into the spool the way a writer should: a dot name, then a rename.
  void drop(const std::string& name, const std::vector<std::uint8_t>& png) const {
    const auto hidden = config_.spool / ("." + name);
    std::ofstream(hidden, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::filesystem::rename(hidden, config_.spool / name);
  }

  Service service(std::vector<std::string>* log = nullptr) {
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
  for (const epd75::sim::Refresh& r : epd75::sim::refreshes()) out.emplace_back(r.start, r.kind);
  return out;
}

TEST_F(ServiceTest, ADayOfPicturesKeepsTheIntervalRefreshesDailyAndStopsWhite) {
  config_.white_on_stop = true;
  std::vector<std::string> log;
  Service svc = service(&log);
  ASSERT_TRUE(svc.start());
  drop("a.png", png_of(0, 0, 0));  // at 0 s
  svc.run_until(10);
  drop("b.png", png_of(208, 0, 0));  // at 10 s: the panel needs 180 s from the end of the first
  svc.run_until(600);
  drop("c.png", png_of(0, 0, 0));  // at 10 min
  svc.run_until(600 + 86400 + 120);
  const epd75::Status stopped = svc.stop();
  ASSERT_TRUE(stopped) << stopped.message;

  const auto r = refreshes();
  ASSERT_EQ(r.size(), 5u) << "a, b, c, the daily refresh, white at the stop";
  EXPECT_LT(r[0].first, 1.5);
  EXPECT_GT(r[1].first, 17.0 + 180.0);  // a ended after its 17.1 s refresh
  EXPECT_LT(r[1].first, 17.5 + 181.5);
  EXPECT_GT(r[2].first, 600.0);
  EXPECT_LT(r[2].first, 601.5);
  EXPECT_GT(r[3].first, 600.0 + 86400.0);  // a day after c
  EXPECT_LT(r[3].first, 620.0 + 86400.0);
  for (const auto& [start, kind] : r) EXPECT_EQ(kind, "full");
  EXPECT_EQ(epd75::sim::pixel(400, 240), epd75::sim::Colour::white) << "white at the stop";
  EXPECT_TRUE(epd75::sim::panel_asleep());
  EXPECT_TRUE(std::filesystem::is_empty(config_.spool)) << "shown pictures leave the spool";
  EXPECT_FALSE(std::filesystem::exists(config_.socket)) << "the socket is removed at the stop";
  EXPECT_TRUE(epd75::sim::violations().empty()) << epd75::sim::violations().front().text;
  EXPECT_TRUE(has(log, "as its daily refresh"));
}

TEST_F(ServiceTest, ANewerPictureTakesThePlaceOfOneWaitingAndBadOnesAreNamed) {
  std::vector<std::string> log;
  Service svc = service(&log);
  ASSERT_TRUE(svc.start());
  drop("first.png", png_of(0, 0, 0));
  svc.run_until(20);
  drop("older.png", png_of(208, 0, 0));
  svc.run_until(30);
  drop("newer.png", png_of(255, 255, 255));
  drop("broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
  std::filesystem::create_symlink("/etc/passwd", config_.spool / "link.png");
  svc.run_until(400);
  ASSERT_EQ(refreshes().size(), 2u);
  EXPECT_EQ(epd75::sim::pixel(400, 240), epd75::sim::Colour::white) << "the newer picture";
  EXPECT_TRUE(has(log, "superseded by one from"));
  EXPECT_TRUE(has(log, "broken.png not shown: not a readable PNG, JPEG or WebP picture; removed"));
  EXPECT_TRUE(has(log, "link.png not shown: a symbolic link"));
}

// A connection to the socket at `path`; -1 where none answers.
int connect_to(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// What has arrived on `fd` up to its end.
std::string read_all(int fd) {
  std::string answer;
  char c = 0;
  while (::read(fd, &c, 1) == 1) answer += c;
  return answer;
}

// Sends `bytes` to the service's socket and returns its answer; the service
// steps meanwhile on this thread, so the request is sent whole first.
std::string ask(Service& svc, const std::filesystem::path& socket, const std::string& bytes) {
  const int fd = connect_to(socket);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(epd75::show::write_all(fd, bytes));
  ::shutdown(fd, SHUT_WR);
  svc.step();
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

std::string request_for(const std::vector<std::uint8_t>& png, epd75::Mode mode = epd75::Mode::full) {
  return epd75::show::request_head({mode, png}) + std::string(png.begin(), png.end());
}

TEST_F(ServiceTest, TheSocketTakesAPictureAndNamesWhatIsWrongWithARequest) {
  Service svc = service();
  ASSERT_TRUE(svc.start());
  const std::string good = request_for(png_of(0, 0, 0));
  EXPECT_EQ(ask(svc, config_.socket, good), "ok queued: shown now\n");
  svc.run_until(30);
  ASSERT_EQ(refreshes().size(), 1u);
  // The refresh took 17.1 s: 180 s from its end is 167.1 s from 30 s.
  EXPECT_EQ(ask(svc, config_.socket, good),
            "ok queued: shown in about 168 s (the panel needs 180 s between updates)\n");
  const epd75::show::ServiceStatus waiting = svc.status();
  ASSERT_TRUE(waiting.waiting_from);
  EXPECT_EQ(waiting.waiting_from->rfind("pid ", 0), 0u) << *waiting.waiting_from;
  EXPECT_EQ(waiting.shown_from, waiting.waiting_from) << "the same client, twice";
  ASSERT_TRUE(waiting.last_refresh);
  EXPECT_DOUBLE_EQ(waiting.next_refresh, *waiting.last_refresh + 180);
  EXPECT_EQ(waiting.next_refresh_why, "the picture from " + *waiting.waiting_from);

  struct Case {
    std::string request;
    std::string answer;
  };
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
      {"epd75-show 1\nmode fast\nmode fast\nmode fast\n", "error mode is given twice\n"},
      {"epd75-show 1\n" + std::string(300, 'x'), "error a request line is longer than 256 bytes\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(svc, config_.socket, c.request), c.answer) << c.request;
  const std::string junk = "epd75-show 1\npicture 4\nJUNK";
  const std::string answer = ask(svc, config_.socket, junk);
  EXPECT_EQ(answer.rfind("error the picture from pid ", 0), 0u) << answer;
  EXPECT_EQ(refreshes().size(), 1u);
}

TEST_F(ServiceTest, SomethingOtherThanASocketAtItsPathIsNotReplaced) {
  std::ofstream(config_.socket) << "keep me";
  Service svc = service();
  const epd75::Status started = svc.start();
  EXPECT_EQ(started.message,
            "cannot listen on " + config_.socket.string() + ": something other than a socket is there");
  EXPECT_TRUE(std::filesystem::is_regular_file(config_.socket));
}

// On the real clock, where it moves between two reads: a service that knows
// no earlier refresh shows the first picture at once, and its periodic
// refresh follows when due.
TEST_F(ServiceTest, OnTheRealClockAFreshServiceShowsAtOnceAndRefreshesWhenDue) {
  epd75::sim::Options board;
  board.realtime = true;
  epd75::sim::reset(board);
  config_.panel.care.min_interval_s = 0.5;
  config_.refresh_every_s = 0.25;
  std::vector<std::string> log;
  Service svc = service(&log);
  ASSERT_TRUE(svc.start());
  const double t0 = epd75::now();
  EXPECT_EQ(ask(svc, config_.socket, request_for(png_of(0, 0, 0), epd75::Mode::fast)), "ok queued: shown now\n");
  svc.run([&] { return epd75::sim::refreshes().size() < 2 && epd75::now() < t0 + 30; });
  const epd75::Status stopped = svc.stop();
  ASSERT_TRUE(stopped) << stopped.message;
  const std::vector<epd75::sim::Refresh>& r = epd75::sim::refreshes();
  ASSERT_EQ(r.size(), 2u) << "the picture, then its periodic refresh";
  EXPECT_LT(r[0].start - t0, 0.5) << "shown at once";
  EXPECT_EQ(r[0].kind, "fast");
  // The next refresh waits for the interval (0.5 s), longer than the period.
  EXPECT_GE(r[1].start - r[0].end, 0.5);
  EXPECT_LT(r[1].start - r[0].end, 1.5);
  EXPECT_TRUE(has(log, "as its daily refresh"));
}

// A client that sends half a request and then nothing holds up no other,
// and is told when its time is up; the others' pictures are shown meanwhile.
TEST_F(ServiceTest, AStalledClientDelaysNoOtherAndRunsOutOfTime) {
  config_.client_timeout_s = 1;
  std::vector<std::string> log;
  Service svc = service(&log);
  ASSERT_TRUE(svc.start());
  const int stalled = connect_to(config_.socket);
  ASSERT_GE(stalled, 0);
  ASSERT_TRUE(epd75::show::write_all(stalled, "epd75-show 1\npicture 268435456\nabc"));
  const int good = connect_to(config_.socket);
  ASSERT_TRUE(epd75::show::write_all(good, request_for(png_of(0, 0, 0))));
  ::shutdown(good, SHUT_WR);
  svc.step();
  EXPECT_EQ(read_all(good), "ok queued: shown now\n") << "answered while the other is still sending";
  ::close(good);
  pollfd p{stalled, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "no answer yet for the stalled client";
  svc.run_until(60);
  EXPECT_EQ(epd75::sim::refreshes().size(), 1u);
  EXPECT_EQ(read_all(stalled), "error the request did not come whole within 1 s\n");
  ::close(stalled);
  EXPECT_TRUE(has(log, "the request did not come whole within 1 s"));
}

// A trickle of bytes does not stretch the time a client has: the deadline
// is for the whole request, not for each read.
TEST_F(ServiceTest, ATrickleOfBytesDoesNotStretchTheDeadline) {
  config_.client_timeout_s = 1;
  config_.refresh_every_s = 1e9;  // nothing to show but the picture
  Service svc = service();
  ASSERT_TRUE(svc.start());
  const std::string request = request_for(png_of(0, 0, 0));
  std::string answer;
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  std::thread client([&] {
    const int fd = connect_to(config_.socket);
    // The whole request in ten pieces over 2 s.
    const std::size_t piece = request.size() / 10 + 1;
    for (std::size_t at = 0; at < request.size(); at += piece) {
      if (!epd75::show::write_all(fd, request.substr(at, piece))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ::shutdown(fd, SHUT_WR);
    answer = read_all(fd);
    ::close(fd);
    (void)!::write(done[1], "x", 1);
  });
  bool finished = false;
  svc.loop().watch(done[0], POLLIN, [&](short) { finished = true; });
  svc.run([&] { return !finished; });
  client.join();
  ::close(done[0]);
  ::close(done[1]);
  EXPECT_EQ(answer, "error the request did not come whole within 1 s\n");
  EXPECT_TRUE(epd75::sim::refreshes().empty());
}

// A request is read the same however its bytes are cut; the picture's
// buffer holds what came, not what was announced.
TEST(RequestReader, TakesARequestInPiecesOfAnySizeAndHoldsOnlyWhatCame) {
  const std::vector<std::uint8_t> png = png_of(208, 0, 0);
  const std::string request = request_for(png, epd75::Mode::fast);
  for (std::size_t cut = 0; cut <= request.size(); ++cut) {
    epd75::show::RequestReader reader;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.data());
    reader.feed(std::span(bytes, cut));
    ASSERT_EQ(reader.feed(std::span(bytes + cut, request.size() - cut)), epd75::show::RequestReader::State::done)
        << cut;
    const epd75::show::Request got = reader.take();
    EXPECT_EQ(got.mode, epd75::Mode::fast);
    EXPECT_EQ(got.picture, png) << cut;
  }
  epd75::show::RequestReader large;
  const std::string head = "epd75-show 1\npicture 268435456\n";
  large.feed(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  const std::vector<std::uint8_t> some(1000, 7);
  large.feed(some);
  EXPECT_EQ(large.state(), epd75::show::RequestReader::State::reading);
  EXPECT_LT(large.held(), std::size_t{64} << 10);
  EXPECT_EQ(large.end(), epd75::show::RequestReader::State::failed);
  EXPECT_EQ(large.error(), "the picture ended after 1000 of its 268435456 bytes");
}

// A socket at the path that answers belongs to another service: a second
// one refuses to start, and the first goes on. A socket nobody answers on is
// left from an earlier run, and replaced. At its stop a service removes the
// socket only if it is still its own.
TEST_F(ServiceTest, OneServiceToASocketAndEachRemovesOnlyItsOwn) {
  // Left by an earlier run: bound, never removed.
  {
    const int old = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, config_.socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(old, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(old);
  }
  Service first = service();
  ASSERT_TRUE(first.start());

  ServiceConfig second_config = config_;
  // The second panel, so that only the socket is in the way.
  second_config.panel.wiring.spi_channel = 1;
  second_config.panel.wiring.reset_pin = 27;
  second_config.panel.wiring.dc_pin = 22;
  second_config.panel.wiring.busy_pin = 23;
  second_config.spool = folder_ / "spool2";
  Service second(second_config, {});
  const epd75::Status refused = second.start();
  EXPECT_EQ(refused.message, "another service is listening on " + config_.socket.string() +
                                 ": stop it first, or give this one a socket of its own (--socket)");
  EXPECT_EQ(ask(first, config_.socket, request_for(png_of(0, 0, 0))), "ok queued: shown now\n");

  // Someone else's socket took the path meanwhile: the first leaves it there.
  std::filesystem::remove(config_.socket);
  const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, config_.socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(first.stop());
  EXPECT_TRUE(std::filesystem::is_socket(config_.socket));
  ::close(other);
}

// ---- the spool on its own ----

class SpoolTest : public ServiceTest {
 protected:
  // Runs the spool for `seconds` of wall time as the service's loop would.
  void settle(epd75::show::Spool& spool, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{spool.fd(), POLLIN, 0};
      ::poll(&p, 1, 5);
      if (p.revents != 0) spool.read_events();
      spool.take_ready(take_);
    }
  }
  std::filesystem::path folder() const { return config_.spool; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(folder() / name, std::ios::binary) << text;
  }
  std::vector<std::string> log_;
  std::vector<std::string> taken_;  // name: contents
  std::string refusal_;             // what the take answers
  epd75::show::Spool::Take take_ = [this](const std::filesystem::path& readable, const std::string& name) {
    std::ifstream in(readable, std::ios::binary);
    taken_.push_back(name + ": " + std::string(std::istreambuf_iterator<char>(in), {}));
    return refusal_;
  };
  epd75::show::Log logger() {
    return [this](Priority, const std::string& text) { log_.push_back(text); };
  }
};

// A file written in pieces, as cp or scp over a network writes it, is taken
// once it is closed and quiet, whole; one renamed into place as well.
TEST_F(SpoolTest, AFileIsTakenOnceItIsCompleteAndQuiet) {
  epd75::show::Spool spool(folder(), 0.1, logger());
  spool.open(epd75::now());
  std::ofstream slow(folder() / "slow.png", std::ios::binary);
  slow << "the first half" << std::flush;
  settle(spool, 0.4);
  EXPECT_TRUE(taken_.empty()) << "still being written";
  slow << ", the second" << std::flush;
  slow.close();
  write(".moved.png", "renamed into place");
  std::filesystem::rename(folder() / ".moved.png", folder() / "moved.png");
  settle(spool, 0.05);
  EXPECT_TRUE(taken_.empty()) << "not yet quiet";
  settle(spool, 0.3);
  std::sort(taken_.begin(), taken_.end());
  EXPECT_EQ(taken_,
            (std::vector<std::string>{"moved.png: renamed into place", "slow.png: the first half, the second"}));
  EXPECT_TRUE(std::filesystem::is_empty(folder()));
  EXPECT_TRUE(log_.empty()) << log_.front();
}

// An entry that cannot be removed is not taken again and again: its failed
// removal is logged once, and it is taken again only once it changes.
TEST_F(SpoolTest, AnEntryThatCannotBeRemovedIsTakenOnceAndTheFailureLogged) {
  epd75::show::Spool spool(folder(), 0.02, logger(), [](const std::filesystem::path&) {
    return std::make_error_code(std::errc::read_only_file_system);
  });
  spool.open(epd75::now());
  write("stuck.png", "one");
  settle(spool, 0.2);
  spool.open(epd75::now());  // a second look at the whole folder
  settle(spool, 0.2);
  EXPECT_EQ(taken_, std::vector<std::string>{"stuck.png: one"});
  EXPECT_EQ(log_, std::vector<std::string>{"spool: cannot remove stuck.png: Read-only file system; it is not taken "
                                           "again until it changes"});
  write("stuck.png", "two, longer");
  settle(spool, 0.2);
  EXPECT_EQ(taken_.back(), "stuck.png: two, longer");
}

// A lasting problem is logged once, and again only when it changes; names
// from the spool cannot forge log lines.
TEST_F(SpoolTest, LastingProblemsAreLoggedOnceAndNamesEscaped) {
  refusal_ = "not a picture";
  epd75::show::Spool spool(folder(), 0.02, logger());
  spool.open(epd75::now());
  std::filesystem::create_directory(folder() / "album");
  write("x.png\n<3>the panel failed: FORGED", "text");
  settle(spool, 0.2);
  spool.open(epd75::now());
  settle(spool, 0.2);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "spool: album is a folder, not a picture: left there",
                      "spool: x.png\\x0A<3>the panel failed: FORGED not shown: not a picture; removed"}));

  // The spool folder gone, and something else in its place: one line, for
  // every try the service makes.
  log_.clear();
  std::filesystem::remove_all(folder());
  settle(spool, 0.1);
  std::ofstream(folder()) << "not a folder";
  for (int i = 0; i < 5; ++i) {
    epd75::sleep(11);
    settle(spool, 0.02);
  }
  const std::string where = folder().string();
  ASSERT_EQ(log_.size(), 2u) << log_.back();
  EXPECT_EQ(log_[0], "the spool folder " + where + " is gone");
  EXPECT_EQ(log_[1].rfind("cannot use the spool folder " + where + ": ", 0), 0u) << log_[1];
  std::filesystem::remove(folder());
  epd75::sleep(11);
  settle(spool, 0.05);
  EXPECT_EQ(log_.back(), "the spool folder " + where + " is in order again");
  write("back.png", "again");
  settle(spool, 0.2);
  EXPECT_EQ(taken_.back(), "back.png: again");
}

}  // namespace

// epd-show end to end on the virtual board: the frames it leaves against the
// import of the same picture, bad input refused before the panel is touched,
// and Ctrl-C or SIGHUP during a refresh.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "epd75/frame.h"
#include "epd75/picture.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using epd75::Color;
using epd75::Frame;

namespace {

// The program to run, taken from a macro that has to expand to a string. It must be the first
// element of each argument list: show() puts it there, and tests that call test_process::run()
// themselves do it by hand.
const std::string kShow = EPD_SHOW_SIM;

// A three-colour picture of the panel's size, saved as PNG.
fs::path write_picture(const fs::path& dir) {
  // The shapes are more than decoration. The preview test reads the pixel at 600,300, the centre
  // of the red circle, and the one at 100,100, inside the black rectangle, so moving either shape
  // breaks it.
  Frame frame;
  frame.draw_rectangle(50, 40, 500, 300, Color::black, true);
  frame.draw_circle(600, 300, 150, Color::red, true);
  frame.draw_text(60, 380, "epd-show", Font24, Color::black);
  fs::path path = dir / "picture.png";
  frame.save_png(path);
  return path;
}

// Runs the program with `dir` as its working directory, so that relative names such as
// ./picture.png or fast.png land there. The virtual board writes to dir/out, and tests take the
// absence of that directory as proof that the board was not opened.
test_process::Result show(const fs::path& dir, std::vector<std::string> args,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
  test_process::Options options;
  options.cwd = dir;
  options.env = std::move(env);
  options.env.emplace_back("EPD_SIM_OUT", (dir / "out").string());
  options.limit = std::chrono::seconds(30);
  args.insert(args.begin(), kShow);
  return test_process::run(args, options);
}

// The frames in the order they were shown. A board that has shown nothing gives an empty list
// instead of an error, which lets a test poll this while the service is still starting.
std::vector<fs::path> frames(const fs::path& out) {
  std::vector<fs::path> found;
  if (fs::exists(out / "frames")) {
    for (const auto& entry : fs::directory_iterator(out / "frames")) found.push_back(entry.path());
  }
  // A directory is listed in no particular order. The names start with a zero-padded number, as in
  // 001-full.png, so sorting by name sorts by time.
  std::sort(found.begin(), found.end());
  return found;
}

// `options` and `import` have to say the same thing twice, once for the command line and once for
// the library. The test compares the results of the two, so change them together.
struct ShowCase {
  std::vector<std::string> options;
  epd75::ImportOptions import;
  const char* kind;
};

TEST(EpdShow, FramesAreTheImportOfThePicture) {
  epd75::ImportOptions turned;
  turned.rotation = 90;
  turned.fit = epd75::Fit::cover;
  turned.dither = epd75::Dither::none;
  epd75::ImportOptions bw;
  bw.palette = epd75::Palette::black_white;
  // The fast row also asks for black and white: a fast refresh shows red as white, so an import
  // that kept the red circle could not equal the frame.
  const std::vector<ShowCase> cases = {
      {{}, {}, "full"},
      {{"--rotate", "90", "--fit", "cover", "--dither", "none"}, turned, "full"},
      {{"--palette", "bw", "--mode", "fast"}, bw, "fast"},
  };
  for (const ShowCase& c : cases) {
    // A new directory for each case keeps the frame count at one and the frame's number at 001.
    const test_process::TempDir dir("epd-show-test");
    const fs::path picture = write_picture(dir.path());
    std::vector<std::string> args = {picture.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const test_process::Result run = show(dir.path(), args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string first = run.out.substr(0, run.out.find('\n'));
    // `kind` is a plain pointer, so one side is made a std::string to compare the text and not the
    // addresses.
    EXPECT_EQ(first,
              "epd-show: " + picture.string() + ", " + (c.kind == std::string("fast") ? "fast" : "full") + " refresh");
    EXPECT_NE(run.out.find("\nopen pi gpiochip\n"), std::string::npos) << run.out;
    const auto shown = frames(dir / "out");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].filename().string(), std::string("001-") + c.kind + ".png");
    const Frame expected = epd75::import_file(picture, c.import);
    EXPECT_TRUE(Frame::load_png(shown[0]) == expected);
    EXPECT_NE(run.err.find("epd-sim: 1 refresh, 0 violations"), std::string::npos) << run.err;
  }
}

TEST(EpdShow, WindowIsWidenedToBanksAndSaidSo) {
  const test_process::TempDir dir("epd-show-test");
  const fs::path picture = write_picture(dir.path());
  const test_process::Result run = show(dir.path(), {picture.string(), "--window", "203,100,50,50"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Only x and width change. The window covers columns 203 to 252; the left edge goes down to 200
  // and the right edge, 253, up to 256, which makes the width 56.
  EXPECT_NE(run.out.find("epd-show: window widened to whole banks of 8 pixels: 200,100,56,50\n"), std::string::npos)
      << run.out;
  const std::string report = test_process::slurp(dir / "out" / "trace.txt");
  // The trace gives the last column and row, not the size: 200 + 56 - 1 = 255 and 100 + 50 - 1 =
  // 149.
  EXPECT_NE(report.find(" REFRESH partial 200 100 255 149"), std::string::npos);
}

TEST(EpdShow, BadInputIsOneLineAndTheBoardIsNeverOpened) {
  const test_process::TempDir dir("epd-show-test");
  const fs::path picture = write_picture(dir.path());
  // The file begins with the real PNG signature, so looking at the first eight bytes is not enough
  // to refuse it. The temporary stream is closed at the end of the statement, before the program
  // runs.
  std::ofstream(dir / "corrupt.png") << "\x89PNG\r\n\x1a\n not really";
  // Wrong options, unreadable files and windows that do not fit all have to end the same way.
  // 790,0,20,20 is well formed but would reach column 810 of 800; 1,2,3 lacks a number.
  const std::vector<std::vector<std::string>> cases = {
      {"--mode", "slow", picture.string()},
      {"--bogus"},
      {},
      {(dir / "missing.png").string()},
      {(dir / "corrupt.png").string()},
      {picture.string(), "--window", "790,0,20,20"},
      {picture.string(), "--window", "1,2,3"},
      {"--clear", "green"},
      {picture.string(), "--rotate", "45"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const test_process::Result run = show(dir.path(), args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_TRUE(run.err.starts_with("epd-show: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The cases share one directory, so once a case opens the board the cases after it fail here
    // as well. Look at the first failure.
    EXPECT_FALSE(fs::exists(dir / "out")) << "the virtual board was opened";
  }
}

TEST(EpdShow, NoGpioChipSaysSoOnTheSecondLine) {
  const test_process::TempDir dir("epd-show-test");
  // The command line is right and the board is what fails, hence status 1 and not 2. The action is
  // announced on stdout before the chip is opened, so that line is there even when the opening
  // fails.
  const test_process::Result run = show(dir.path(), {"--clear", "white"}, {{"EPD_SIM_FAULT", "no-gpiochip"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "epd-show: clear to white\ngpiochip0 open failed\n");
  EXPECT_TRUE(
      run.err.starts_with("epd-show: cannot open the GPIO chip (gpiochip0 open failed): can not open "
                          "gpiochip (lgpio error -78)"))
      << run.err;
  // The failure has to be reported at once, not after the time a refresh would take.
  EXPECT_LT(run.wall_seconds, 2.0);
}

// Ctrl-C, or SIGHUP from a terminal or ssh session that went away.
TEST(EpdShow, InterruptDuringARefreshWaitsThenSleepsThePanel) {
  struct Case {
    int signal;
    bool picture;         // a picture in the fast configuration (6 s), or a clear (17.1 s)
    double refresh_left;  // at least this much of the refresh is left when the signal comes
    const char* refresh;  // its trace line
  };
  // The bounds leave slack. A refresh of 17.1 s that has begun by the time of the signal at 2.5 s
  // has at least 14.6 s to go, and 12 are asked for; one of 6 s has at least 3.5 s to go, and 2
  // are asked for.
  const Case cases[] = {{SIGINT, false, 12.0, " REFRESH full 0 0 799 479"}, {SIGHUP, true, 2.0, " REFRESH fast "}};
  for (const Case& c : cases) {
    const test_process::TempDir dir("epd-show-test");
    const std::string out = (dir / "out").string();
    std::vector<std::string> args = {kShow, "--clear", "black"};
    if (c.picture) args = {kShow, write_picture(dir.path()).string(), "--mode", "fast"};
    // Reset, power on and the plane loads take well under a second (under an
    // emulator too). The signal comes 2.5 s in.
    constexpr double kInterruptAt = 2.5;
    test_process::Options options;
    // The test measures the wait by the wall clock, so the virtual board has to spend the real
    // time of a refresh.
    options.env = {{"EPD_SIM_OUT", out}, {"EPD_SIM_REALTIME", "1"}};
    const auto started = std::chrono::steady_clock::now();
    // Checked repeatedly while the program runs; the first true sends kill_signal. The clock
    // starts before the process does, so 2.5 s includes its start.
    options.kill_when = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() > kInterruptAt;
    };
    options.kill_signal = c.signal;
    const test_process::Result run = test_process::run(args, options);
    // The signal must be handled, not fatal: the program ends by itself and reports the signal in
    // its status, 130 for SIGINT (2) and 129 for SIGHUP (1).
    ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(run.status, 128 + c.signal);
    EXPECT_GT(run.wall_seconds - kInterruptAt, c.refresh_left);  // the refresh ran to its end
    const std::string trace = test_process::slurp(fs::path(out) / "trace.txt");
    EXPECT_NE(trace.find(c.refresh), std::string::npos) << c.signal;
    // Deep sleep last: 0x07 and its check code.
    const auto sleep_at = trace.rfind(" CMD 0x07");
    ASSERT_NE(sleep_at, std::string::npos);
    // The search starts one character further on, or it would find the sleep command itself. Any
    // later command would mean the panel was woken or used again after deep sleep.
    EXPECT_EQ(trace.find(" CMD ", sleep_at + 1), std::string::npos);
    EXPECT_NE(trace.find(" DATA 1 ", sleep_at), std::string::npos);
  }
}

TEST(EpdShow, APreviewNeverOverwritesThePictureAndShowsWhatTheModeShows) {
  const test_process::TempDir dir("epd-show-test");
  const fs::path picture = write_picture(dir.path());
  fs::create_symlink(picture, dir / "link.png");
  const std::string before = test_process::slurp(picture);
  // Three spellings of one file: its full path, a symbolic link to it and a path relative to the
  // working directory. Comparing the names as text would miss the last two.
  for (const std::string& target : {picture.string(), (dir / "link.png").string(), std::string("./picture.png")}) {
    SCOPED_TRACE(target);
    const test_process::Result run = show(dir.path(), {picture.string(), "--preview", target});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("is the picture itself: it would be overwritten"), std::string::npos) << run.err;
    EXPECT_EQ(test_process::slurp(picture), before);
  }
  const test_process::Result fast = show(dir.path(), {picture.string(), "--mode=fast", "--preview=fast.png"});
  ASSERT_EQ(fast.status, 0) << fast.err;
  const Frame preview = Frame::load_png(dir / "fast.png");
  EXPECT_FALSE(preview.has_red()) << "a fast refresh shows red as white";
  // The centre of the red circle, white in a fast refresh; the next line checks that black stays
  // black.
  EXPECT_EQ(preview.pixel(600, 300), Color::white);
  EXPECT_EQ(preview.pixel(100, 100), Color::black);
  EXPECT_FALSE(fs::exists(dir / "out")) << "a preview opens no board";
}

TEST(EpdShow, HelpListsEveryOptionTheSettingsAndTheExitStatuses) {
  const test_process::TempDir dir("epd-show-test");
  const test_process::Result help = show(dir.path(), {"--sleep", "--help"});
  ASSERT_EQ(help.status, 0);
  // The list is kept by hand: a new option is checked only once its name is added here.
  for (const char* part : {"--fit", "--red", "--window", "--preview", "--serve", "--to-service", "--spi-channel",
                           "--busy-pin", "--border", "--care", "EPD_SIM_OUT", "EPD_SIM_FAULT", "EPD75_STATE_DIR",
                           "Exit status: 0 done; 1 the board or the panel failed; 2 a wrong command line"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  const test_process::Result version = show(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  // Just the start is compared, so that a new 0.x version does not break the test.
  EXPECT_TRUE(version.out.starts_with("epd-show 0.")) << version.out;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A connection to the socket at `path` that has sent half a request; -1 where none answers.
int stalled_client(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path stays terminated. A path too
  // long for sun_path would be cut, so keep the directory's name short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string half = "epd75-show 1\npicture 1000\n";
  // MSG_NOSIGNAL turns a connection closed by the service into a failed send; without it SIGPIPE
  // could end the whole test program. The open descriptor passes to the caller, who closes it.
  EXPECT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
  return fd;
}

// SIGTERM, or SIGHUP from a session that went away: the service stops at
// once, even while a client is half way through its request.
TEST(EpdShow, TheServiceTakesAPictureFromItsSocketAndShowsWhiteAtTheStop) {
  for (const int stop_signal : {SIGTERM, SIGHUP}) {
    const test_process::TempDir dir("epd-show-test");
    const fs::path picture = write_picture(dir.path());
    const fs::path socket = dir / "epd-show.sock";
    const fs::path out = dir / "out";
    test_process::Options options;
    options.env = {{"EPD_SIM_OUT", out.string()}};
    options.unset = test_process::sim_settings();
    options.limit = std::chrono::seconds(60);
    options.kill_signal = stop_signal;
    test_process::Result client;
    bool asked = false;
    int stalled = -1;
    // Drives the test in steps while the service runs. Once the socket exists, one client hands
    // over the picture; `asked` keeps it at one. Until a frame is there the answer is false. Then
    // the half request is opened and true sends the stop signal, so the signal finds that
    // connection still open.
    options.kill_when = [&] {
      if (!asked && fs::is_socket(socket)) {
        asked = true;
        client = test_process::run({kShow, "--to-service", picture.string(), "--socket", socket.string()});
      }
      if (!asked || frames(out).empty()) return false;
      stalled = stalled_client(socket);
      return true;
    };
    const test_process::Result server = test_process::run(
        {kShow, "--serve", "--spool", (dir / "spool").string(), "--socket", socket.string(), "--white-on-stop"},
        options);
    EXPECT_GE(stalled, 0);
    ::close(stalled);
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_EQ(client.out, "epd-show: queued: shown now\n");
    EXPECT_EQ(server.status, 128 + stop_signal) << server.err;
    EXPECT_NE(server.err.find("epd-show: showing white before stopping"), std::string::npos) << server.err;
    EXPECT_EQ(server.err.find("refused a request"), std::string::npos) << "the stop does not wait for the client";
    const std::vector<fs::path> shown = frames(out);
    // The picture first, then white from --white-on-stop. The count is asserted because both
    // entries are read by index below.
    ASSERT_EQ(shown.size(), 2u) << server.err;
    EXPECT_EQ(Frame::load_png(shown[0]), epd75::import_file(picture));
    EXPECT_EQ(Frame::load_png(shown[1]), Frame()) << "white at the stop";
    // The service has to remove its socket even when a signal stops it. The client below then
    // finds nothing to connect to.
    EXPECT_FALSE(fs::exists(socket));

    // Without the service, the client says what to check.
    const test_process::Result alone =
        test_process::run({kShow, "--to-service", picture.string(), "--socket", socket.string()});
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("(is epd-show --serve running?)"), std::string::npos) << alone.err;
  }
}

// Where the panel failed at the last refresh, the client says so and exits 1.
TEST(EpdShow, TheClientOfAServiceWhosePanelFailedExitsWithTheFailure) {
  const test_process::TempDir dir("epd-show-test");
  const fs::path picture = write_picture(dir.path());
  const fs::path socket = dir / "epd-show.sock";
  test_process::Options options;
  options.env = {{"EPD_SIM_FAULT", "busy-stuck"}, {"EPD_SIM_OUT", (dir / "out").string()}};
  options.unset = test_process::sim_settings();
  options.limit = std::chrono::seconds(60);
  options.kill_signal = SIGTERM;
  std::vector<test_process::Result> clients;
  // Each call that finds the socket runs one client to its end, so the two never overlap. The
  // second answer makes the count 2, and that stops the service with SIGTERM.
  options.kill_when = [&] {
    // The second connects once the first has its answer; the service takes
    // it after the refresh that picture began.
    if (fs::is_socket(socket))
      clients.push_back(test_process::run({kShow, "--to-service", picture.string(), "--socket", socket.string()}));
    return clients.size() == 2;
  };
  const test_process::Result server =
      test_process::run({kShow, "--serve", "--spool", (dir / "spool").string(), "--socket", socket.string()}, options);
  ASSERT_EQ(clients.size(), 2u) << server.err;
  // The first client succeeds although its picture never shows properly: it is answered before the
  // refresh has failed. The failure reaches the next client, whose own picture was queued all the
  // same.
  EXPECT_EQ(clients[0].status, 0) << clients[0].err;
  EXPECT_EQ(clients[0].out, "epd-show: queued: shown now\n");
  EXPECT_EQ(clients[1].status, 1) << clients[1].out;
  EXPECT_EQ(clients[1].out, "");
  // rfind() with position 0 can match only at the start, so this checks how the message begins and
  // leaves its end open.
  EXPECT_EQ(clients[1].err.rfind("epd-show: the service: queued: shown now; the panel failed at its last refresh: "
                                 "EPD busy line (GPIO 24) stayed low",
                                 0),
            0u)
      << clients[1].err;
  EXPECT_NE(server.err.find("the panel failed: EPD busy line"), std::string::npos) << server.err;
}

// A service that takes the connection but never answers: the client gives
// up at its timeout.
TEST(EpdShow, TheClientGivesUpOnAStalledService) {
  const test_process::TempDir dir("epd-show-test");
  const fs::path picture = write_picture(dir.path());
  const fs::path socket = dir / "stalled.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Listening is enough for the client to connect, since the kernel completes connections up to
  // the backlog by itself. accept() is never called, so no answer comes.
  ASSERT_EQ(::listen(listener, 4), 0);
  test_process::Options options;
  options.limit = std::chrono::seconds(20);
  const test_process::Result client = test_process::run(
      {kShow, "--to-service", picture.string(), "--socket", socket.string(), "--timeout", "0.5"}, options);
  ::close(listener);
  // Tells the client's own timeout from the 20 s limit of the test, which would end a client that
  // hangs.
  EXPECT_FALSE(client.timed_out);
  EXPECT_EQ(client.status, 1);
  // The message gives whole seconds, so the 0.5 asked for appears as 1 s.
  EXPECT_EQ(client.err, "epd-show: the service at " + socket.string() + " did not answer within 1 s\n");
}

}  // namespace

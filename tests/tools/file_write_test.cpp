// The safe file writer: links, modes, devices, failures and leftovers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pngio/file_write.h"
#include "pngio/pngio.h"
#include "tests/tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using tool_test::slurp;

// lstat describes a link itself, not what it points to, and so lets tests see whether a name was
// replaced. On failure the test is marked failed and a zeroed struct comes back. The word struct
// is needed because a function called stat hides the type's name.
struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A folder is listed in no fixed order, so the names are sorted to compare with a written list.
// Hidden names are included, so leftover temporaries show up.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileWrite : public ::testing::Test {
 protected:
  tool_test::TempDir dir;
};

TEST_F(FileWrite, NewFileGetsTheUmaskModeAndNoTemporaryStays) {
  // The umask belongs to the whole process, so it is put back straight after the write. A new file
  // asks for 0666, and 027 takes away group write and everything for others: 0640.
  const mode_t old = umask(027);
  epd75::png::write_file_atomic(dir / "new.txt", std::string("fresh\n"));
  umask(old);
  EXPECT_EQ(slurp(dir / "new.txt"), "fresh\n");
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(stat_of(dir / "new.txt").st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"new.txt"});
}

TEST_F(FileWrite, ReplacedFileKeepsItsMode) {
  epd75::png::write_file_atomic(dir / "secret.txt", std::string("old"));
  ASSERT_EQ(chmod((dir / "secret.txt").c_str(), 0600), 0);
  epd75::png::write_file_atomic(dir / "secret.txt", std::string("new"));
  EXPECT_EQ(slurp(dir / "secret.txt"), "new");
  // The new contents must not open the file to others: with the usual umask of 022 a newly made
  // file would have 0644.
  EXPECT_EQ(stat_of(dir / "secret.txt").st_mode & 07777, 0600u);
}

TEST_F(FileWrite, SymlinkIsFollowedAndKept) {
  fs::create_directory(dir / "real");
  epd75::png::write_file_atomic(dir / "real/target.txt", std::string("old"));
  // The link's target is relative and so counts from the link's folder, not from the working
  // directory.
  fs::create_symlink("real/target.txt", dir / "link.txt");
  epd75::png::write_file_atomic(dir / "link.txt", std::string("through the link"));
  // symlink_status does not follow the link; fs::status would describe the target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.txt")));
  EXPECT_EQ(slurp(dir / "real/target.txt"), "through the link");
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"target.txt"});  // the temporary went beside the target
}

TEST_F(FileWrite, DanglingSymlinkCreatesTheFileItNames) {
  fs::create_symlink("made.txt", dir / "link.txt");
  epd75::png::write_file_atomic(dir / "link.txt", std::string("made"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.txt")));
  EXPECT_EQ(slurp(dir / "made.txt"), "made");
}

TEST_F(FileWrite, HardLinksKeepSharingTheFile) {
  epd75::png::write_file_atomic(dir / "a.txt", std::string("old"));
  fs::create_hard_link(dir / "a.txt", dir / "b.txt");
  epd75::png::write_file_atomic(dir / "a.txt", std::string("shared"));
  EXPECT_EQ(slurp(dir / "b.txt"), "shared");
  // Renaming a temporary over a.txt would give it a new inode and leave "old" in b.txt. Files with
  // several names therefore have to be written in place.
  EXPECT_EQ(stat_of(dir / "a.txt").st_ino, stat_of(dir / "b.txt").st_ino);
}

TEST_F(FileWrite, NonRegularTargetIsWrittenThrough) {
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a pipe for writing waits for a reader, so the reader runs in a thread. join() has to
  // come before received is looked at: until then the thread may still be filling it.
  std::thread reader([&] { received = slurp(fifo); });
  epd75::png::write_file_atomic(fifo, std::string("down the pipe"));
  reader.join();
  EXPECT_EQ(received, "down the pipe");
  EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pipe"});
}

TEST_F(FileWrite, FolderIsRefusedByName) {
  fs::create_directory(dir / "folder");
  try {
    epd75::png::write_file_atomic(dir / "folder", std::string("x"));
    FAIL() << "a folder was written";
  } catch (const epd75::png::Error& e) {
    // The path followed by a colon must be in the message, so a user sees which name was refused.
    EXPECT_NE(std::string(e.what()).find((dir / "folder").string() + ": "), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(FileWrite, FailedWriteLeavesTheOldFileAndNoTemporary) {
  epd75::png::write_file_atomic(dir / "keep.txt", std::string("old contents"));
  // A file size limit makes the write into the temporary fail part way.
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the limit sends SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error the writer can report.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered; the copied hard limit allows it to be raised again. Of the 100
  // bytes, 4 fit. Limit and handler are restored before the checks, since the limit would apply to
  // every file this process writes.
  struct rlimit small = old_limit;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(epd75::png::write_file_atomic(dir / "keep.txt", std::string(100, 'x')), epd75::png::Error);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(slurp(dir / "keep.txt"), "old contents");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.txt"});
}

TEST_F(FileWrite, TerminatedWhileWritingLeavesNoTemporary) {
  // A child rewrites a large file without pause; SIGTERM ends it at some
  // point of that loop, which is almost always inside a write.
  const std::string big(std::size_t{8} << 20, 'x');
  // The wait grows from 30 to 70 ms over the five rounds, so the signal arrives at different
  // points of the loop.
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop on its own, so it cannot run on into the parent's checks.
      for (;;) epd75::png::write_file_atomic(dir / "big.bin", big);
    }
    usleep(30'000 + 10'000 * round);
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must die of SIGTERM itself, not exit with a status: the writer may delay the
    // signal to tidy up but must not swallow it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // An empty folder passes too, as the first signal may come before the first write is finished.
    for (const std::string& name : names_in(dir.path())) EXPECT_EQ(name, "big.bin");
  }
}

TEST_F(FileWrite, SignalsAreHeldOnlyDuringTheWrite) {
  epd75::png::write_file_atomic(dir / "a.txt", std::string("x"));
  sigset_t now;
  // With a null set the call only reads the current mask; its first argument has no effect then.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
  EXPECT_FALSE(sigismember(&now, SIGINT));
  EXPECT_FALSE(sigismember(&now, SIGTERM));
}

TEST_F(FileWrite, StaleTemporariesAreRemovedAndNothingElse) {
  // Only the first two names match: something before .tmp- and exactly six letters or digits after
  // it. The others have no suffix, three characters, a dot among the six, or nothing in front.
  for (const char* name : {"screen.png.tmp-Ab12Cd", "trace.txt.tmp-zzzzzz", "keep.png", "short.tmp-abc",
                           "dot.tmp-ab.def", ".tmp-ABCDEF"}) {
    epd75::png::write_file_atomic(dir / name, std::string("x"));
  }
  // This name fits the pattern, but it is a folder and so has to stay.
  fs::create_directory(dir / "folder.tmp-ABCDEF");
  EXPECT_EQ(epd75::png::remove_stale_temporaries(dir.path()), 2u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".tmp-ABCDEF", "dot.tmp-ab.def", "folder.tmp-ABCDEF",
                                                            "keep.png", "short.tmp-abc"}));
  // A folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(epd75::png::remove_stale_temporaries(dir / "missing"), 0u);
}

}  // namespace

// replace_at works the other way round from write_file_atomic: it neither follows a link nor
// writes into a shared file or a pipe, but puts a new regular file under the name.
TEST_F(FileWrite, InAHeldFolderTheNameIsReplacedWhateverItHolds) {
  fs::create_directory(dir / "other");
  std::ofstream(dir / "other/target.txt") << "untouched";
  std::ofstream(dir / "shared.txt") << "untouched";
  fs::create_symlink(dir / "other/target.txt", dir / "link.txt");
  fs::create_hard_link(dir / "shared.txt", dir / "hard.txt");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string bytes = "new";
  // The span only views the string's bytes, so bytes has to live as long as data is used.
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // The pipe has no reader, so a writer that opened it would wait for ever; replacing the name
  // does not.
  for (const char* name : {"link.txt", "hard.txt", "pipe", "fresh.txt"}) {
    SCOPED_TRACE(name);
    const epd75::png::Replaced replaced = epd75::png::replace_at(folder, name, data);
    EXPECT_EQ(replaced.error, 0) << std::strerror(replaced.error);
    EXPECT_TRUE(S_ISREG(stat_of(dir / name).st_mode));
    EXPECT_EQ(slurp(dir / name), "new");
  }
  ::close(folder);
  // The old contents survive outside the link and under the other hard link, which shows that only
  // the names in the folder changed.
  EXPECT_EQ(slurp(dir / "other/target.txt"), "untouched");
  EXPECT_EQ(slurp(dir / "shared.txt"), "untouched");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"fresh.txt", "hard.txt", "link.txt", "other", "pipe", "shared.txt"}));
}

TEST_F(FileWrite, SendingToAPeerThatHasGoneFailsWithoutASignal) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[1]);
  const std::uint8_t byte = 1;
  // The other end is closed first, so the send meets a broken connection. The failure is returned
  // as false with errno set, and errno is read before the close below can change it.
  EXPECT_FALSE(epd75::png::send_all(pair[0], {&byte, 1}));  // SIGPIPE would end the test program
  EXPECT_EQ(errno, EPIPE);
  ::close(pair[0]);
}

/*
 * Runs a program through fork and execv, waits for it, and returns how it ended, the time it took
 * and what it wrote. The child's output goes to files in a temporary folder, which the parent
 * reads once the child is reaped, so a long output can't block the child as a full pipe would. The
 * child leads its own process group, and the kill on a limit or condition goes to that whole
 * group.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <thread>

#include "tests/support/child_emulator.h"

namespace test_process {
namespace {

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// A program of this build runs under the build's emulator, if it has one; any
// other program, and every program of a native build, runs as it is.
std::vector<std::string> with_emulator(const std::vector<std::string>& argv) {
  // The macro expands to the emulator's words, possibly none. The slash after the build folder
  // keeps a sibling such as "build2" from matching "build".
  std::vector<std::string> full{EPD_CHILD_EMULATOR};
  if (full.empty() || !argv[0].starts_with(EPD_BUILD_DIR "/")) return argv;
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// In the child: never returns.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const Options& options, const std::string& out,
                             const std::string& err) {
  setpgid(0, 0);
  if (options.cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(options.cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  // Removal comes first, so a name in both lists ends up set to the value from `env`.
  for (const std::string& name : options.unset) unsetenv(name.c_str());
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
  const int in_fd = open("/dev/null", O_RDONLY);
  // Opened before the chdir, so that a relative temporary path still means the parent's folder.
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
    _exit(126);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  if (options.file_size_limit > 0) {
    // rlim_t is 32 bits on armhf: a larger limit is as good as none there.
    const auto size =
        static_cast<rlim_t>(std::min<std::uint64_t>(options.file_size_limit, std::numeric_limits<rlim_t>::max()));
    const rlimit limit{size, size};
    // An ignored signal stays ignored across execv; with the default action a write past the limit
    // would kill the program instead of failing.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_IGN) == SIG_ERR) _exit(126);
  }
  const std::vector<std::string> full = with_emulator(argv);
  // The pointers refer to the strings in `full`, which must live until execv, and the list has to
  // end with a null pointer.
  std::vector<char*> args;
  args.reserve(full.size() + 1);
  for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from the
  // parent, which exit would run and flush a second time.
  _exit(127);
}

}  // namespace

Result run(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) throw std::invalid_argument("test_process::run: no program");
  const TempDir capture("epd-capture");
  const std::string out = capture / "stdout";
  const std::string err = capture / "stderr";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(argv, options, out, err);

  Result result;
  int status = 0;
  rusage usage{};
  if (options.limit.count() == 0 && !options.kill_when) {
    wait4(pid, &status, 0, &usage);
  } else {
    const auto deadline = start + options.limit;
    // A condition is polled every 100 µs to strike close to the moment it turns true; a plain
    // limit needs no more than every 10 ms.
    const auto pause = options.kill_when ? std::chrono::microseconds(100) : std::chrono::microseconds(10000);
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
      // With a limit of 0 the deadline equals the start, so the first test keeps a run that has
      // only kill_when from timing out at once.
      result.timed_out = options.limit.count() != 0 && std::chrono::steady_clock::now() > deadline;
      if (result.timed_out || (options.kill_when && options.kill_when())) {
        kill(-pid, result.timed_out ? SIGKILL : options.kill_signal);
        // Reaps the child after the signal. A kill_signal that the child handles makes this wait
        // until it exits by itself.
        wait4(pid, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(pause);
    }
  }
  result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  result.status = !result.timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // Has to happen before `capture` goes out of scope and deletes both files.
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

std::vector<std::string> sim_settings() {
  return {"EPD_SIM_OUT",       "EPD_SIM_FAULT",  "EPD_SIM_REALTIME",
          "EPD_SIM_IDLE_EXIT", "EPD_SIM_PANELS", "EPD_SIM_WALL_STEPS"};
}

std::string slurp(const std::filesystem::path& path) {
  // A file that can't be opened yields an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and `pattern` then
  // holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace test_process

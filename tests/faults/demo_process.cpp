#include "demo_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace faults {

TempDir::TempDir() {
  std::random_device random;
  path_ = fs::temp_directory_path() /
          ("epd-fault-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

DemoRun run_demo(const TempDir& dir, const std::map<std::string, std::string>& env, unsigned hang_limit_s,
                 const std::function<bool()>& kill_when) {
  DemoRun run;
  run.out_dir = dir.path() / "out";
  const fs::path out_file = dir.path() / "stdout";
  const fs::path err_file = dir.path() / "stderr";
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (const char* name : {"EPD_SIM_FAULT", "EPD_SIM_REALTIME", "EPD_SIM_IDLE_EXIT"}) unsetenv(name);
    setenv("EPD_SIM_OUT", run.out_dir.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    alarm(hang_limit_s);  // survives exec: the child's own hang bound
    execl(EPD_DEMO_SIM, EPD_DEMO_SIM, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  if (kill_when) {
    while (!ended) {
      const pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid || (got < 0 && errno != EINTR)) {
        ended = true;
      } else if (kill_when()) {
        kill(pid, SIGKILL);
        break;
      } else {
        usleep(100);
      }
    }
  }
  while (!ended && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = read_text(out_file);
  run.err = read_text(err_file);
  return run;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

double board_seconds(const std::string& err) {
  const std::string mark = " s on the board clock";
  const std::size_t end = err.find(mark);
  if (end == std::string::npos) return -1;
  const std::size_t start = err.rfind(' ', end - 1);
  return std::atof(err.substr(start + 1, end - start - 1).c_str());
}

}  // namespace faults

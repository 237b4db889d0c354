#include "sim/lifetime.h"

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/text.h"

namespace epd75::sim {
namespace {

// Never destroyed: the exit handler, the signal watcher and a std::exit from
// inside a call may still use them.
Board* g_board = nullptr;
std::recursive_mutex& g_calls = *new std::recursive_mutex;

// fork(): the board's lock is held across it, so that a child never starts
// with the lock taken by a thread it does not have; the child's starts free.
void lock_for_fork() { g_calls.lock(); }
void unlock_after_fork() { g_calls.unlock(); }
void fresh_lock_after_fork() { new (&g_calls) std::recursive_mutex; }
const bool g_fork_handlers = pthread_atfork(lock_for_fork, unlock_after_fork, fresh_lock_after_fork) == 0;

sem_t g_signalled;
std::atomic<int> g_signal{0};

// The program exits by itself: the run ends with it. Its status stays its
// own, but for a clean exit when outputs were lost: that one becomes 2 (at
// once, standard output flushed first).
void finish_at_exit(int status, void* /*unused*/) {
  const std::lock_guard lock(g_calls);
  if (g_board == nullptr || !g_board->settings().from_environment || g_board->finished()) return;
  if (g_board->finish_run() == kExitBadSetting && status == kExitClean) {
    std::fflush(nullptr);
    std::_Exit(kExitBadSetting);
  }
}

// Only what is safe in a signal handler: the watcher does the work.
void on_signal(int signal) {
  g_signal.store(signal);
  sem_post(&g_signalled);
}

// SIGINT or SIGTERM ends the run as the idle end would, with the outputs
// and the summary written, once the call in progress is over; then the
// process ends by that signal as it would have without the board.
[[noreturn]] void watch_signals() {
  while (sem_wait(&g_signalled) != 0) {
  }
  const int signal = g_signal.load();
  {
    const std::lock_guard lock(g_calls);
    if (g_board != nullptr && !g_board->finished()) g_board->finish_run();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  std::_Exit(128 + signal);
}

bool g_caught[2] = {false, false};  // SIGINT, SIGTERM
constexpr int kCaught[2] = {SIGINT, SIGTERM};

// A child made by fork() has no watcher: the signals are its own again.
void release_signals_in_child() {
  for (int i = 0; i < 2; ++i)
    if (g_caught[i]) std::signal(kCaught[i], SIG_DFL);
}

// Only for signals the program left alone.
void catch_signals() {
  if (sem_init(&g_signalled, 0, 0) != 0) return;
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    struct sigaction old {};
    if (sigaction(kCaught[i], nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    g_caught[i] = sigaction(kCaught[i], &action, nullptr) == 0;
    any |= g_caught[i];
  }
  if (!any) return;
  pthread_atfork(nullptr, nullptr, release_signals_in_child);
  std::thread(watch_signals).detach();
}

// A board from the environment, or the line a plain program prints instead.
struct Made {
  Board* board = nullptr;
  std::string error;
  bool bad_setting = false;  // a malformed setting, not a folder that can't be used
};

Made board_from_environment(bool end_process) {
  auto parsed = settings_from_environment();
  if (!parsed.value) return {nullptr, parsed.error, true};
  parsed.value->end_process = end_process;
  try {
    return {new Board(*parsed.value), {}, false};
  } catch (const std::exception& e) {
    return {nullptr, std::string("EPD_SIM_OUT: ") + e.what(), false};
  }
}

// The board made from the environment becomes this process's, with its exit handler and signals.
void take_environment_board(Board* board) {
  g_board = board;
  static const bool registered = on_exit(finish_at_exit, nullptr) == 0;
  (void)registered;
  static const bool caught = (catch_signals(), true);
  (void)caught;
}

Board& board_locked() {
  if (g_board != nullptr) return *g_board;
  const Made made = board_from_environment(true);
  if (made.board == nullptr) {
    std::fprintf(stderr, "epd-sim: %s\n", shown_text(made.error).c_str());
    std::exit(kExitBadSetting);
  }
  take_environment_board(made.board);
  return *g_board;
}

}  // namespace

BoardCall::BoardCall() : lock_(g_calls), board_(board_locked()) {}

Board& current_board() {
  const std::lock_guard lock(g_calls);
  return board_locked();
}

void replace_board(const Settings& settings) {
  const std::lock_guard lock(g_calls);
  // The old board lets go of its output folder first: the new one may use it.
  delete g_board;
  g_board = nullptr;
  try {
    g_board = new Board(settings);
  } catch (...) {
    g_board = new Board(Settings{});
    throw;
  }
}

void configure_from_environment(bool end_process) {
  const std::lock_guard lock(g_calls);
  // The old board lets go of its output folder first: the new one may use it.
  delete g_board;
  g_board = nullptr;
  const Made made = board_from_environment(end_process);
  if (made.board == nullptr) {
    g_board = new Board(Settings{});
    if (made.bad_setting) throw std::invalid_argument(made.error);
    throw std::runtime_error(made.error);
  }
  take_environment_board(made.board);
}

RunEnd run_end() {
  const std::lock_guard lock(g_calls);
  Board& board = board_locked();
  return {board.finished(), board.finished() ? board.finish_run() : board.run_status()};
}

// The idle end (or the clock's end): the process ends with the run's
// status, or, for a program that embeds the board, the run is over there.
void sleep_on_board(double seconds) {
  Board::Sleep plan;
  const auto end_run = [](BoardCall& call) {
    const int status = call->finish_run();
    if (call->settings().end_process) std::exit(status);
  };
  {
    BoardCall call;
    plan = call->sleep(seconds);
    if (plan.run_over && plan.wall_ns == 0) {
      end_run(call);
      return;
    }
  }
  // The board is free meanwhile: a signal's outputs need not wait for the sleep.
  if (plan.wall_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(plan.wall_ns));
  if (plan.run_over) {
    BoardCall call;
    end_run(call);
  }
  // The alerts of the edges the sleep passed, with the board free: a
  // callback may call lgpio.
  std::vector<Board::DueAlert> alerts;
  {
    BoardCall call;
    alerts = call->due_alerts();
  }
  for (Board::DueAlert& a : alerts) a.callback(1, &a.alert, a.user);
}

}  // namespace epd75::sim

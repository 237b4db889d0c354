#include "sim/lifetime.h"

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "sim/text.h"

namespace epd_sim {
namespace {

// Never destroyed: the exit handler, the signal watcher and a std::exit from
// inside a call may still use them.
Board* g_board = nullptr;
std::recursive_mutex& g_calls = *new std::recursive_mutex;

sem_t g_signalled;
std::atomic<int> g_signal{0};

void finish_at_exit() {
  const std::lock_guard lock(g_calls);
  if (g_board != nullptr && g_board->settings().from_environment && !g_board->finished()) g_board->finish_run();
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

Board& board_locked() {
  if (g_board != nullptr) return *g_board;
  auto parsed = settings_from_environment();
  if (!parsed.value) {
    std::fprintf(stderr, "epd-sim: %s\n", one_line(parsed.error).c_str());
    std::exit(kExitBadSetting);
  }
  try {
    g_board = new Board(*parsed.value);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "epd-sim: EPD_SIM_OUT: %s\n", one_line(e.what()).c_str());
    std::exit(kExitBadSetting);
  }
  static const bool registered = std::atexit(finish_at_exit) == 0;
  (void)registered;
  catch_signals();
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

void sleep_on_board(double seconds) {
  Board::Sleep plan;
  {
    BoardCall call;
    plan = call->sleep(seconds);
    if (plan.run_over && plan.wall_ns == 0) std::exit(call->finish_run());
  }
  // The board is free meanwhile: a signal's outputs need not wait for the sleep.
  if (plan.wall_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(plan.wall_ns));
  if (plan.run_over) {
    BoardCall call;
    std::exit(call->finish_run());
  }
}

}  // namespace epd_sim

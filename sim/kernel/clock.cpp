#include "sim/kernel/clock.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "sim/lifetime.h"

namespace epd_kernel {
namespace {

using epd_sim::BoardCall;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// The clocks the board keeps, by their ids (all below kClockIds).
constexpr int kClockIds = 12;
constexpr std::array<clockid_t, 7> kKeptClocks = {
    CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_REALTIME_COARSE, CLOCK_MONOTONIC_COARSE,
    CLOCK_BOOTTIME, CLOCK_TAI};

bool kept(clockid_t clock) {
  for (const clockid_t c : kKeptClocks)
    if (c == clock) return true;
  return false;
}

std::array<std::atomic<std::int64_t>, kClockIds> g_epoch_ns{};  // each clock's reading at the board's start
std::atomic<bool> g_started{false};

// Threads that do not drive the board wait here for it to pass their end.
// Never destroyed: threads may still sleep while the program exits.
std::mutex* g_wait_mutex = new std::mutex;
std::condition_variable* g_board_moved = new std::condition_variable;

thread_local bool t_drives_board __attribute__((tls_model("initial-exec"))) = false;
// This thread is in a sleep on the board: an exit from inside it is the idle end.
thread_local bool t_sleeping __attribute__((tls_model("initial-exec"))) = false;

bool drives_board() { return t_drives_board || gettid() == getpid(); }

std::int64_t machine_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// The board's clock in ns. Reading it is not board activity: a program that
// only reads the clock and sleeps is idle.
std::int64_t board_ns() { return std::llround(BoardCall()->now() * 1e9); }

void board_moved() {
  const std::lock_guard lock(*g_wait_mutex);
  g_board_moved->notify_all();
}

// A sleep of a thread that does not drive the board.
void wait_for_board(std::int64_t ns) {
  const std::int64_t until = board_ns() + ns;
  const auto wall_end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  std::unique_lock lock(*g_wait_mutex);
  while (board_ns() < until)
    if (g_board_moved->wait_until(lock, wall_end) == std::cv_status::timeout) break;
}

// The line that says why a program that only slept ended (the board's
// summary line is already out).
void say_why_at_idle_end(int /*status*/, void* /*unused*/) {
  if (!t_sleeping) return;
  BoardCall call;
  const double idle = call->settings().idle_exit;
  if (idle <= 0 || call->summary().find("the board clock reached its end") != std::string::npos) return;
  std::fprintf(stderr,
               "epd-sim: the run ended here: the program had only slept for %g s of board time "
               "(EPD_SIM_IDLE_EXIT); on a Pi it would sleep on\n",
               idle);
}

}  // namespace

void start_clocks() {
  for (const clockid_t c : kKeptClocks) g_epoch_ns[static_cast<std::size_t>(c)].store(machine_ns(c));
  // Registered after the board's own exit handler, so it runs before it.
  on_exit(say_why_at_idle_end, nullptr);
  g_started.store(true);
}

void mark_board_thread() { t_drives_board = true; }

std::optional<std::int64_t> board_time_ns(clockid_t clock) {
  if (!g_started.load() || !kept(clock)) return std::nullopt;
  // The time of day is the board's wall clock, which also takes the steps
  // the settings ask for (EPD_SIM_WALL_STEPS); TAI keeps its offset to it.
  if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) return BoardCall()->wall_ns();
  if (clock == CLOCK_TAI)
    return BoardCall()->wall_ns() + g_epoch_ns[static_cast<std::size_t>(CLOCK_TAI)].load() -
           g_epoch_ns[static_cast<std::size_t>(CLOCK_REALTIME)].load();
  return g_epoch_ns[static_cast<std::size_t>(clock)].load() + board_ns();
}

std::optional<std::int64_t> machine_ahead_ns(clockid_t clock) {
  const auto board = board_time_ns(clock);
  if (!board) return std::nullopt;
  return machine_ns(clock) - *board;
}

bool sleep_on_board(std::int64_t ns) {
  if (!g_started.load()) return false;
  if (ns <= 0) return true;
  if (!drives_board()) {
    wait_for_board(ns);
    return true;
  }
  t_sleeping = true;
  epd_sim::sleep_on_board(static_cast<double>(ns) * 1e-9);
  t_sleeping = false;
  board_moved();
  return true;
}

bool sleep_until_on_board(clockid_t clock, std::int64_t deadline_ns) {
  const auto now = board_time_ns(clock);
  if (!now) return false;
  return sleep_on_board(deadline_ns - *now);
}

void after_real_wait(std::int64_t wall_ns) {
  if (!g_started.load() || wall_ns <= 0 || !drives_board() || BoardCall()->settings().realtime) return;
  sleep_on_board(wall_ns);
}

void clock_before_fork() { g_wait_mutex->lock(); }

void clock_after_fork_in_parent() { g_wait_mutex->unlock(); }

// Other threads are gone in the child: the lock and the waits start afresh.
void clock_after_fork_in_child() {
  g_wait_mutex = new (g_wait_mutex) std::mutex;
  g_board_moved = new (g_board_moved) std::condition_variable;
}

}  // namespace epd_kernel

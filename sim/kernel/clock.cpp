#include "sim/kernel/clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "sim/lifetime.h"

namespace epd75::kernel {
namespace {

using epd75::sim::BoardCall;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// How long a sleeping thread that drives the board waits, in wall time, for
// the others to sleep too before it looks whether they are blocked elsewhere.
constexpr std::chrono::microseconds kTurnWait{500};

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

// The threads that drive the board and their sleeps on the virtual clock:
// the clock moves to the earliest end once each of them sleeps on it or is
// blocked in the kernel, so that their sleeps end in the order of their ends.
struct Sleeper {
  std::int64_t until;  // board time, ns
  bool done = false;
};
std::mutex* g_turns = new std::mutex;
std::condition_variable* g_turn = new std::condition_variable;
std::vector<pid_t>* g_drivers = new std::vector<pid_t>;  // their thread ids
// The threads among them that take a turn without driving the board (below),
// with when they were first found blocked since they last ran.
struct TurnTaker {
  pid_t thread;
  std::optional<std::chrono::steady_clock::time_point> blocked_since;
};
std::vector<TurnTaker>* g_turn_takers = new std::vector<TurnTaker>;
// How long a thread taking its turn may stay blocked before it leaves the
// turns (a helper waiting for work): a lock it waits for a moment keeps it
// in them.
constexpr std::chrono::milliseconds kTurnTakerBlocked{1};

void forget_turn_taker(pid_t thread) {
  std::erase_if(*g_turn_takers, [&](const TurnTaker& t) { return t.thread == thread; });
}
// Threads a driver has started that have not run yet: they take their turn
// from their start, as a thread that starts at once would.
int g_unborn = 0;
std::vector<Sleeper*>* g_sleepers = new std::vector<Sleeper*>;
int g_waking = 0;                // sleepers done that have not left sleep_in_turn yet (under g_turns)
std::atomic<int> g_entering{0};  // drivers waiting for g_turns to sleep in turn

thread_local bool t_drives_board __attribute__((tls_model("initial-exec"))) = false;
// This thread does not drive the board, but the board reached the end of its
// sleep, or a driver started it: it takes its turn among the drivers until
// its next sleep, or until it is found blocked.
thread_local bool t_taking_turn __attribute__((tls_model("initial-exec"))) = false;

// The sleeps of threads that do not drive the board. One whose end a
// driver's sleep of at most kLongestTurnMove passes wakes its thread into
// the turns, so that the drivers wait for it to act before the clock moves
// on: lgpio's pulse thread writes a pulse's edges when they are due, as on a
// Pi, however fast the program's own sleeps go by. The end of one passed in
// a longer sleep (the program slept on for a while) is overdue: its thread
// catches up on its own, as lgpio's idle ticks do. A thread that sleeps
// while it takes its turn waits for the board only; others also for their
// sleep's length in wall time, whichever comes first.
struct Waiter {
  std::int64_t until;  // board time, ns
  pid_t thread;
  bool patient;
  bool on_time = false;
};
constexpr std::int64_t kLongestTurnMove = kNsPerSecond;
std::vector<Waiter*>* g_waiters = new std::vector<Waiter*>;  // under g_wait_mutex
// This thread is in a sleep on the board: an exit from inside it is the idle end.
thread_local bool t_sleeping __attribute__((tls_model("initial-exec"))) = false;

// A thread that drives the board (or takes its turn) leaves the turns when it ends.
struct Driver {
  ~Driver() {
    const std::lock_guard lock(*g_turns);
    std::erase(*g_drivers, gettid());
    forget_turn_taker(gettid());
    g_turn->notify_all();
  }
};

// A thread that does not drive the board takes its turn. With g_turns held.
void take_turn(pid_t thread) {
  g_drivers->push_back(thread);
  g_turn_takers->push_back({thread, std::nullopt});
}

std::int64_t machine_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// The board's clock in ns. Reading it is not board activity: a program that
// only reads the clock and sleeps is idle.
std::int64_t board_ns() { return std::llround(BoardCall()->now() * 1e9); }

// The board's clock moved on from `from`: the waits it ended on time join
// the turns before their threads wake. Locks g_wait_mutex, then g_turns.
void board_moved(std::int64_t from) {
  const std::int64_t now = board_ns();
  const bool turns = !BoardCall()->settings().realtime && now - from <= kLongestTurnMove;
  const std::lock_guard lock(*g_wait_mutex);
  for (Waiter* w : *g_waiters)
    if (turns && !w->on_time && w->until > from && w->until <= now) {
      w->on_time = true;
      const std::lock_guard turn_lock(*g_turns);
      take_turn(w->thread);
    }
  g_board_moved->notify_all();
}

// A thread taking its turn leaves the turns when it sleeps again.
void leave_turns() {
  if (!t_taking_turn) return;
  t_taking_turn = false;
  const std::lock_guard lock(*g_turns);
  std::erase(*g_drivers, gettid());
  forget_turn_taker(gettid());
  g_turn->notify_all();
}

// A sleep of a thread that does not drive the board. A thread taking its
// turn leaves it only once its wait is known, so that the clock cannot pass
// the wait's end unseen.
void wait_for_board(std::int64_t ns) {
  Waiter me{board_ns() + ns, gettid(), t_taking_turn};
  const auto wall_end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  std::unique_lock lock(*g_wait_mutex);
  // It leaves the list before it returns, under the same lock.
  // cppcheck-suppress danglingLifetime
  g_waiters->push_back(&me);
  leave_turns();
  while (!me.on_time && board_ns() < me.until) {
    if (me.patient)
      g_board_moved->wait(lock);
    else if (g_board_moved->wait_until(lock, wall_end) == std::cv_status::timeout)
      break;
  }
  std::erase(*g_waiters, &me);
  if (me.on_time) {
    t_taking_turn = true;
    static thread_local const Driver leaves_at_its_end;  // a thread that ends in its turn leaves it
    (void)leaves_at_its_end;
  }
}

// The board sleeps for `ns`; the idle end may end the process in it.
void board_sleep(std::int64_t ns) {
  const std::int64_t from = board_ns();
  t_sleeping = true;
  epd75::sim::sleep_on_board(static_cast<double>(ns) * 1e-9);
  t_sleeping = false;
  board_moved(from);
}

// A thread that is running, not blocked in the kernel (its state in /proc).
bool running(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // gone
  char text[512];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* state = std::strrchr(text, ')');  // "pid (name) S ..."
  return state != nullptr && state[1] == ' ' && state[2] == 'R';
}

// The threads that drive the board and are awake are blocked elsewhere (a
// join, a lock, a read), not running: the clock may move without them.
// Threads taking a turn found blocked for kTurnTakerBlocked leave the
// turns then: they hold the clock no longer. Called with g_turns held.
bool others_blocked(pid_t self) {
  bool blocked = g_unborn == 0;
  for (const pid_t thread : *g_drivers) {
    if (thread == self || !running(thread)) continue;
    blocked = false;
    for (TurnTaker& t : *g_turn_takers)
      if (t.thread == thread) t.blocked_since.reset();  // it ran: its time blocked starts again
  }
  // One found waiting for g_turns, to begin a sleep or to leave one that
  // has ended, is about to sleep or run, not blocked elsewhere: it counted
  // itself before it waited, so the count is read after its state.
  if (!blocked || g_waking > 0 || g_entering.load() > 0) return false;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(*g_turn_takers, [&](TurnTaker& t) {
    if (!t.blocked_since) t.blocked_since = now;
    if (now - *t.blocked_since < kTurnTakerBlocked) return false;
    std::erase(*g_drivers, t.thread);
    return true;
  });
  return true;
}

// The earliest sleep ends: the board's clock moves to its end, with
// g_turns let go meanwhile (the idle end may end the process in the
// board's sleep) and no other sleep ending at the same time.
bool g_moving = false;

void end_earliest_sleep(std::unique_lock<std::mutex>& lock) {
  const auto earliest = std::min_element(g_sleepers->begin(), g_sleepers->end(),
                                         [](const Sleeper* a, const Sleeper* b) { return a->until < b->until; });
  Sleeper* next = *earliest;
  g_sleepers->erase(earliest);
  g_moving = true;
  lock.unlock();
  const std::int64_t span = next->until - board_ns();
  if (span > 0) board_sleep(span);
  lock.lock();
  g_moving = false;
  next->done = true;
  ++g_waking;
  g_turn->notify_all();
}

// A sleep of a thread that drives the board, on the virtual clock.
void sleep_in_turn(std::int64_t ns) {
  g_entering.fetch_add(1);
  std::unique_lock lock(*g_turns);
  g_entering.fetch_sub(1);
  Sleeper me{board_ns() + ns};
  // It leaves the list before it is done: end_earliest_sleep takes it out first.
  // cppcheck-suppress danglingLifetime
  g_sleepers->push_back(&me);
  const pid_t self = gettid();
  while (!me.done) {
    if (g_moving) {
      g_turn->wait(lock);
      continue;
    }
    // Every driver asleep, or the others still awake after a while but blocked elsewhere.
    const bool all_asleep = g_unborn == 0 && g_sleepers->size() >= g_drivers->size();
    if (all_asleep ||
        (g_turn->wait_for(lock, kTurnWait) == std::cv_status::timeout && !me.done && !g_moving && others_blocked(self)))
      end_earliest_sleep(lock);
  }
  --g_waking;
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

bool before_thread_start() {
  if (!g_started.load() || !t_drives_board || BoardCall()->settings().realtime) return false;
  const std::lock_guard lock(*g_turns);
  ++g_unborn;
  return true;
}

void thread_not_started() {
  const std::lock_guard lock(*g_turns);
  --g_unborn;
  g_turn->notify_all();
}

void thread_started() {
  {
    const std::lock_guard lock(*g_turns);
    --g_unborn;
    take_turn(gettid());
    g_turn->notify_all();
  }
  t_taking_turn = true;
  static thread_local const Driver leaves_at_its_end;
  (void)leaves_at_its_end;
}

void mark_board_thread() {
  if (t_drives_board) return;
  t_drives_board = true;
  t_taking_turn = false;
  {
    const std::lock_guard lock(*g_turns);
    const pid_t self = gettid();
    forget_turn_taker(self);
    if (std::find(g_drivers->begin(), g_drivers->end(), self) == g_drivers->end()) g_drivers->push_back(self);
  }
  static thread_local const Driver driver;
  (void)driver;
}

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
  if (!t_drives_board)
    wait_for_board(ns);
  else if (BoardCall()->settings().realtime)
    board_sleep(ns);  // the board's clock is the wall clock: every thread waits its own time
  else
    sleep_in_turn(ns);
  return true;
}

bool sleep_until_on_board(clockid_t clock, std::int64_t deadline_ns) {
  const auto now = board_time_ns(clock);
  if (!now) return false;
  return sleep_on_board(deadline_ns - *now);
}

void after_real_wait(std::int64_t wall_ns) {
  if (!g_started.load() || wall_ns <= 0 || !t_drives_board || BoardCall()->settings().realtime) return;
  sleep_on_board(wall_ns);
}

// In the order board_moved() takes them.
void clock_before_fork() {
  g_wait_mutex->lock();
  g_turns->lock();
}

void clock_after_fork_in_parent() {
  g_turns->unlock();
  g_wait_mutex->unlock();
}

// Other threads are gone in the child: the locks, the turns and the waits start afresh.
void clock_after_fork_in_child() {
  g_wait_mutex = new (g_wait_mutex) std::mutex;
  g_board_moved = new (g_board_moved) std::condition_variable;
  g_turns = new (g_turns) std::mutex;
  g_turn = new (g_turn) std::condition_variable;
  g_sleepers->clear();
  g_drivers->clear();
  g_turn_takers->clear();
  g_waiters->clear();
  g_unborn = 0;
  g_waking = 0;
  g_entering.store(0);
  g_moving = false;
  if (t_drives_board) g_drivers->push_back(gettid());
  t_taking_turn = false;
}

}  // namespace epd75::kernel

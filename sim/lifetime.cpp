#include "lifetime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "text.h"

namespace epd_sim {
namespace {

// Never destroyed: the exit handler and a std::exit from inside a call may still use it.
Board* g_board = nullptr;

void finish_at_exit() {
  if (g_board != nullptr && g_board->settings().from_environment && !g_board->finished()) g_board->finish_run();
}

}  // namespace

Board& current_board() {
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
  return *g_board;
}

void replace_board(const Settings& settings) {
  Board* fresh = new Board(settings);
  delete g_board;
  g_board = fresh;
}

void sleep_on_board(double seconds) {
  Board& board = current_board();
  const Board::Sleep plan = board.sleep(seconds);
  if (plan.wall_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(plan.wall_ns));
  if (plan.run_over) std::exit(board.finish_run());
}

}  // namespace epd_sim

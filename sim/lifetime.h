// The board of this process and its life: made from the environment at the
// first lgpio call (or by epd75::sim::reset()), ended by the idle span, by the
// process's exit or by SIGINT/SIGTERM, when it writes its outputs and summary.
#pragma once

#include <mutex>

#include "sim/board.h"
#include "sim/settings.h"

namespace epd75::sim {

// One call on the board of this process: the board is held for it, so that
// the end of a run by a signal waits for the call in progress.
class BoardCall {
 public:
  BoardCall();
  Board* operator->() { return &board_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  Board& board_;
};

// The board of this process: configured from the environment on first use
// unless epd75::sim::reset() made one. A malformed setting ends the process
// with one line on standard error and status 2.
Board& current_board();
// Replaces the board (epd75::sim::reset()). Throws std::runtime_error when the
// output folder can't be used; the board is then a fresh one without files.
void replace_board(const Settings& settings);

// lguSleep: the board sleeps, and when the program has only slept for the
// idle span the run ends here, with the status it deserves.
void sleep_on_board(double seconds);

}  // namespace epd75::sim

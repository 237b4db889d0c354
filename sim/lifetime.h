// The board of this process and its life: made from the environment at the
// first lgpio call (or by epd_sim::reset()), ended by the idle span or by the
// process's exit, when it writes its outputs and summary.
#pragma once

#include "board.h"
#include "settings.h"

namespace epd_sim {

// The board of this process: configured from the environment on first use
// unless epd_sim::reset() made one. A malformed setting ends the process
// with one line on standard error and status 2.
Board& current_board();
// Replaces the board (epd_sim::reset()). Throws std::runtime_error when the
// output folder can't be used, and the board stays as it was.
void replace_board(const Settings& settings);

// lguSleep: the board sleeps, and when the program has only slept for the
// idle span the run ends here, with the status it deserves.
void sleep_on_board(double seconds);

}  // namespace epd_sim

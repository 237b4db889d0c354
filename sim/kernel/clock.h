// One clock for the program and the board. Once the board exists (the first
// device open), every clock the program reads that tells the time of day or
// the time since boot (CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_BOOTTIME and
// their variants) is the machine's reading at the board's start plus the
// board's clock, and every sleep and timeout of the program is a span on the
// board's clock.
//
// The threads that drive the board are the process's main thread and every
// thread that has called one of the emulated devices: their sleeps advance
// the board's clock. Other threads (lgpio's own pulse and alert threads
// before they drive a line, a program's helpers) never move it: their sleeps
// wait until the board's clock has passed their end, or for their length in
// wall time, whichever comes first; while one has something due (just
// started, or its sleep's end just passed) the drivers wait for it to act
// (clock.cpp).
//
// Every entry point is the interposer's, called with the C library's calls
// going to the real functions (interpose.cpp's Inside).
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>

namespace epd75::kernel {

// At the board's start: each clock's reading then.
void start_clocks();

// This thread has called an emulated device: its sleeps drive the board.
void mark_board_thread();

// pthread_create from a thread that drives the board: the new thread takes
// its turn from its start until its first sleep, so that the clock does not
// run ahead of a thread that has not run yet (lgpio's pulse thread, started
// at the chip's open). before_thread_start() says whether the new thread
// does (the caller then starts it through thread_started(), or calls
// thread_not_started() when it could not start it).
bool before_thread_start();
void thread_started();
void thread_not_started();

// `clock` as the program reads it now, in ns; std::nullopt before the
// board's start or for a clock the board does not keep (CPU time).
std::optional<std::int64_t> board_time_ns(clockid_t clock);
// The machine's reading of `clock` minus the program's: what turns a
// deadline on the program's clock into one the machine's kernel waits for.
std::optional<std::int64_t> machine_ahead_ns(clockid_t clock);

// A sleep of `ns` on the board's clock; false before the board's start (the
// caller sleeps for real). May end the process at the board's idle end,
// after a line on standard error that says so.
bool sleep_on_board(std::int64_t ns);
// A sleep until `deadline_ns` on `clock` (as board_time_ns reads it).
bool sleep_until_on_board(clockid_t clock, std::int64_t deadline_ns);
// After a real wait of `wall_ns` (a poll or select timeout on real fds): a
// thread that drives the board moves its clock by as much.
void after_real_wait(std::int64_t wall_ns);

// fork(): the clock's locks held across it, fresh in the child.
void clock_before_fork();
void clock_after_fork_in_parent();
void clock_after_fork_in_child();

}  // namespace epd75::kernel

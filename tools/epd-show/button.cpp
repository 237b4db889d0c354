/*
 * Carries button presses from lgpio's thread to the loop's thread. edge() writes one byte per
 * press, telling next from previous, into a non-blocking pipe; the loop watches the read end and
 * runs take_presses(), which hands the presses to the handler in the order they were written.
 * open() sets up the pipe and its watch before the GPIO lines, so an edge finds both ready.
 */
#include "tools/epd-show/button.h"

#include <fcntl.h>
#include <unistd.h>

#include <poll.h>
#include <cerrno>
#include <cstring>

namespace epd75::show {
namespace {

constexpr char kNext = 'n';
constexpr char kPrevious = 'p';

}  // namespace

Button::Button(const ButtonConfig& lines, EventLoop& loop, Pressed pressed)
    : lines_(lines), loop_(loop), pressed_(std::move(pressed)) {}

std::unique_ptr<Button> Button::open(const ButtonConfig& lines, EventLoop& loop, Pressed pressed, std::string& error) {
  std::unique_ptr<Button> b(new Button(lines, loop, std::move(pressed)));
  if (::pipe2(b->pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  b->watch_ = loop.watch(b->pipe_[0], POLLIN, [raw = b.get()](short revents) {
    if (revents != 0) raw->take_presses();
  });
  const char* said = nullptr;
  if (b->board_.open_gpiochip(&said) != 0) {
    error = std::string("cannot open the GPIO chip (") + (said != nullptr ? said : "") + ")";
    if (b->board_.error_number != 0) error += ": " + std::string(std::strerror(b->board_.error_number));
    return nullptr;
  }
  b->chip_open_ = true;
  for (const int pin : {lines.next_pin, lines.previous_pin}) {
    if (pin < 0) continue;
    const int result = b->board_.watch(pin, lines.debounce_ms * 1000, *b);
    if (result < 0) {
      error = "cannot watch line " + std::to_string(pin) + ": " + epd75::board::error_text(result);
      return nullptr;
    }
    // Recorded only once the watch has succeeded: if the second pin fails, the destructor frees
    // just the first.
    b->watched_.push_back(pin);
  }
  return b;
}

Button::~Button() {
  // The lines first, so that lgpio's thread tells nothing more.
  for (const int pin : watched_) board_.free(pin);
  if (chip_open_) board_.close_gpiochip();
  loop_.unwatch(watch_);
  for (const int fd : pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void Button::edge(int pin, int level) {
  if (level != 0) return;  // the release
  const char what = pin == lines_.next_pin ? kNext : kPrevious;
  // A full pipe holds presses enough already.
  if (::write(pipe_[1], &what, 1) < 0) {
  }
}

void Button::take_presses() {
  char presses[16];
  ssize_t n = 0;
  // The pipe does not block, so read() gives -1 once it is empty and the loop ends. Twenty waiting
  // presses come as 16, then 4.
  while ((n = ::read(pipe_[0], presses, sizeof presses)) > 0) {
    for (ssize_t i = 0; i < n; ++i) pressed_(presses[i] == kNext);
  }
}

}  // namespace epd75::show

// A button for the playlists' next and previous picture, on GPIO lines
// wired to ground (pulled up): they are watched through lgpio's alerts on a
// GPIO chip handle of the button's own, so that nothing polls them, and a
// press (the falling edge, once the line has kept it for the debounce time)
// wakes the service's loop through a pipe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "board/kd_lgpio.h"
#include "tools/epd-show/config.h"
#include "tools/epd-show/loop.h"

namespace epd75::show {

class Button final : epd75::board::EdgeListener {
 public:
  // Called on the loop's thread: true for next, false for previous.
  using Pressed = std::function<void(bool next)>;

  // The button watching its lines, or nullptr and `error` (the chip or a
  // line that cannot be had).
  static std::unique_ptr<Button> open(const ButtonConfig& lines, EventLoop& loop, Pressed pressed, std::string& error);
  ~Button();
  Button(const Button&) = delete;
  Button& operator=(const Button&) = delete;

 private:
  Button(const ButtonConfig& lines, EventLoop& loop, Pressed pressed);
  void edge(int pin, int level) override;  // on lgpio's thread
  void take_presses();                     // on the loop's thread

  ButtonConfig lines_;
  EventLoop& loop_;
  Pressed pressed_;
  epd75::board::Board board_;
  bool chip_open_ = false;
  std::vector<int> watched_;
  int pipe_[2] = {-1, -1};
  int watch_ = -1;
};

}  // namespace epd75::show

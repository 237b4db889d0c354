/*
 * Turns command and data bytes into SPI writes, setting the data/command line first. Bulk data
 * gathers in buffer_ until chunk_ bytes are held or the run ends.
 */
#include "epd/epd_link.h"

namespace epd75::driver {
namespace {

constexpr int DC_COMMAND = 0;
constexpr int DC_DATA = 1;

}  // namespace

void Link::write(const std::uint8_t* bytes, std::size_t count) {
  const int result = board_->spi_write(bytes, static_cast<int>(count));
  if (result < 0 && error_ == 0) error_ = result;
}

void Link::command(std::uint8_t command) {
  // Held data must leave while the line still says data; after the level changes, it would arrive
  // as commands.
  if (runStarted_) end_run();
  board_->write(dcPin_, DC_COMMAND);
  write(&command, 1);
}

void Link::single_data(std::uint8_t byte) {
  board_->write(dcPin_, DC_DATA);
  write(&byte, 1);
}

void Link::data(std::uint8_t byte) {
  if (kind_ == LinkKind::bytewise) {
    single_data(byte);
    return;
  }
  if (!runStarted_) {
    board_->write(dcPin_, DC_DATA);
    runStarted_ = true;
  }
  buffer_[held_++] = byte;
  // With 4096-byte chunks, a 48,000-byte plane makes 11 full writes here; end_run() sends the last
  // 2,944.
  if (held_ == chunk_) flush();
}

void Link::flush() {
  if (held_ == 0) return;
  write(buffer_.data(), held_);
  held_ = 0;
}

void Link::end_run() {
  flush();
  runStarted_ = false;
}

int Link::take_error() {
  const int error = error_;
  error_ = 0;
  return error;
}

}  // namespace epd75::driver

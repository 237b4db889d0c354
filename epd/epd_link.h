// The panel link: how the driver's bytes reach the board. Commands always go
// out one at a time, each after its data/command write. The data bytes that
// follow a command (a run) go out as the link's kind says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "board/kd_lgpio.h"

namespace epd75::driver {

enum class LinkKind : std::uint8_t {
  bytewise,  // each data byte after its own data/command write, in a one-byte SPI write
  bulk,      // one data/command write a run, and SPI writes of up to kBulkChunk bytes
};

// The largest SPI write of the bulk link: the SPI driver's default buffer
// (smaller where the driver's buffer is: set_largest_write).
inline constexpr std::size_t kBulkChunk = 4096;

class Link {
 public:
  constexpr Link(epd75::board::Board& board, int dcPin) : board_(&board), dcPin_(dcPin) {}

  void set_kind(LinkKind kind) { kind_ = kind; }
  LinkKind kind() const { return kind_; }
  // The bulk link's largest write: the SPI driver's buffer where it is
  // smaller than kBulkChunk (a longer write would be refused).
  void set_largest_write(std::size_t bytes) { chunk_ = bytes == 0 ? 1 : bytes < kBulkChunk ? bytes : kBulkChunk; }

  // A command byte. A bulk run still held goes out first.
  void command(std::uint8_t command);
  // A data byte of the run in progress.
  void data(std::uint8_t byte);
  // The run is complete: nothing may stay held.
  void end_run();
  // A data byte on its own, whatever the kind: its data/command write, then
  // a one-byte SPI write.
  void single_data(std::uint8_t byte);

  // lgpio's error code of the first SPI write that failed since the last
  // take_error(), or 0; taking it clears it.
  int take_error();

 private:
  void write(const std::uint8_t* bytes, std::size_t count);
  void flush();

  epd75::board::Board* board_;
  int dcPin_;
  LinkKind kind_ = LinkKind::bytewise;
  std::array<std::uint8_t, kBulkChunk> buffer_{};
  std::size_t chunk_ = kBulkChunk;  // bytes a write takes at most
  std::size_t held_ = 0;            // bytes of the run in buffer_
  bool runStarted_ = false;         // the run's data/command write went out
  int error_ = 0;
};

}  // namespace epd75::driver

// The link of the driver's fixed-name functions, chosen once before the
// first command; until then the byte-at-a-time link is in use.
using EpdLink = epd75::driver::LinkKind;
inline constexpr EpdLink EPD_LINK_BYTEWISE = epd75::driver::LinkKind::bytewise;
inline constexpr EpdLink EPD_LINK_BULK = epd75::driver::LinkKind::bulk;
inline constexpr std::size_t EPD_BULK_CHUNK = epd75::driver::kBulkChunk;
void EPD_Set_Link(EpdLink link);

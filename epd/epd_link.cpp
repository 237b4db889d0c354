#include "epd/epd_link.h"

#include <array>

#include "board/kd_lgpio.h"
#include "epd/7inch5_epd.h"

namespace {

constexpr int DC_DATA = 1;

std::array<std::uint8_t, EPD_BULK_CHUNK> bulkBuffer;
std::size_t bulkLength = 0;
bool bulkStarted = false;

void flush_bulk() {
  if (bulkLength == 0) return;
  LG_SPI_write_bytes(bulkBuffer.data(), static_cast<int>(bulkLength));
  bulkLength = 0;
}

void bytewise_end_run() {}

const EpdLink* current = &EPD_LINK_BYTEWISE;

}  // namespace

void EPD_Bulk_Data(std::uint8_t byte) {
  if (!bulkStarted) {
    Lgpio_write_pin(EPD_DC_PIN, DC_DATA);
    bulkStarted = true;
  }
  bulkBuffer[bulkLength++] = byte;
  if (bulkLength == EPD_BULK_CHUNK) flush_bulk();
}

void EPD_Bulk_End_Run(void) {
  flush_bulk();
  bulkStarted = false;
}

const EpdLink EPD_LINK_BYTEWISE = {Epaper_Write_Data, bytewise_end_run, EPD_Wait_Idle_Or_Stop};
const EpdLink EPD_LINK_BULK = {EPD_Bulk_Data, EPD_Bulk_End_Run, EPD_Wait_Idle_Or_Stop};

void EPD_Set_Link(const EpdLink& link) { current = &link; }
const EpdLink& EPD_Link(void) { return *current; }

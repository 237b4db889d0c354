// The panel link: how the driver's bytes and busy waits reach the board.
// Commands always go out one at a time, each after its data/command write.
// The data bytes that follow a command (a run) go out as the link in use
// says, and the busy wait is the link's too. The link is chosen once, before
// the first command; until then the byte-at-a-time link is in use.
#pragma once

#include <cstddef>
#include <cstdint>

struct EpdLink {
  void (*data)(std::uint8_t byte);  // one data byte of the run in progress
  void (*end_run)(void);            // the run is complete: nothing may stay held
  void (*wait_idle)(void);          // the busy wait
};

// Each data byte after its own data/command write, in a one-byte SPI write;
// the busy wait reads the line again at once (lcd_chkstatus's wait).
extern const EpdLink EPD_LINK_BYTEWISE;
// One data/command write a run and SPI writes of up to EPD_BULK_CHUNK bytes:
// the same bytes on the wire in far fewer calls; the same busy wait.
extern const EpdLink EPD_LINK_BULK;
inline constexpr std::size_t EPD_BULK_CHUNK = 4096;

void EPD_Set_Link(const EpdLink& link);
const EpdLink& EPD_Link(void);

// The bulk link's run, for links of one's own that keep its framing.
void EPD_Bulk_Data(std::uint8_t byte);
void EPD_Bulk_End_Run(void);

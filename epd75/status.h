// The outcome of a panel operation: success, or a fault of a kind callers
// can branch on (a service choosing its answer, a program retrying) and a
// message that names the cause for people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace epd75 {

struct Status {
  enum class Kind : std::uint8_t {
    none,                 // success
    other,                // a fault of none of the kinds below (a service's socket, say)
    bad_argument,         // the call itself was wrong: a wiring or window the panel cannot take
    closed,               // the Panel is not open
    operation_under_way,  // started from the progress callback of an operation of the same Panel
    in_use,               // another Panel of this program has the SPI device or one of the lines
    board_model,          // the board model could not be told
    no_gpio_chip,         // the GPIO chip did not open
    line_busy,            // another program holds one of the panel's lines
    line_refused,         // a line could not be claimed for another reason
    no_spi,               // the SPI device did not open
    spi_write,            // an SPI write failed
    busy_timeout,         // the busy line stayed low past the bound: the panel did not answer
    busy_unreadable,      // the busy line could not be read
    no_panel,             // the busy line never went low during a refresh: nothing took the frame
    care_refused,         // a refresh sooner than the care of the panel allows, refused by its rule
  };

  Status() = default;
  // A fault of Kind::other.
  Status(std::string cause, std::vector<std::string> said = {})
      : Status(Kind::other, std::move(cause), std::move(said)) {}
  Status(Kind fault, std::string cause, std::vector<std::string> said = {})
      : kind(cause.empty() ? Kind::none : fault), message(std::move(cause)), notes(std::move(said)) {}

  Kind kind = Kind::none;
  std::string message;  // names the cause, with lgpio's error text where lgpio failed; empty on success
  // What an operation that did its work has to say all the same (a refresh
  // sooner than the care of the panel allows, made a full one, ...).
  std::vector<std::string> notes;
  bool ok() const { return message.empty(); }
  explicit operator bool() const { return ok(); }
};

// Each kind's name as written above ("busy_timeout"), in the enum's order.
inline constexpr std::string_view kKindNames[] = {
    "none",         "other",        "bad_argument", "closed", "operation_under_way", "in_use",       "board_model",
    "no_gpio_chip", "line_busy",    "line_refused", "no_spi", "spi_write",           "busy_timeout", "busy_unreadable",
    "no_panel",     "care_refused",
};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(Status::Kind::care_refused) + 1);

constexpr std::string_view kind_name(Status::Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

}  // namespace epd75

// The colour of the panel's border, a header of its own for the panel's
// users, who need it without the driver and the board layer below.
#pragma once

#include <cstdint>

namespace epd75::driver {

// The colour the panel's border (the rim around the active area) is driven
// to in the three-colour configurations; floating leaves it undriven.
enum class Border : std::uint8_t { white, black, red, floating };

}  // namespace epd75::driver

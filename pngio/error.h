// The one error type of the PNG and file layer.
#pragma once

#include <stdexcept>

namespace epd75::png {

// Any failure: the message names the file and what went wrong.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace epd75::png

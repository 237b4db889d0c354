// The service's log: one line an event, with the priorities syslog and
// journald number them.
#pragma once

#include <functional>
#include <string>

namespace epd_show {

enum class Priority { error = 3, warning = 4, notice = 5, info = 6 };
using Log = std::function<void(Priority, const std::string&)>;

}  // namespace epd_show

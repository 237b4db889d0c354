// The care of the panel over a run, as its data sheet asks it: the interval
// between refreshes, the longest time without one, partial refreshes with no
// full one between, the screen it is left showing. Kept as the refreshes end,
// in a few numbers, however long the run.
#pragma once

#include <cstdint>
#include <span>

#include "sim/sim.h"

namespace epd75::sim {

class CareLog {
 public:
  // A refresh ended (refreshes come in order).
  void refresh(const Refresh& refresh);
  // The figures at board time `now`, with the screen as it is now.
  PanelCare figures(double now, std::span<const Colour> screen) const;

 private:
  PanelCare care_;
  double last_end_ = -1;
  std::uint64_t partial_run_ = 0;
};

}  // namespace epd75::sim

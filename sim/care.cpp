/*
 * Keeps a panel's care figures: refresh folds each finished refresh into running extremes, and
 * figures adds, on a copy, the gap still open at the time asked.
 */
#include "sim/care.h"

#include <algorithm>

#include "sim/timing.h"

namespace epd75::sim {

void CareLog::refresh(const Refresh& r) {
  ++care_.refreshes;
  if (last_end_ >= 0) {
    // Measured from the end of one refresh to the start of the next: an end at 10 s and a start at
    // 200 s give 190 s.
    const double interval = r.start - last_end_;
    if (interval < kMinRefreshInterval) ++care_.sooner;
    if (care_.shortest_interval < 0 || interval < care_.shortest_interval) {
      care_.shortest_interval = interval;
      care_.shortest_before = r.index;
    }
    if (interval > care_.longest_without) {
      care_.longest_without = interval;
      care_.longest_before = r.index;
    }
  }
  // A full or fast refresh takes the whole screen through its waveform: it ends a run of partial ones.
  partial_run_ = r.kind == "partial" ? partial_run_ + 1 : 0;
  if (partial_run_ > care_.longest_partial_run) {
    care_.longest_partial_run = partial_run_;
    care_.partial_run_last = r.index;
  }
  last_end_ = r.end;
}

PanelCare CareLog::figures(double now, std::span<const Colour> screen) const {
  PanelCare care = care_;
  if (last_end_ >= 0 && now - last_end_ > care.longest_without) {
    care.longest_without = now - last_end_;
    // No refresh has ended this gap; 0 is free to say so because refresh numbers start at 1.
    care.longest_before = 0;
  }
  care.not_white = static_cast<std::uint64_t>(
      std::count_if(screen.begin(), screen.end(), [](Colour c) { return c != Colour::white; }));
  return care;
}

}  // namespace epd75::sim

// The run on one time axis, for the report: the busy line's low periods, the
// panel's power and deep sleep, the program's pauses; and its drawing as an
// inline SVG beside the refreshes, violations and warnings.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace epd_sim {

struct Span {
  double start;  // board clock, seconds
  double end;    // infinity while it lasts
};

class Timeline {
 public:
  void busy(double start, double end) { add(busy_, start, end); }
  void power(double t, bool on) { state(powered_, t, on); }
  void asleep(double t, bool asleep) { state(asleep_, t, asleep); }
  // The program slept from `start` to `end`; a pause that continues the last one extends it.
  void pause(double start, double end);

  const std::vector<Span>& busy_spans() const { return busy_; }
  const std::vector<Span>& powered_spans() const { return powered_; }
  const std::vector<Span>& asleep_spans() const { return asleep_; }
  const std::vector<Span>& pauses() const { return pauses_; }
  // Seconds the busy line was low up to `now`.
  double busy_total(double now) const;

 private:
  static void add(std::vector<Span>& spans, double start, double end);
  static void state(std::vector<Span>& spans, double t, bool on);

  std::vector<Span> busy_, powered_, asleep_, pauses_;
};

struct TimelineInput {
  const Timeline* timeline = nullptr;
  std::span<const Refresh> refreshes;
  std::span<const Violation> violations;
  std::span<const Warning> warnings;
  double end = 0;  // the board clock now
};

// An <svg class="timeline"> element; each refresh a bar (<a href="#refresh-N">
// around <rect class="bar <kind>" data-index="N">) with its number.
std::string render_timeline(const TimelineInput& input);

}  // namespace epd_sim

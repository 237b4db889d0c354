// The run on one time axis, for the report: the busy line's low periods, the
// panel's power and deep sleep, the program's pauses, the refreshes by kind;
// and its drawing as an inline SVG beside the refreshes, violations and
// warnings. However long the run, each list holds at most kMaxSpans spans:
// past that, neighbouring spans merge two by two (what the drawing, a
// thousand units wide, could not tell apart anyway).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace epd75::sim {

struct Span {
  double start;  // board clock, seconds
  double end;    // infinity while it lasts
};

inline constexpr std::size_t kMaxSpans = 2048;

// Spans in time order, at most kMaxSpans of them.
class Spans {
 public:
  void add(double start, double end);
  // A state that begins (on) or ends at `t`.
  void state(double t, bool on);
  // Extends the last span when `start` continues it.
  void extend(double start, double end);
  const std::vector<Span>& list() const { return spans_; }

 private:
  void bound();
  std::vector<Span> spans_;
};

class Timeline {
 public:
  void busy(double start, double end);
  void power(double t, bool on) { powered_.state(t, on); }
  void asleep(double t, bool asleep) { asleep_.state(t, asleep); }
  // The program slept from `start` to `end`; a pause that continues the last one extends it.
  void pause(double start, double end) { pauses_.extend(start, end); }
  // A refresh ended: its span, on the lane of its kind.
  void refresh(const Refresh& refresh);

  const std::vector<Span>& busy_spans() const { return busy_.list(); }
  const std::vector<Span>& powered_spans() const { return powered_.list(); }
  const std::vector<Span>& asleep_spans() const { return asleep_.list(); }
  const std::vector<Span>& pauses() const { return pauses_.list(); }
  // The refreshes of kind "full", "fast" or "partial".
  const std::vector<Span>& refresh_spans(const std::string& kind) const;
  // Seconds the busy line was low up to `now`.
  double busy_total(double now) const;

 private:
  Spans busy_, powered_, asleep_, pauses_;
  Spans full_, fast_, partial_;
  double busy_closed_ = 0;  // the busy spans' total, but for one that never ends
  double busy_open_since_ = -1;
  Span busy_last_{0, 0};  // the latest that ends (it may reach past now)
};

struct TimelineInput {
  const Timeline* timeline = nullptr;
  std::span<const Refresh> refreshes;  // the refreshes listed in the report
  std::span<const Violation> violations;
  std::span<const Warning> warnings;
  double end = 0;  // the board clock now
  // More refreshes ended than are listed: the timeline's own refresh spans
  // show them all, unnumbered, beneath the listed ones.
  bool unlisted_refreshes = false;
};

// An <svg class="timeline"> element; each listed refresh a bar (<a
// href="#refresh-N"> around <rect class="bar <kind>" data-index="N">) with
// its number.
std::string render_timeline(const TimelineInput& input);

}  // namespace epd75::sim

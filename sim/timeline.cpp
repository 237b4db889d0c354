/*
 * Records what the board did as lists of time spans and draws them as one SVG picture. During the
 * run Timeline puts events into Spans lists, which merge neighbours when they grow too long; the
 * busy total is kept apart from them, because merging swallows gaps. render_timeline then picks
 * the length of the axis from the last event, and Axis maps seconds to drawing units for lanes,
 * ticks and marks. SVG paints in document order, so what is appended later lies on top.
 */
#include "sim/timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/report.h"
#include "sim/text.h"

namespace epd75::sim {
namespace {

constexpr double kWidth = 1000;
constexpr double kLeft = 92;  // lane names to the left of it
constexpr double kRight = 985;
constexpr double kLane = 16;
constexpr double kLaneGap = 5;
constexpr double kTop = 18;  // room for the refresh numbers
constexpr double kMinBar = 2;
constexpr double kDigitWidth = 6;  // of a refresh number's digit, about, at its 10-unit font

// Lanes run from top to bottom in this order and kLaneNames must follow it; lane_count stays last,
// as it sizes that array and places the axis below the lanes.
enum Lane { refresh_lane, busy_line, power, deep_sleep, pauses, marks, lane_count };
constexpr const char* kLaneNames[lane_count] = {"Refreshes",  "Busy line low",  "Power on",
                                                "Deep sleep", "Program sleeps", "Checker"};

double lane_top(int lane) { return kTop + lane * (kLane + kLaneGap); }

// A step of 1, 2 or 5 times a power of ten giving about eight ticks over `span`.
double tick_step(double span) {
  // span must be above zero for the logarithm; render_timeline sees to that. For 20 s rough is 2.5
  // and power 1, so the step is 5; a rough of 7 fits none of the three and takes 10.
  const double rough = span / 8;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double m : {1.0, 2.0, 5.0})
    if (m * power >= rough) return m * power;
  return 10 * power;
}

struct Axis {
  double end;  // seconds at the right edge
  // Times outside the axis land on its edge, so a busy period that reaches past the end stops at
  // the right edge.
  double x(double t) const { return kLeft + std::clamp(t / end, 0.0, 1.0) * (kRight - kLeft); }
};

// The last moment something other than the program's sleeping happened.
double last_event(const TimelineInput& in) {
  double last = 0;
  for (const Refresh& r : in.refreshes) last = std::max(last, r.end);
  for (const Violation& v : in.violations) last = std::max(last, v.time);
  for (const Warning& w : in.warnings) last = std::max(last, w.time);
  const auto spans = [&](const std::vector<Span>& list, bool starts_only) {
    // An open span counts by its start, as its infinite end would leave the axis without a length.
    // With starts_only a long state or pause does too, so that an idle tail can be cut.
    for (const Span& s : list) last = std::max(last, starts_only || std::isinf(s.end) ? s.start : s.end);
  };
  spans(in.timeline->busy_spans(), false);
  spans(in.timeline->powered_spans(), true);
  spans(in.timeline->asleep_spans(), true);
  spans(in.timeline->pauses(), true);
  if (in.unlisted_refreshes)
    for (const char* kind : {"full", "fast", "partial"}) spans(in.timeline->refresh_spans(kind), false);
  return last;
}

void rect(std::string& svg, const char* cls, double x0, double x1, int lane, const std::string& title) {
  svg += format("<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.0f\">", cls, x0, lane_top(lane),
                std::max(x1 - x0, kMinBar), kLane);
  if (!title.empty()) svg += "<title>" + html_escape(title) + "</title>";
  svg += "</rect>";
}

void spans(std::string& svg, const Axis& axis, const std::vector<Span>& list, const char* cls, int lane,
           const char* what) {
  // Spans closer than a tenth of a unit apart are drawn as one.
  double x0 = -1, x1 = -1, t0 = 0, t1 = 0;
  const auto flush = [&] {
    if (x0 >= 0) rect(svg, cls, x0, x1, lane, format("%s %.3f–%.3f s", what, t0, t1));
  };
  for (const Span& s : list) {
    const double end = std::isinf(s.end) ? axis.end : s.end;
    const double a = axis.x(s.start), b = axis.x(end);
    // Only the open bar is compared, which relies on the list being in time order. On an axis of
    // 893 s one second is one unit: a gap of 0.05 s joins the bar, and its title then covers both
    // spans.
    if (x0 >= 0 && a - x1 < 0.1) {
      x1 = b;
      t1 = end;
      continue;
    }
    flush();
    x0 = a;
    x1 = b;
    t0 = s.start;
    t1 = end;
  }
  flush();
}

}  // namespace

// Each pair keeps the start of its first span and the end of its second, so the gap between them
// is lost: 2049 spans become 1025, the odd last one unchanged. A last span still open keeps its
// infinite end, by which state finds it.
void Spans::bound() {
  if (spans_.size() <= kMaxSpans) return;
  std::vector<Span> merged;
  merged.reserve(spans_.size() / 2 + 1);
  for (std::size_t i = 0; i < spans_.size(); i += 2)
    merged.push_back({spans_[i].start, i + 1 < spans_.size() ? spans_[i + 1].end : spans_[i].end});
  spans_ = std::move(merged);
}

void Spans::add(double start, double end) {
  spans_.push_back({start, end});
  bound();
}

void Spans::state(double t, bool on) {
  // The infinite end is what marks the state as on, so a repeated call with the same value changes
  // nothing.
  const bool open = !spans_.empty() && std::isinf(spans_.back().end);
  if (on && !open) add(t, std::numeric_limits<double>::infinity());
  if (!on && open) spans_.back().end = t;
}

void Spans::extend(double start, double end) {
  // The times must match exactly; even a tiny gap starts a new span.
  if (!spans_.empty() && spans_.back().end == start)
    spans_.back().end = end;
  else
    add(start, end);
}

// A period with a known end enters the total in full at once, even the part still ahead, which
// busy_total takes off again. An endless one adds only its start, for busy_total to measure from.
void Timeline::busy(double start, double end) {
  busy_.add(start, end);
  if (std::isinf(end)) {
    busy_open_since_ = start;
    return;
  }
  busy_closed_ += end - start;
  busy_last_ = {start, end};
}

void Timeline::refresh(const Refresh& refresh) {
  // A kind other than partial or fast goes to the full lane, here and in refresh_spans alike.
  Spans& lane = refresh.kind == "partial" ? partial_ : refresh.kind == "fast" ? fast_ : full_;
  lane.add(refresh.start, refresh.end);
}

const std::vector<Span>& Timeline::refresh_spans(const std::string& kind) const {
  return (kind == "partial" ? partial_ : kind == "fast" ? fast_ : full_).list();
}

// Busy periods follow one another: only the latest may reach past `now`
// (the end of a period still running when the run ended).
double Timeline::busy_total(double now) const {
  double total = busy_closed_;
  // With a last period from 10 to 14 s and now at 12, 2 of its 4 seconds come off; at 9 all 4 do,
  // since it has not begun.
  if (busy_last_.end > now) total -= busy_last_.end - std::max(now, busy_last_.start);
  if (busy_open_since_ >= 0) total += std::max(0.0, now - busy_open_since_);
  return std::max(0.0, total);
}

std::string render_timeline(const TimelineInput& in) {
  static const Timeline kNone;
  TimelineInput input = in;
  if (input.timeline == nullptr) input.timeline = &kNone;
  const Timeline& tl = *input.timeline;

  // A long idle tail would squeeze the run into a corner: the axis ends a
  // little after the last event and the tail is named at the right.
  const double last = last_event(input);
  // With the last event at 20 s the threshold is 24 s: a run that ends at 30 is cut and gets an
  // axis of 21.5 s, one that ends at 23 keeps its full length.
  const bool cut = input.end > last * 1.15 + 1;
  Axis axis{cut ? last * 1.05 + 0.5 : std::max(input.end, 1e-3)};

  const double axis_y = lane_top(lane_count) + 4;
  const double height = axis_y + 34;
  std::string svg;
  svg.reserve(16384);
  svg += format(
      "<svg class=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" "
      "role=\"img\" aria-label=\"The run on one time axis\">\n",
      kWidth, height);
  for (int lane = 0; lane < lane_count; ++lane) {
    svg += format("<text class=\"lane\" x=\"%.0f\" y=\"%.1f\">%s</text>", kLeft - 6, lane_top(lane) + kLane - 4,
                  kLaneNames[lane]);
    svg += format("<rect class=\"track\" x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\"/>\n", kLeft,
                  lane_top(lane), kRight - kLeft, kLane);
  }

  // The axis and its ticks.
  const double step = tick_step(axis.end);
  svg +=
      format("<line class=\"axis\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>", kLeft, axis_y, kRight, axis_y);
  for (int tick = 0;; ++tick) {
    // Multiplying avoids the error that repeated adding would pile up, and the small margin below
    // keeps a tick that falls on the end of the axis.
    const double t = tick * step;
    if (t > axis.end + step * 1e-9) break;
    const double x = axis.x(t);
    svg += format("<line class=\"tick\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x, kTop, x, axis_y + 4);
    svg += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\">%g s</text>", x, axis_y + 15, t);
  }
  if (cut)
    svg += format("<text class=\"tail\" x=\"%.0f\" y=\"%.1f\">then only sleeping until %.3f s →</text>", kRight,
                  axis_y + 28, input.end);
  svg += "\n";

  spans(svg, axis, tl.busy_spans(), "busy", busy_line, "busy line low");
  spans(svg, axis, tl.powered_spans(), "power", power, "power on");
  spans(svg, axis, tl.asleep_spans(), "asleep", deep_sleep, "deep sleep");
  spans(svg, axis, tl.pauses(), "pause", pauses, "program sleeping");
  svg += "\n";

  // Drawn before the listed refreshes, so that those stay on top with their links and titles.
  if (input.unlisted_refreshes)
    for (const char* kind : {"full", "fast", "partial"})
      spans(svg, axis, tl.refresh_spans(kind), kind, refresh_lane, (std::string(kind) + " refreshes").c_str());
  double last_number = -1e9, last_width = 0;
  for (const Refresh& r : input.refreshes) {
    const double x0 = axis.x(r.start), x1 = std::max(axis.x(r.end), x0 + kMinBar);
    const std::string title = format("Refresh %d: %s, %.3f–%.3f s (%.3f s), window (%d, %d) – (%d, %d)", r.index,
                                     r.kind.c_str(), r.start, r.end, r.end - r.start, r.x0, r.y0, r.x1, r.y1);
    svg += format(
        "<a href=\"#refresh-%d\"><rect class=\"bar %s\" data-index=\"%d\" x=\"%.1f\" y=\"%.1f\" "
        "width=\"%.1f\" height=\"%.0f\"><title>%s</title></rect>",
        r.index, html_escape(r.kind).c_str(), r.index, x0, lane_top(refresh_lane), x1 - x0, kLane,
        html_escape(title).c_str());
    // A number where it has room beside the one before, else none (its bar still has its title).
    const double middle = (x0 + x1) / 2;
    const double width = kDigitWidth * static_cast<double>(std::to_string(r.index).size());
    // Half of both widths plus one unit: after refresh 9, the number 10 needs its middle at least
    // 10 units further right. The far-off start value lets the first number through.
    if (middle - last_number >= (last_width + width) / 2 + 1) {
      svg += format("<text class=\"number\" x=\"%.1f\" y=\"%.1f\">%d</text>", middle, kTop - 4, r.index);
      last_number = middle;
      last_width = width;
    }
    svg += "</a>\n";
  }

  // A triangle with its tip at t, 9 high and 10 wide. Warnings sit 5 units lower than violations,
  // so both can be seen when they share a moment.
  const auto mark = [&](const char* cls, double t, const std::string& text, double dy) {
    const double x = axis.x(t), y = lane_top(marks) + dy;
    svg += format("<path class=\"%s\" d=\"M%.1f %.1fl5 9h-10z\"><title>%s</title></path>", cls, x, y,
                  html_escape(format("%.6f s: ", t) + text).c_str());
  };
  for (const Violation& v : input.violations) mark("violation", v.time, v.text, 1);
  for (const Warning& w : input.warnings) mark("warning", w.time, w.text, 6);
  svg += "</svg>\n";
  return svg;
}

}  // namespace epd75::sim

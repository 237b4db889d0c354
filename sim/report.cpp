/*
 * Builds the run report as one HTML string, with its style sheet inside and with zooming and
 * toggling done by CSS alone. render_report drives the work: it appends facts, notes, panel care,
 * timeline, refresh table and findings in page order, calling small helpers that return or append
 * finished markup. The helpers share only the constant style and legend tables; everything about
 * the run reaches them through their arguments. Free text such as the title, the notes and the
 * findings is escaped where it enters the markup, so what a helper returns must not be escaped
 * again.
 */
#include "sim/report.h"

#include <algorithm>

#include "sim/kept.h"
#include "sim/text.h"
#include "sim/timing.h"

namespace epd75::sim {
namespace {

// Added to the page as it stands, not through format(), so its percent signs are single. The
// checkboxes are hidden and set by clicking their labels; the :checked rules then restyle the
// elements after them. The class names and the order of elements that picture_cell writes must fit
// these selectors.
constexpr const char* kStyle = R"(
body { font-family: system-ui, sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; margin-bottom: 0.3em; }
h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; background: #fff; }
table.refreshes { font-size: 0.9em; }
td.config { font-size: 0.85em; min-width: 14em; }
th, td { border: 1px solid #ccc; padding: 0.35em 0.6em; text-align: left; vertical-align: top; }
th { background: #eee; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.facts th { width: 11em; }
.notes li { color: #a00; }
.ok { color: #070; }
.bad { color: #b00; }
.warn { color: #a60; }
.care-note { color: #a60; }
.scroll { overflow-x: auto; max-width: 100%; }
.hint { color: #666; font-size: 0.85em; }
ul.plain { margin: 0; padding-left: 1.1em; }
svg.timeline { display: block; width: 100%; min-width: 720px; height: auto; background: #fff; border: 1px solid #ccc; }
svg.timeline text { font-size: 10px; fill: #333; }
svg.timeline text.lane { text-anchor: end; }
svg.timeline text.tick, svg.timeline text.number { text-anchor: middle; }
svg.timeline text.tail { text-anchor: end; fill: #666; }
svg.timeline .track { fill: #f3f3f3; }
svg.timeline .axis, svg.timeline .tick { stroke: #bbb; stroke-width: 0.5; }
svg.timeline .bar { stroke: #fff; stroke-width: 0.4; cursor: pointer; }
svg.timeline a:hover .bar { stroke: #000; stroke-width: 1.2; }
.legend { margin: 0.4em 0 0; padding: 0; font-size: 0.85em; color: #444; }
.legend span { display: inline-block; margin-right: 1.1em; }
.legend i { display: inline-block; width: 0.9em; height: 0.9em; margin-right: 0.3em; vertical-align: -0.1em; }
tr:target td { background: #fff7d6; }
input.zoom, input.changed { display: none; }
label.pic { position: relative; display: block; width: 320px; max-width: 80vw; border: 1px solid #888; cursor: zoom-in; }
input.zoom:checked + label.pic { width: 800px; max-width: 95vw; cursor: zoom-out; }
label.pic img { display: block; width: 100%; height: auto; }
label.pic img.changes { display: none; }
input.changed:checked ~ label.pic img.changes { display: block; }
input.changed:checked ~ label.pic img.frame { display: none; }
.window { position: absolute; outline: 2px dashed #1e6fff; outline-offset: -1px; box-shadow: 0 0 0 1px #fff; pointer-events: none; }
label.toggle { display: inline-block; margin: 0.3em 0.6em 0 0; padding: 0.1em 0.5em; border: 1px solid #999; border-radius: 3px; background: #fff; cursor: pointer; font-size: 0.85em; }
input.changed:checked ~ label.toggle { background: #333; color: #fff; }
@media (max-width: 600px) { body { margin: 0.6em; } }
)";

// The timeline's colours, each named in its legend: all distinct.
struct LegendEntry {
  const char* cls;  // of the timeline's shapes
  const char* colour;
  const char* text;
};
constexpr LegendEntry kTimelineLegend[] = {
    {"full", "#3b5bdb", "full refresh"},       {"fast", "#e8590c", "fast refresh"},
    {"partial", "#2f9e44", "partial refresh"}, {"busy", "#495057", "busy line low"},
    {"power", "#1098ad", "power on"},          {"asleep", "#7048e8", "deep sleep"},
    {"pause", "#ced4da", "program sleeping"},  {"violation", "#e03131", "violation"},
    {"warning", "#f59f00", "warning"},
};

// Gives each class of timeline shape its fill. The legend under the timeline takes its colours
// from the same table, so changing an entry there changes the shapes and their legend together.
std::string legend_style() {
  std::string css;
  for (const LegendEntry& e : kTimelineLegend) css += format(".%s { fill: %s; }\n", e.cls, e.colour);
  return css;
}

// A refresh's link time: the wire time of its bytes at the clock its link
// was opened with (lgSpiOpen's baud); what each lgpio call costs on a Pi
// comes on top and is not estimated. "–" when the clock is not known.
std::string link_ms(const Refresh& r) {
  // A clock of 0 or less counts as unknown; dividing by it would give an infinite, undefined or
  // negative time.
  if (r.spi_baud <= 0) return "\u2013";
  // The cast comes first, so the whole calculation is done in double and no fraction is cut off:
  // 96000 bytes at 4000000 Hz are 768000 bits, which take 0.192 s or 192 ms.
  return fixed(static_cast<double>(r.bytes) * 8 / r.spi_baud * 1e3, 3);
}

// The link time column's head: its clock when every refresh had the same.
std::string link_time_head(std::span<const Refresh> refreshes) {
  // An empty list gives 0, which fails the baud > 0 test below. Without that test all_of would
  // answer true for an empty list and the head would name a clock of 0.
  const int baud = refreshes.empty() ? 0 : refreshes.front().spi_baud;
  // One refresh with a different or unknown clock is enough to keep the clock out of the head. The
  // cells are not affected, as link_ms uses the clock of its own refresh.
  const bool one = baud > 0 && std::all_of(refreshes.begin(), refreshes.end(),
                                           [baud](const Refresh& r) { return r.spi_baud == baud; });
  const std::string at = one ? "the " + clock_text(baud) : "the link's";
  return "<th title=\"bytes x 8 bits at " + at +
         " SPI clock, as lgSpiOpen opened the link; the cost of each lgpio call is not included\">Link time" +
         (one ? " at " + clock_text(baud) : std::string()) + " (ms, wire only)</th>";
}

std::string hex_rgb(const epd75::png::Rgb& c) { return format("#%02X%02X%02X", c[0], c[1], c[2]); }

}  // namespace

std::string border_text(const Configuration& c) {
  // Writes the two border data bits in binary, the high one first: a bdv of 2 becomes BDV 10.
  std::string bdv = format("BDV %d%d", (c.bdv >> 1) & 1, c.bdv & 1);
  switch (c.border) {
    case Border::white: return "white (" + bdv + ")";
    case Border::black: return "black (" + bdv + ")";
    case Border::red: return "red (" + bdv + ")";
    case Border::floating: return "floating (BDZ)";
    case Border::lut: return "the border LUT (" + bdv + ")";
    case Border::waveform: return "a transition waveform (" + bdv + ", black/white mode): no colour of its own";
  }
  // Each case above returns, so this is reached only by a value that none of them names; the bits
  // are then all that can be told.
  return bdv;
}

namespace {

// The configuration as a list; `more`: further items.
std::string configuration(const Configuration& c, const std::string& more) {
  // `more` is put into the list as it is, so it must be empty or hold complete list items already
  // in markup, as partial_scan returns them.
  std::string scan = c.rows_reversed && c.columns_reversed ? "rows and columns reversed"
                     : c.rows_reversed                     ? "rows reversed"
                     : c.columns_reversed                  ? "columns reversed"
                                                           : "rows and columns in order";
  std::string s = "<ul class=\"plain\">";
  s += std::string("<li>") + (c.black_white ? "black/white" : "black/white/red") + "</li>";
  s += format("<li>data polarity %d%d</li>", (c.ddx >> 1) & 1, c.ddx & 1);
  s += "<li>scan: " + scan + "</li>";
  s += format("<li>resolution %d × %d</li>", c.hres, c.vres);
  // Left out when both starts are 0. When either is set both are shown, so source 8 with gate 0
  // still names the gate.
  if (c.hst != 0 || c.vst != 0) s += format("<li>gate/source start: source %d, gate %d</li>", c.hst, c.vst);
  // A negative value is a marker here, not a figure: the temperature was not forced. The two reset
  // times below use a negative value in the same way, for a reset that did not happen. A forced 25
  // is shown as 25 (0x19).
  s += c.forced_temperature < 0
           ? std::string("<li>temperature from the sensor</li>")
           : format("<li>forced temperature %d (0x%02X)</li>", c.forced_temperature, c.forced_temperature & 0xFF);
  s += c.reset_time < 0 ? std::string("<li>no reset pulse</li>")
                        : format("<li>set up after the reset at %.6f s</li>", c.reset_time);
  if (c.soft_reset_time >= 0) s += format("<li>and after the soft reset (RST_N = 0) at %.6f s</li>", c.soft_reset_time);
  s += "<li>border: " + border_text(c) + "</li>";
  return s + more + "</ul>";
}

// In partial mode: where the gates scan (PT_SCAN).
std::string partial_scan(const Refresh& r) {
  // For the other kinds the empty string adds no item to the configuration list.
  if (r.kind != "partial") return {};
  return r.config.scan_outside_window ? "<li>gates scan inside and outside the window (PT_SCAN 1)</li>"
                                      : "<li>gates scan only inside the window (PT_SCAN 0)</li>";
}

std::string changed_pixels(const FramePicture& p) {
  const std::uint64_t total = p.to_white + p.to_black + p.to_red;
  if (total == 0) return "none";
  return "<span class=\"changed-count\">" + grouped(total) + "</span><ul class=\"plain\"><li>to white " +
         grouped(p.to_white) + "</li><li>to black " + grouped(p.to_black) + "</li><li>to red " + grouped(p.to_red) +
         "</li></ul>";
}

// The picture, its window outlined unless it is the whole screen, and the changed-pixel toggle.
std::string picture_cell(const Refresh& r, const FramePicture& p) {
  // The refresh number makes the checkbox ids unique in the page. Each label finds its checkbox by
  // that id, so two rows with the same number would both act on the first one.
  const std::string n = std::to_string(r.index);
  // Without a frame picture the cell only says so, with a link when the frame has a name. No
  // checkbox is written, and a picture of the changes is not shown by itself.
  if (p.png_uri.empty()) {
    if (r.frame.empty()) return "<span class=\"hint\">picture left out</span>";
    return "<span class=\"hint\">picture left out:</span> <a href=\"" + html_escape(r.frame) + "\">" +
           html_escape(r.frame) + "</a>";
  }
  std::string h;
  // The order of these elements matters. This checkbox comes before the picture and the toggle,
  // since the ~ rules reach only later siblings, and the zoom checkbox must stand directly before
  // the picture's label for the + rule to match.
  if (!p.changes_uri.empty()) h += "<input type=\"checkbox\" class=\"changed\" id=\"changed" + n + "\">";
  h += "<input type=\"checkbox\" class=\"zoom\" id=\"zoom" + n + "\"><label class=\"pic\" for=\"zoom" + n +
       "\"><img class=\"frame\" alt=\"" + html_escape(r.frame) + "\" src=\"" + p.png_uri + "\">";
  if (!p.changes_uri.empty())
    h += "<img class=\"changes\" alt=\"pixels changed by refresh " + n + "\" src=\"" + p.changes_uri + "\">";
  // Both corners belong to the window, so the whole screen ends at kPanelWidth - 1 and
  // kPanelHeight - 1.
  const bool whole = r.x0 == 0 && r.y0 == 0 && r.x1 == kPanelWidth - 1 && r.y1 == kPanelHeight - 1;
  // Placing the outline in percent of the panel keeps it right at both picture sizes. The + 1
  // counts the far edge: x0 200 and x1 399 on 800 columns give left 25 % and width 25 %.
  if (!whole)
    h += format(
        "<span class=\"window\" title=\"window (%d, %d) – (%d, %d)\" style=\"left:%.4f%%;top:%.4f%%;"
        "width:%.4f%%;height:%.4f%%\"></span>",
        r.x0, r.y0, r.x1, r.y1, 100.0 * r.x0 / kPanelWidth, 100.0 * r.y0 / kPanelHeight,
        100.0 * (r.x1 - r.x0 + 1) / kPanelWidth, 100.0 * (r.y1 - r.y0 + 1) / kPanelHeight);
  h += "</label>";
  if (!p.changes_uri.empty()) h += "<label class=\"toggle\" for=\"changed" + n + "\">changed pixels</label>";
  h += "<span class=\"hint\">" + html_escape(r.frame) + "</span>";
  return h;
}

std::string findings(const Refresh& r) {
  // The counts of findings beyond the lists are tested too, so a refresh with empty lists but a
  // count above 0 is not reported as having none.
  if (r.violations.empty() && r.warnings.empty() && r.more_violations == 0 && r.more_warnings == 0)
    return "<span class=\"ok\">none</span>";
  std::string h = "<ul class=\"plain\">";
  for (const std::string& v : r.violations) h += "<li class=\"bad\">" + html_escape(v) + "</li>";
  if (r.more_violations > 0)
    h += "<li class=\"bad\">and " + counted(r.more_violations, "more violation", "more violations") + "</li>";
  for (const std::string& w : r.warnings) h += "<li class=\"warn\">warning: " + html_escape(w) + "</li>";
  if (r.more_warnings > 0)
    h += "<li class=\"warn\">and " + counted(r.more_warnings, "more warning", "more warnings") + "</li>";
  return h + "</ul>";
}

// The kinds of the refreshes `from` to `to` left out of the list, as the
// board kept them (its first and last thousand or so): ": 40 full, 156
// partial"; nothing when it kept none of them.
std::string left_out_kinds(const ReportInput& in, int from, int to) {
  // A vector searched in order, not a map, so that the kinds are named in the order in which they
  // first occur.
  std::vector<std::pair<std::string, std::uint64_t>> kinds;
  for (const Refresh& r : in.all_refreshes) {
    if (r.index < from || r.index > to) continue;
    auto at = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == r.kind; });
    // Inserting may move the elements and make the old iterator invalid, so `at` is taken from
    // what insert returns. The new kind starts at 0 and is counted by the line below, like a known
    // one.
    if (at == kinds.end()) at = kinds.insert(kinds.end(), {r.kind, 0});
    ++at->second;
  }
  std::uint64_t counted_all = 0;
  std::string text;
  for (const auto& [kind, count] : kinds) {
    text += (text.empty() ? ": " : ", ") + grouped(count) + " " + html_escape(kind);
    counted_all += count;
  }
  // Both ends are included, so 101 to 300 are 200 refreshes. If fewer of them were found in
  // all_refreshes, the added words tell the reader that the counts by kind do not add up to the
  // whole gap.
  const auto all = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) + 1;
  if (!text.empty() && counted_all < all) text += " of those the board kept";
  return text;
}

std::string legend_item(const std::string& colour, const char* text) {
  return "<span><i style=\"background:" + colour + "\"></i>" + text + "</span>";
}

// The findings kept (the board's first kListFirst and its last ones) out of `total`.
template <typename Finding>
void findings_table(std::string& h, const char* cls, std::span<const Finding> list, std::uint64_t total) {
  h += std::string("<table class=\"") + cls + "\">\n<tr><th>Time (s)</th><th>Cause</th></tr>\n";
  // The test keeps the unsigned subtraction from wrapping round when total is smaller than the
  // list. With 2500 found and 2000 in the list, 500 are left out.
  const std::uint64_t left_out = total > list.size() ? total - list.size() : 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The gap lies between the first kListFirst findings and the last ones, so its row goes in
    // just before the entry at that position. The list has to arrive in that order, as nothing
    // here sorts it.
    if (left_out > 0 && i == kListFirst)
      h += "<tr class=\"left-out\"><td></td><td>\u2026 " + grouped(left_out) + " more, not kept \u2026</td></tr>\n";
    h += "<tr><td class=\"num\">" + fixed(list[i].time, 6) + "</td><td>" + html_escape(list[i].text) + "</td></tr>\n";
  }
  h += "</table>\n";
}

// The care of the panel, as notes: each row says what the data sheet asks and how the run kept it.
std::string care_section(const PanelCare& c, double board_time) {
  // kept: the rule held (green), broken: a note (amber), or neither: a figure the data sheet sets no bound for.
  enum class Held { kept, broken, neither };
  // Name and value go in without escaping, so callers may pass only fixed text and formatted
  // numbers, as the rows below do.
  const auto row = [](const std::string& name, const std::string& value, Held held) {
    const char* cls = held == Held::kept ? " class=\"ok\"" : held == Held::broken ? " class=\"care-note\"" : "";
    return "<tr><th>" + name + "</th><td" + cls + ">" + value + "</td></tr>\n";
  };
  const auto held = [](bool kept) { return kept ? Held::kept : Held::broken; };
  std::string h =
      "<h2>Panel care</h2>\n<p class=\"hint\">What the panel's data sheet asks for its long life, "
      "and how this run kept it. These are notes, not violations: a test may refresh fast on purpose.</p>\n"
      "<table class=\"facts care\">\n";
  const std::string interval = format("%g s", kMinRefreshInterval);
  // An interval needs two refreshes, so shortest_interval and shortest_before are not read before
  // there are two. There is one interval fewer than there are refreshes: with 5 refreshes and 2
  // intervals too short, the row says 2 of 4.
  if (c.refreshes < 2) {
    h += row("At least " + interval + " between refreshes", "fewer than two refreshes", Held::neither);
  } else {
    const std::string shortest =
        format("the shortest interval %g s, before refresh %d", c.shortest_interval, c.shortest_before);
    h += row("At least " + interval + " between refreshes",
             c.sooner == 0 ? "kept (" + shortest + ")"
                           : grouped(c.sooner) + " of " + grouped(c.refreshes - 1) + " intervals shorter; " + shortest,
             held(c.sooner == 0));
  }
  // A negative time marks a run without a refresh. It must be caught here, since it would pass the
  // limit test below and be shown as kept.
  if (c.longest_without < 0) {
    h += row("A refresh at least every 24 hours", "no refresh yet", Held::neither);
  } else {
    // A longest_before above 0 names the refresh that ended the longest gap. Otherwise the longest
    // gap is the one after the last refresh, which is still open and measured up to board_time.
    const std::string where = c.longest_before > 0 ? format("before refresh %d", c.longest_before)
                                                   : format("after the last refresh, to %.3f s", board_time);
    // A gap of exactly the limit still counts as kept.
    const bool kept = c.longest_without <= kMaxTimeWithoutRefresh;
    h += row("A refresh at least every 24 hours",
             format("the longest time without one %.3f s (%s)", c.longest_without, where.c_str()) +
                 (kept ? "" : ": longer than 24 hours, ghosting may appear"),
             held(kept));
  }
  // This row is never coloured, however long the run of partial refreshes. partial_run_last is
  // read only when there was such a run.
  h += row("Partial refreshes in a row with no full one between",
           c.longest_partial_run == 0
               ? std::string("none")
               : format("at most %llu, up to refresh %d", static_cast<unsigned long long>(c.longest_partial_run),
                        c.partial_run_last),
           Held::neither);
  // Widened before multiplying, so the product is formed in 64 bits. The share below is taken from
  // it: 38400 pixels not white out of 384000 are 10.0 %.
  const std::uint64_t pixels = static_cast<std::uint64_t>(kPanelWidth) * kPanelHeight;
  h += row("Stored showing white",
           c.not_white == 0 ? std::string("the screen is white")
                            : format("the screen is not white: %s of %s pixels (%.1f %%) black or red",
                                     grouped(c.not_white).c_str(), grouped(pixels).c_str(),
                                     100.0 * static_cast<double>(c.not_white) / static_cast<double>(pixels)),
           held(c.not_white == 0));
  return h + "</table>\n";
}

}  // namespace

// Reads three bytes at a time as one 24-bit number and writes it as four 6-bit digits, the highest
// first. Empty input gives an empty string.
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The integer division rounds up to whole groups, so 4 bytes reserve 8 characters, which is
  // exactly what is written.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[v >> shift & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over gives two digits and two padding signs, two bytes give three digits and
  // one, so the length stays a multiple of 4. Missing bytes count as 0: a single 0xFF becomes
  // 0xFF0000, whose first digits are 63 and 48, written /w==.
  if (rest > 0) {
    const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kDigits[v >> 18 & 0x3F];
    out += kDigits[v >> 12 & 0x3F];
    out += rest == 2 ? kDigits[v >> 6 & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// Replaces characters in one pass over the input, so the & of an entity just written is not
// escaped again; calling it twice on the same text would do that. An apostrophe passes unchanged,
// so inside an attribute the result belongs between double quotes, as the attributes here have
// them.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string render_report(const ReportInput& in) {
  // Picture URIs can be long, so their sizes are added up first and room is reserved once, which
  // saves copying them again whenever the string grows. The other two figures are estimates; a
  // page that needs more still grows.
  std::size_t pictures_size = 0;
  for (const FramePicture& p : in.pictures) pictures_size += p.png_uri.size() + p.changes_uri.size();
  std::string h;
  h.reserve(16384 + pictures_size + in.refreshes.size() * 2048);
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>epd-sim "
       "report</title>\n<style>";
  h += kStyle;
  h += legend_style();
  h += "</style>\n</head>\n<body>\n<h1>Virtual e-paper board: run report</h1>\n";
  h += "<p>" + html_escape(in.title) + "</p>\n";

  h += "<table class=\"facts\">\n";
  h += "<tr><th>Refreshes</th><td>" + std::to_string(in.refresh_count) + "</td></tr>\n";
  h += "<tr><th>Violations</th><td class=\"" + std::string(in.violation_count ? "bad" : "ok") + "\">" +
       std::to_string(in.violation_count) + "</td></tr>\n";
  h += "<tr><th>Warnings</th><td class=\"" + std::string(in.warning_count ? "warn" : "ok") + "\">" +
       std::to_string(in.warning_count) + "</td></tr>\n";
  h += "<tr><th>Board time</th><td>" + fixed(in.board_time, 3) + " s</td></tr>\n";
  h += "<tr><th>Busy time</th><td>" + fixed(in.busy_time, 3) + " s";
  // Left out at board time 0, where the share would be a division by zero. A busy time of 2.5 s in
  // 10 s shows as 25 %.
  if (in.board_time > 0) h += format(" (%.0f %% of the board time)", 100 * in.busy_time / in.board_time);
  h += "</td></tr>\n";
  for (const auto& [name, value] : in.facts)
    h += "<tr><th>" + html_escape(name) + "</th><td>" + html_escape(value) + "</td></tr>\n";
  h += "</table>\n";
  if (!in.notes.empty()) {
    h += "<h2>Notes</h2>\n<ul class=\"notes\">\n";
    for (const std::string& note : in.notes) h += "<li>" + html_escape(note) + "</li>\n";
    h += "</ul>\n";
  }
  if (in.care) h += care_section(*in.care, in.board_time);

  h += "<h2>Timeline</h2>\n<div class=\"scroll\">\n";
  // True when the run had more refreshes than the list holds. It allows the row for the gap in the
  // table below and is passed on to the timeline.
  const bool unlisted = in.refresh_count > in.refreshes.size();
  h += render_timeline({in.timeline, in.refreshes, in.violations, in.warnings, in.board_time, unlisted});
  h += "</div>\n<p class=\"legend\">";
  for (const LegendEntry& e : kTimelineLegend) h += legend_item(e.colour, e.text);
  h += "</p>\n<p class=\"hint\">Point at a bar for its figures, click it for its row.</p>\n";

  h += "<h2>Refreshes</h2>\n";
  if (in.refreshes.empty()) {
    h += "<p>No refresh ended during the run.</p>\n";
  } else {
    h += "<p class=\"hint\">Click a picture to see it at full size, again to shrink it. A dashed outline is the "
         "refresh's partial window. <b>changed pixels</b> marks what the refresh changed on the screen before it: "
         "<span class=\"legend\">" +
         legend_item(hex_rgb(kChangedToWhite), "to white") + legend_item(hex_rgb(kChangedToBlack), "to black") +
         legend_item(hex_rgb(kChangedToRed), "to red") + "</span></p>\n";
    h += "<div class=\"scroll\">\n<table class=\"refreshes\">\n<tr><th>#</th><th>Screen after the refresh</th>"
         "<th>Board time (s)</th><th>Kind</th><th>Window</th><th>Duration (s)</th><th>Bytes sent</th>" +
         link_time_head(in.refreshes) +
         "<th>Pixels changed</th><th>Configuration</th><th>Violations and warnings</th></tr>\n";
    for (std::size_t i = 0; i < in.refreshes.size(); ++i) {
      // The i > 0 test protects the look back at the row before when rows_split is 0. The gap is
      // worked out from the numbers on either side: row 100 followed by row 301 leaves out 101 to
      // 300. This needs the list in rising order of index.
      if (unlisted && i == in.rows_split && i > 0) {
        const int from = in.refreshes[i - 1].index + 1, to = in.refreshes[i].index - 1;
        // The colspan equals the number of head cells written above, so adding or removing a
        // column means changing it as well.
        h += format(
            "<tr class=\"left-out\"><td colspan=\"11\">\u2026 refreshes %d to %d (%s%s) are not listed: the "
            "report lists the first %zu and the last %zu of a run, the timeline shows them all \u2026</td></tr>\n",
            from, to, grouped(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) + 1).c_str(),
            left_out_kinds(in, from, to).c_str(), in.rows_split, in.refreshes.size() - in.rows_split);
      }
      const Refresh& r = in.refreshes[i];
      // Pictures are matched to refreshes by position, not by number. The list of pictures may be
      // shorter; the rows past its end get empty picture and pixel cells, which keeps the later
      // columns in place.
      const FramePicture* picture = i < in.pictures.size() ? &in.pictures[i] : nullptr;
      // The id is what a link to this refresh jumps to; the tr:target rule in kStyle then tints
      // the row that was reached.
      h += "<tr id=\"refresh-" + std::to_string(r.index) + "\" class=\"" + html_escape(r.kind) +
           "-row\"><td class=\"num\">" + std::to_string(r.index) + "</td><td>";
      if (picture != nullptr) h += picture_cell(r, *picture);
      h += "</td><td class=\"num\">" + fixed(r.start, 6) + "<br>to " + fixed(r.end, 6) + "</td><td>" +
           html_escape(r.kind) + "</td><td>(" + std::to_string(r.x0) + ", " + std::to_string(r.y0) + ") – (" +
           std::to_string(r.x1) + ", " + std::to_string(r.y1) + ")</td><td class=\"num\">" + fixed(r.end - r.start, 3) +
           "</td><td class=\"num\">" + std::to_string(r.bytes) + "</td><td class=\"num\">" + link_ms(r) + "</td><td>" +
           (picture != nullptr ? changed_pixels(*picture) : "") + "</td><td class=\"config\">" +
           configuration(r.config, partial_scan(r)) + "</td><td>" + findings(r) + "</td></tr>\n";
    }
    h += "</table>\n</div>\n";
  }

  h += "<h2>Violations</h2>\n";
  // This section is written in either case, so a run without violations says so. The warnings
  // section below appears only when the list has entries.
  if (in.violations.empty())
    h += "<p class=\"ok\">The protocol checker found nothing.</p>\n";
  else
    findings_table(h, "violations", in.violations, in.violation_count);
  if (!in.warnings.empty()) {
    h += "<h2>Warnings</h2>\n";
    findings_table(h, "warnings", in.warnings, in.warning_count);
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace epd75::sim

#include "report.h"

#include <array>
#include <cstdio>

#include "panel_facts.h"
#include "pngio.h"
#include "text.h"

namespace epd_sim {
namespace {

// Palette index = Colour value.
constexpr std::array<epd_png::Rgb, 3> kPalette = {EPD_RGB_WHITE, EPD_RGB_BLACK, EPD_RGB_RED};
static_assert(static_cast<int>(Colour::white) == 0 && static_cast<int>(Colour::black) == 1 &&
              static_cast<int>(Colour::red) == 2);

constexpr const char* kStyle = R"(
body { font-family: system-ui, sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; margin-bottom: 0.3em; }
h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #ccc; padding: 0.35em 0.6em; text-align: left; vertical-align: top; }
th { background: #eee; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.facts th { width: 11em; }
.notes li { color: #a00; }
.ok { color: #070; }
.bad { color: #b00; }
input.zoom { display: none; }
label img { width: 400px; height: auto; border: 1px solid #888; cursor: zoom-in; display: block; }
input.zoom:checked + label img { width: 800px; cursor: zoom-out; }
.hint { color: #666; font-size: 0.85em; }
)";

// The panel link's SPI clock as the driver opens it. A refresh's link time is
// the wire time of its bytes at this clock; what each lgpio call costs on a Pi
// comes on top and is not estimated.
constexpr double kLinkClockHz = 8'000'000;

double wire_ms(std::uint64_t bytes) { return static_cast<double>(bytes) * 8 / kLinkClockHz * 1e3; }

}  // namespace

std::vector<std::uint8_t> encode_screen(std::span<const Colour> screen) {
  std::vector<std::uint8_t> indices(screen.size());
  for (std::size_t i = 0; i < screen.size(); ++i) indices[i] = static_cast<std::uint8_t>(screen[i]);
  return epd_png::encode_indexed(kPanelWidth, kPanelHeight, indices, kPalette);
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[v >> shift & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kDigits[v >> 18 & 0x3F];
    out += kDigits[v >> 12 & 0x3F];
    out += rest == 2 ? kDigits[v >> 6 & 0x3F] : '=';
    out += '=';
  }
  return out;
}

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
  std::string h;
  h.reserve(4096 + in.frames.size() * 20000);
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>epd-sim report</title>\n<style>";
  h += kStyle;
  h += "</style>\n</head>\n<body>\n<h1>Virtual e-paper board: run report</h1>\n";
  h += "<p>" + html_escape(in.title) + "</p>\n";

  h += "<table class=\"facts\">\n";
  h += "<tr><th>Refreshes</th><td>" + std::to_string(in.refresh_count) + "</td></tr>\n";
  h += "<tr><th>Violations</th><td class=\"" + std::string(in.violation_count ? "bad" : "ok") + "\">" +
       std::to_string(in.violation_count) + "</td></tr>\n";
  h += "<tr><th>Board time</th><td>" + fixed(in.board_time, 3) + " s</td></tr>\n";
  for (const auto& [name, value] : in.facts)
    h += "<tr><th>" + html_escape(name) + "</th><td>" + html_escape(value) + "</td></tr>\n";
  h += "</table>\n";
  if (!in.notes.empty()) {
    h += "<h2>Notes</h2>\n<ul class=\"notes\">\n";
    for (const std::string& note : in.notes) h += "<li>" + html_escape(note) + "</li>\n";
    h += "</ul>\n";
  }

  h += "<h2>Refreshes</h2>\n";
  if (in.refreshes.empty()) {
    h += "<p>No refresh ended during the run.</p>\n";
  } else {
    h += "<p class=\"hint\">Click a picture to see it at full size, again to shrink it.</p>\n";
    h += "<table class=\"refreshes\">\n<tr><th>#</th><th>Screen after the refresh</th><th>Start (s)</th>"
         "<th>End (s)</th><th>Kind</th><th>Window</th><th>Duration (s)</th><th>Bytes sent</th>"
         "<th title=\"bytes x 8 bits at the 8 MHz SPI clock; the cost of each lgpio call is not included\">"
         "Link time at 8 MHz (ms, wire only)</th><th>Violations</th></tr>\n";
    for (std::size_t i = 0; i < in.refreshes.size(); ++i) {
      const Refresh& r = in.refreshes[i];
      const std::string id = "zoom" + std::to_string(r.index);
      h += "<tr id=\"refresh-" + std::to_string(r.index) + "\"><td class=\"num\">" + std::to_string(r.index) +
           "</td><td>";
      if (i < in.frames.size()) {
        h += "<input type=\"checkbox\" class=\"zoom\" id=\"" + id + "\"><label for=\"" + id + "\"><img alt=\"" +
             html_escape(r.frame) + "\" src=\"data:image/png;base64," + base64(in.frames[i]) + "\"></label>";
        h += "<span class=\"hint\">" + html_escape(r.frame) + "</span>";
      }
      h += "</td><td class=\"num\">" + fixed(r.start, 6) + "</td><td class=\"num\">" + fixed(r.end, 6) + "</td><td>" +
           html_escape(r.kind) + "</td><td>(" + std::to_string(r.x0) + ", " + std::to_string(r.y0) + ") – (" +
           std::to_string(r.x1) + ", " + std::to_string(r.y1) + ")</td><td class=\"num\">" + fixed(r.end - r.start, 3) +
           "</td><td class=\"num\">" + std::to_string(r.bytes) + "</td><td class=\"num\">" +
           fixed(wire_ms(r.bytes), 3) + "</td><td>";
      if (r.violations.empty()) {
        h += "<span class=\"ok\">none</span>";
      } else {
        h += "<ul>";
        for (const std::string& v : r.violations) h += "<li class=\"bad\">" + html_escape(v) + "</li>";
        h += "</ul>";
      }
      h += "</td></tr>\n";
    }
    h += "</table>\n";
  }

  h += "<h2>Violations</h2>\n";
  if (in.violations.empty()) {
    h += "<p class=\"ok\">The protocol checker found nothing.</p>\n";
  } else {
    h += "<table class=\"violations\">\n<tr><th>Time (s)</th><th>Cause</th></tr>\n";
    for (const Violation& v : in.violations)
      h += "<tr><td class=\"num\">" + fixed(v.time, 6) + "</td><td>" + html_escape(v.text) + "</td></tr>\n";
    h += "</table>\n";
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace epd_sim

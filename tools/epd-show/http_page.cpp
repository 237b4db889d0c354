/*
 * Turns a PanelReport into the two forms a client gets: status_json joins it into one JSON text,
 * and render_page writes it into the markers of a built-in HTML template. Both go through the same
 * small helpers for spans, due times and UTC timestamps, so the wording agrees between them. Free
 * text from the report is escaped where it is joined in, by json_string or html_text. Nothing is
 * kept between calls: each result depends on its arguments and the built-in assets alone.
 */
#include "tools/epd-show/http_page.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "tools/epd-show/http_assets.h"

namespace epd75::show {
namespace {

// Rounds to the nearest whole number, halves away from zero, so 2.5 becomes "3". std::to_string on
// the double itself would write "2.500000".
std::string whole(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }
// Seconds still to wait, rounded up: "in 1 s" until the moment has come.
std::string whole_up(double v) { return std::to_string(static_cast<long long>(std::ceil(std::max(0.0, v)))); }

// The time is UTC, which makes the literal Z in the format true: 0 gives 1970-01-01T00:00:00Z.
// gmtime_r fills the local tm instead of a static one shared between threads.
std::string iso_time(std::int64_t unix_s) {
  const std::time_t t = static_cast<std::time_t>(unix_s);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // A four-digit year takes 20 characters and the terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Rounds up before duration_text rounds to the nearest, so 0.2 s is "in 1 s" and not "in 0 s".
// Zero and overdue times are "now".
std::string due_text(double in_s) { return in_s <= 0 ? "now" : "in " + duration_text(std::ceil(in_s)); }
// Rounded to the nearest second; a negative age comes out as "0 s ago".
std::string ago_text(double s) { return duration_text(s) + " ago"; }

// Replaces the one `<!--@name-->` of the template.
void fill(std::string& page, const std::string& name, const std::string& html) {
  // A name without a marker leaves the page unchanged. Callers escape the text they insert, so a
  // "<" in a picture's name cannot form a marker that a later call would fill.
  const std::string marker = "<!--@" + name + "-->";
  if (const std::size_t at = page.find(marker); at != std::string::npos) page.replace(at, marker.size(), html);
}

// Values and labels are joined in unescaped, so they must be fixed text like the callers' lists.
// If `chosen` matches no value, no option is marked as selected.
std::string option_list(const std::vector<std::pair<std::string, std::string>>& choices, const std::string& chosen) {
  std::string out;
  for (const auto& [value, label] : choices)
    out += "<option value=\"" + value + "\"" + (value == chosen ? " selected" : "") + ">" + label + "</option>";
  return out;
}

}  // namespace

// Rounds to whole seconds first, so 59.7 is "1 min" and not "60 s". After that the two largest
// units are kept and the rest is cut off: 18239 s is "5 h 3 min". A second unit of zero is left
// out, so 3600 s is "1 h".
std::string duration_text(double seconds) {
  const long long s = std::max(0LL, static_cast<long long>(std::llround(seconds)));
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) {
    const long long m = s / 60, rest = s % 60;
    return std::to_string(m) + " min" + (rest ? " " + std::to_string(rest) + " s" : "");
  }
  if (s < 86400) {
    const long long h = s / 3600, m = s % 3600 / 60;
    return std::to_string(h) + " h" + (m ? " " + std::to_string(m) + " min" : "");
  }
  // Minutes are dropped from a day on: 176400 s is "2 days 1 h", and a day and 59 minutes is "1
  // day".
  const long long d = s / 86400, h = s % 86400 / 3600;
  return std::to_string(d) + (d == 1 ? " day" : " days") + (h ? " " + std::to_string(h) + " h" : "");
}

// Bytes from 0x80 up pass unchanged, so UTF-8 text stays UTF-8. The result is only valid JSON if
// the input was valid UTF-8.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
    // control characters below; the unsigned copy prevents that.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Both kinds of quotes are escaped too, so the result also fits inside an attribute's value. One
// pass over the input means the "&" of an entity just written is not escaped again.
std::string html_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// `now` and each refresh's `at` are on one clock, so their difference is an age; `unix_s` is the
// calendar time of the same event.
std::string status_json(const PanelReport& s) {
  std::string j = "{\"now\":" + whole(s.now) + ",\"shown\":" + json_string(s.shown) +
                  ",\"refreshing\":" + json_string(s.refreshing) +
                  ",\"refresh_count\":" + std::to_string(s.refresh_count) + ",\"refreshes\":[";
  for (std::size_t i = 0; i < s.refreshes.size(); ++i) {
    const PanelReport::Refresh& r = s.refreshes[i];
    // The comma goes before each entry but the first. An empty `error` means that the refresh did
    // not fail.
    j += std::string(i ? "," : "") + "{\"at\":" + whole(r.at) + ",\"time\":" + json_string(iso_time(r.unix_s)) +
         ",\"ago\":" + json_string(ago_text(s.now - r.at)) + ",\"kind\":" + json_string(r.kind) +
         ",\"what\":" + json_string(r.what) + ",\"error\":" + json_string(r.error) + "}";
  }
  j += "],\"waiting\":";
  // With nothing waiting the key stays and its value is null, so a reader need not test whether it
  // exists. `planned` below does the same.
  if (s.waiting) {
    j += "{\"from\":" + json_string(s.waiting->from) + ",\"due_in_s\":" + whole_up(s.waiting->due_in_s) +
         ",\"due\":" + json_string(due_text(s.waiting->due_in_s)) + ",\"why\":" + json_string(s.waiting->why) + "}";
  } else {
    j += "null";
  }
  j += ",\"planned\":";
  if (s.planned)
    j += "{\"what\":" + json_string(s.planned->what) + ",\"due_in_s\":" + whole_up(s.planned->due_in_s) +
         ",\"due\":" + json_string(due_text(s.planned->due_in_s)) + "}";
  else
    j += "null";
  // Before the first refresh the number is null while its text says "none yet".
  j += ",\"care\":{\"last_refresh_ago_s\":" + (s.last_refresh_ago_s ? whole(*s.last_refresh_ago_s) : "null") +
       ",\"last_refresh\":" + json_string(s.last_refresh_ago_s ? ago_text(*s.last_refresh_ago_s) : "none yet") +
       ",\"min_interval_s\":" + whole(s.min_interval_s) +
       ",\"next_daily_refresh_in_s\":" + whole_up(s.next_daily_in_s) +
       ",\"next_daily_refresh\":" + json_string(due_text(s.next_daily_in_s)) +
       ",\"refresh_every_s\":" + whole(s.refresh_every_s) +
       ",\"partials_since_full\":" + std::to_string(s.partials_since_full) + "}";
  j += ",\"panel_failed\":" + std::string(s.panel_failed ? "true" : "false") + ",\"errors\":[";
  for (std::size_t i = 0; i < s.errors.size(); ++i)
    j += std::string(i ? "," : "") + "{\"time\":" + json_string(iso_time(s.errors[i].unix_s)) +
         ",\"text\":" + json_string(s.errors[i].text) + "}";
  j += "],\"schedule\":[";
  for (std::size_t i = 0; i < s.schedule.size(); ++i) {
    const PanelReport::Coming& p = s.schedule[i];
    j += std::string(i ? "," : "") + "{\"time\":" + json_string(iso_time(p.unix_s)) + ",\"in_s\":" + whole_up(p.in_s) +
         ",\"due\":" + json_string(due_text(p.in_s)) + ",\"source\":" + json_string(p.source) +
         ",\"rule\":" + json_string(p.rule) + "}";
  }
  return j + "]}\n";
}

// `import` and `mode` only decide which options of the upload form are preselected; the status
// parts come from the report alone.
std::string render_page(const PanelReport& s, const epd75::ImportOptions& import, epd75::Mode mode,
                        const std::string& notice) {
  // A copy of the template, so that each call starts with all markers in place.
  std::string page(kPageHtml);
  fill(page, "notice", notice.empty() ? "" : "<p class=\"notice\">" + html_text(notice) + "</p>");
  fill(page, "count", std::to_string(s.refresh_count));
  // The sentence is put together from raw text and escaped once as a whole; escaping the name
  // beforehand would show its entities as text.
  fill(page, "shown",
       html_text(s.shown.empty()
                     ? "Nothing shown yet."
                     : "Shows " + s.shown + (s.last_refresh_ago_s ? ", since " + ago_text(*s.last_refresh_ago_s) : "") +
                           "."));
  fill(page, "refreshing", html_text(s.refreshing.empty() ? "" : "On its way to the glass now: " + s.refreshing + "."));
  // A waiting picture takes precedence over a planned one, and its reason follows a colon when
  // there is one.
  std::string waiting = "Nothing waits.";
  if (s.waiting)
    waiting = "Next: " + s.waiting->from + ", " + due_text(s.waiting->due_in_s) +
              (s.waiting->why.empty() ? "" : ": " + s.waiting->why) + ".";
  else if (s.planned)
    waiting = "Nothing waits; next: " + s.planned->what + ", " + due_text(s.planned->due_in_s) + ".";
  fill(page, "waiting", html_text(waiting));
  std::string rows;
  // The report's last refresh becomes the first row, while the JSON keeps the report's order.
  for (auto it = s.refreshes.rbegin(); it != s.refreshes.rend(); ++it)
    rows += "<tr" + std::string(it->error.empty() ? "" : " class=\"failed\"") + "><td><time datetime=\"" +
            iso_time(it->unix_s) + "\">" + html_text(iso_time(it->unix_s)) + "</time><br><small>" +
            html_text(ago_text(s.now - it->at)) + "</small></td><td>" + html_text(it->kind) + "</td><td>" +
            html_text(it->what) + (it->error.empty() ? "" : "<br>failed: " + html_text(it->error)) + "</td></tr>";
  fill(page, "refreshes", rows.empty() ? "<tr><td colspan=\"3\">None yet.</td></tr>" : rows);
  fill(page, "last", html_text(s.last_refresh_ago_s ? ago_text(*s.last_refresh_ago_s) : "none yet"));
  fill(page, "interval", html_text(duration_text(s.min_interval_s)));
  fill(page, "daily", html_text(due_text(s.next_daily_in_s)));
  fill(page, "partials", std::to_string(s.partials_since_full));
  std::string errors;
  for (auto it = s.errors.rbegin(); it != s.errors.rend(); ++it)
    errors += "<li><time>" + html_text(iso_time(it->unix_s)) + "</time> " + html_text(it->text) + "</li>";
  fill(page, "errors", errors.empty() ? "<li>None.</li>" : errors);
  std::string planned;
  // Unlike the refreshes and errors above, the schedule keeps the report's order.
  for (const PanelReport::Coming& p : s.schedule)
    planned += "<li><time datetime=\"" + iso_time(p.unix_s) + "\">" + html_text(iso_time(p.unix_s)) + "</time> " +
               html_text(p.source) + ", " + html_text(p.rule) + "</li>";
  fill(page, "schedule", planned.empty() ? "<li>No playlists.</li>" : planned);

  // Each name must equal a value in the list below to be preselected. A value not tested for falls
  // through to the last name; the choices for dither and red work the same way.
  const auto fit = import.fit == epd75::Fit::cover     ? "cover"
                   : import.fit == epd75::Fit::stretch ? "stretch"
                                                       : "contain";
  fill(page, "fit",
       option_list({{"contain", "whole picture"}, {"cover", "fill the panel"}, {"stretch", "stretch"}}, fit));
  const auto dither = import.dither == epd75::Dither::atkinson  ? "atkinson"
                      : import.dither == epd75::Dither::ordered ? "ordered"
                      : import.dither == epd75::Dither::none    ? "none"
                                                                : "floyd-steinberg";
  fill(page, "dither",
       option_list(
           {{"floyd-steinberg", "Floyd-Steinberg"}, {"atkinson", "Atkinson"}, {"ordered", "ordered"}, {"none", "none"}},
           dither));
  const auto red = import.red == epd75::Red::none   ? "none"
                   : import.red == epd75::Red::less ? "less"
                   : import.red == epd75::Red::more ? "more"
                                                    : "normal";
  fill(page, "red", option_list({{"none", "none"}, {"less", "less"}, {"normal", "normal"}, {"more", "more"}}, red));
  // The rotation is compared as text, so 90 selects "90".
  fill(page, "rotate",
       option_list({{"0", "0°"}, {"90", "90°"}, {"180", "180°"}, {"270", "270°"}}, std::to_string(import.rotation)));
  fill(page, "mode",
       option_list({{"full", "full: three colours, 17 s"}, {"fast", "fast: black and white, 6 s"}},
                   mode == epd75::Mode::fast ? "fast" : "full"));
  return page;
}

// A view of the built-in text without a copy; the server copies it into its reply.
std::string_view page_css() { return kPageCss; }
std::string_view page_js() { return kPageJs; }

}  // namespace epd75::show

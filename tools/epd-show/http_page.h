// What the HTTP interface says about the service: the status as JSON, and
// the page, whose dynamic parts are written here into the page's template
// (page.html, built in) so that the page shows everything without script.
#pragma once

#include <string>
#include <string_view>

#include "tools/epd-show/http_server.h"

namespace epd75::show {

// "2 min 40 s", "5 h 3 min", "12 s", "0 s": a span of time as people say it.
std::string duration_text(double seconds);

// GET /api/status's body.
std::string status_json(const PanelReport& status);

// The page: the status, the upload form with `import` and `mode` as its
// defaults, and a notice on top when not empty.
std::string render_page(const PanelReport& status, const epd75::ImportOptions& import, epd75::Mode mode,
                        const std::string& notice);
std::string_view page_css();
std::string_view page_js();

// A string as a JSON string literal (quotes included), and text for HTML.
std::string json_string(std::string_view text);
std::string html_text(std::string_view text);

}  // namespace epd75::show

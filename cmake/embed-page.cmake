# Writes OUTPUT, a header that holds the page's files (page.html, page.css,
# page.js from PAGE_DIR) as string constants, so that the service serves
# them from memory and opens no file for them.
set(text "// Made by cmake/embed-page.cmake from tools/epd-show/page/: do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace epd75::show {\n")
foreach(pair "kPageHtml;page.html" "kPageCss;page.css" "kPageJs;page.js")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ "${PAGE_DIR}/${file}" content)
  string(FIND "${content}" ")EPD75PAGE\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the end of the string it is embedded in")
  endif()
  string(APPEND text "inline constexpr std::string_view ${name} = R\"EPD75PAGE(${content})EPD75PAGE\";\n")
endforeach()
string(APPEND text "\n}  // namespace epd75::show\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

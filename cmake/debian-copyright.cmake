# The copyright file every Debian package carries in /usr/share/doc/<package>/:
# the project's MIT licence and the licences of the fonts' glyph sources, in
# Debian's machine-readable format, composed from LICENSE and gui/FONT-LICENSE.
function(epd_license_paragraph file out_var)
  file(STRINGS ${file} lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

epd_license_paragraph(${PROJECT_SOURCE_DIR}/LICENSE EPD_MIT_TEXT)
epd_license_paragraph(${PROJECT_SOURCE_DIR}/gui/FONT-LICENSE EPD_FONT_TEXT)
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: epd75

Files: *
Copyright: 2026 the epd75 authors
License: MIT
${EPD_MIT_TEXT}
Files: gui/font12.cpp gui/font16.cpp gui/font20.cpp gui/font24.cpp gui/font8.cpp
Copyright: 2003 Bitstream, Inc. (DejaVu changes are in the public domain); misc-fixed 5x8: public domain
License: Bitstream-Vera and public-domain
${EPD_FONT_TEXT}")

# One copy a package, where Debian looks for it.
function(epd_package_copyright component package)
  install(FILES ${PROJECT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

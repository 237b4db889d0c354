# Install and export rules: the libraries, their headers under include/epd75/,
# the programs, a CMake package (find_package(epd75 CONFIG)) and pkg-config
# files. Install components, one Debian package each (packaging.cmake):
#   common  headers, the paint library, the package config, licences
#   hw      the hardware programs (hw-programs.cmake) and the panel service's
#           units; only where lgpio was found
#   hwdev   the real board's libraries (over liblgpio) for programs of one's own
#   sim     the virtual board, the stand-in lgpio and its header, epd-demo-sim, epd-image
#   python  the Python package epd75, where it is built
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(EPD75_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/epd75)
set(EPD75_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/epd75)

# Installed names are the build tree's (epd75::board and epd75::driver the
# real board, epd75::board_sim and epd75::driver_sim the virtual one), set
# where each library is defined. Headers keep their folders under
# include/epd75/, so that a program includes them as the project does
# ("epd75/frame.h", "gui/epd_gui.h") with include/epd75 on its path.
# Programs on the virtual board may call lgpio themselves: the stand-in header
# lives in its own folder so that it never hides a real /usr/include/lgpio.h.
set_property(TARGET epd_lgpio_stand_in APPEND PROPERTY
  INTERFACE_INCLUDE_DIRECTORIES $<INSTALL_INTERFACE:${EPD75_INCLUDE_DIR}/lgpio/include>)

# A stripped install (cmake --install --strip, cpack) takes the debug
# information out of the static libraries too, as Debian strips its own
# (strip --strip-debug): their symbols stay, for the linker.
function(epd75_strip_archives component)
  set(archives "")
  foreach(target IN LISTS ARGN)
    string(APPEND archives " \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>\"")
  endforeach()
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  foreach(archive ${archives})
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${archive}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()" COMPONENT ${component})
endfunction()

# common
# A public header, under its folder.
function(epd75_install_headers component)
  foreach(header IN LISTS ARGN)
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${EPD75_INCLUDE_DIR}/${folder} COMPONENT ${component})
  endforeach()
endfunction()
epd75_install_headers(common
  board/kd_lgpio.h
  epd/7inch5_epd.h epd/border.h epd/driver.h epd/epd_link.h epd/panel_facts.h epd/controller_bits.h epd/timings.h
  epd/wiring.h
  gui/canvas.h gui/epd_gui.h gui/fonts.h
  epd75/care.h epd75/frame.h epd75/names.h epd75/picture.h epd75/panel.h epd75/status.h epd75/text.h)
install(TARGETS epd_gui epd_panel_facts epd_pngio epd75_frame epd75_picture epd75_text EXPORT epd75GuiTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT common
  INCLUDES DESTINATION ${EPD75_INCLUDE_DIR})
install(EXPORT epd75GuiTargets NAMESPACE epd75:: DESTINATION ${EPD75_CMAKE_DIR} COMPONENT common)
epd75_strip_archives(common epd_gui epd_pngio epd75_frame epd75_picture epd75_text)

# Documentation and examples, where Debian keeps them: /usr/share/doc/<package>/
# of the package that holds them. The README and docs/ keep their layout, so
# the links and pictures between them still work; the C++ examples come with
# a picture to show. The Python package carries its own guide and example.
set(EPD75_DOC_COMMON ${CMAKE_INSTALL_DATAROOTDIR}/doc/epd75-common)
set(EPD75_DOC_PYTHON ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-epd75)
install(FILES ${PROJECT_SOURCE_DIR}/gui/FONT-LICENSE ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${EPD75_DOC_COMMON} COMPONENT common)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${EPD75_DOC_COMMON} COMPONENT common
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/weather-station ${PROJECT_SOURCE_DIR}/examples/photo-frame
  DESTINATION ${EPD75_DOC_COMMON}/examples COMPONENT common)
install(FILES ${PROJECT_SOURCE_DIR}/app/assets/landscape.png
  DESTINATION ${EPD75_DOC_COMMON}/examples COMPONENT common)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/epd75Config.cmake.in
  ${PROJECT_BINARY_DIR}/epd75Config.cmake
  INSTALL_DESTINATION ${EPD75_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/epd75ConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/epd75Config.cmake ${PROJECT_BINARY_DIR}/epd75ConfigVersion.cmake
  DESTINATION ${EPD75_CMAKE_DIR} COMPONENT common)

# pkg-config files, relocatable: the prefix is found from the file's own place.
# The libraries are static archives, so the libraries they use are public
# requirements: `pkg-config --libs` puts them on the link line. PNG input and
# output and the JPEG decoder everywhere, FreeType and fontconfig for the
# text, zlib for the virtual board's trace.
set(EPD75_PC_REQUIRES "libpng, libjpeg, freetype2, fontconfig")
# WebP: where the picture import links libwebp (epd75/CMakeLists.txt), its
# users need it too, and the packages need libwebp-dev (packaging.cmake).
get_target_property(epd75_picture_links epd75_picture LINK_LIBRARIES)
string(REGEX MATCH "(^|;|/|::)(lib)?[Ww]eb[Pp]" EPD75_PICTURE_WEBP "${epd75_picture_links}")
if(EPD75_PICTURE_WEBP)
  string(APPEND EPD75_PC_REQUIRES ", libwebp")
endif()
set(EPD75_PC_REQUIRES_SIM "${EPD75_PC_REQUIRES}, zlib")
file(RELATIVE_PATH EPD75_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" EPD75_PC_TO_PREFIX "${EPD75_PC_TO_PREFIX}")
function(epd75_pkgconfig name component)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${component})
endfunction()

# The programs' manual pages (docs/man/, made from their --help by
# scripts/make-man), compressed as Debian installs them; man reads them so
# wherever they are installed.
find_program(EPD_GZIP gzip REQUIRED)
function(epd75_man_pages component)
  foreach(program IN LISTS ARGN)
    set(page ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
    if(NOT EXISTS ${page})
      message(FATAL_ERROR "${program} has no manual page ${page}: scripts/make-man writes it")
    endif()
    set(packed ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${packed} COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${EPD_GZIP} -9nc ${page} > ${packed} DEPENDS ${page} VERBATIM)
    list(APPEND packed_pages ${packed})
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
  add_custom_target(epd75-man-${component} ALL DEPENDS ${packed_pages})
endfunction()

# hw and hwdev
if(EPD_HAVE_LGPIO)
  install(TARGETS epd_board epd_driver epd75_panel EXPORT epd75BoardTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT hwdev
    INCLUDES DESTINATION ${EPD75_INCLUDE_DIR})
  install(EXPORT epd75BoardTargets NAMESPACE epd75:: DESTINATION ${EPD75_CMAKE_DIR} COMPONENT hwdev)
  epd75_strip_archives(hwdev epd_board epd_driver epd75_panel)
  epd75_pkgconfig(epd75 hwdev)
  install(TARGETS ${EPD_HW_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT hw)
  epd75_man_pages(hw ${EPD_HW_PROGRAMS})
  # The panel service's units: the system's, and one for a user's own.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/epd-show/systemd/epd-show.service
    DESTINATION lib/systemd/system COMPONENT hw)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/epd-show/systemd/epd-show-user.service
    DESTINATION lib/systemd/user RENAME epd-show.service COMPONENT hw)
  # The system service's configuration, a conffile of the package (its
  # control file conffiles): /etc where the prefix is /usr, as for the
  # packages, else etc/ under the prefix the install is given.
  set(epd75_config_dir ${CMAKE_INSTALL_SYSCONFDIR}/epd75)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(epd75_config_dir /etc/epd75)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/tools/epd-show/systemd/epd-show.toml
    DESTINATION ${epd75_config_dir} COMPONENT hw)
  # The service's user and the devices' groups for systemd-sysusers, and the
  # devices' group and mode for udev (the package's postinst applies both).
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/epd75/sysusers.conf
    DESTINATION lib/sysusers.d RENAME epd75.conf COMPONENT hw)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/epd75/udev.rules
    DESTINATION lib/udev/rules.d RENAME 60-epd75.rules COMPONENT hw)
endif()

# sim
epd75_install_headers(sim sim/sim.h lgpio/include/lgpio.h)
install(TARGETS epd_lgpio_stand_in epd_sim epd_board_sim epd_driver_sim epd75_panel_sim EXPORT epd75SimTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sim
  INCLUDES DESTINATION ${EPD75_INCLUDE_DIR})
install(EXPORT epd75SimTargets NAMESPACE epd75:: DESTINATION ${EPD75_CMAKE_DIR} COMPONENT sim)
epd75_strip_archives(sim epd_lgpio_stand_in epd_sim epd_board_sim epd_driver_sim epd75_panel_sim)
install(TARGETS epd-demo-sim epd-image RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
epd75_pkgconfig(epd75-sim sim)

# The application layer's panel tool over the virtual board (epd-show, over
# the real lgpio, is one of the hardware programs above).
install(TARGETS epd-show-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
epd75_man_pages(sim epd-demo-sim epd-image epd-show-sim)

# python: the package epd75 in Debian's Python path (python/CMakeLists.txt)
if(EPD_BUILD_PYTHON)
  install(TARGETS ${EPD_PYTHON_MODULES} LIBRARY DESTINATION ${EPD_PYTHON_INSTALL_DIR}/epd75 COMPONENT python)
  install(FILES ${EPD_PYTHON_SOURCES} DESTINATION ${EPD_PYTHON_INSTALL_DIR}/epd75 COMPONENT python)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/python.md ${PROJECT_SOURCE_DIR}/docs/python-dashboard.png
    ${PROJECT_SOURCE_DIR}/docs/text-example.png
    DESTINATION ${EPD75_DOC_PYTHON} COMPONENT python)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/python/dashboard.py ${PROJECT_SOURCE_DIR}/app/assets/landscape.png
    DESTINATION ${EPD75_DOC_PYTHON}/examples COMPONENT python)
endif()

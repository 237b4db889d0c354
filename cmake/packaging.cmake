# Debian packages (cpack -G DEB in the build folder), one per install component:
#   epd75-common  headers, the paint library, frames and picture import, the CMake package config, licences
#   epd75         epd-demo, epd-show and the panel service's units on the real
#                 board; made where lgpio was found (a Raspberry Pi with
#                 liblgpio-dev, or a build from lgpio's source)
#   epd75-dev     the real board's libraries for programs of one's own (liblgpio-dev)
#   epd75-sim     the virtual board, epd-demo-sim and epd-image
#   python3-epd75 the Python package epd75 (where it is built: python3-dev, pybind11-dev)
# The architecture is the build machine's (dpkg --print-architecture), or the
# target's in a cross build. Packages are made from Release trees (the
# packages preset, the cross presets); whatever the build type, what they
# install is stripped: programs and modules of their symbols, static
# libraries of their debug information.

# Maintainer: whoever builds the packages, as their git configuration names
# them, when the first configure runs; a distributor sets it outright
# (-DEPD_PACKAGE_CONTACT="Name <mail>").
set(epd_contact "epd75 project maintainers")
find_program(EPD_GIT git)
if(EPD_GIT)
  execute_process(COMMAND ${EPD_GIT} config user.name WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE epd_git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${EPD_GIT} config user.email WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE epd_git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(epd_git_name AND epd_git_email)
    set(epd_contact "${epd_git_name} <${epd_git_email}>")
  elseif(epd_git_name)
    set(epd_contact "${epd_git_name}")
  endif()
endif()
# (Trees configured before kept a placeholder address there.)
if(EPD_PACKAGE_CONTACT STREQUAL "epd75 maintainers <maintainers@epd75.invalid>")
  unset(EPD_PACKAGE_CONTACT CACHE)
endif()
set(EPD_PACKAGE_CONTACT "${epd_contact}" CACHE STRING
    "Maintainer field of the Debian packages (default: git config user.name and user.email)")
# The Debian revision: the packaging's own count within one upstream version (0.1.0-1, 0.1.0-2, ...).
set(EPD_PACKAGE_REVISION 1 CACHE STRING "Debian revision of the packages' version")

set(CPACK_PACKAGE_NAME epd75)
set(CPACK_PACKAGE_VENDOR epd75)
set(CPACK_PACKAGE_CONTACT "${EPD_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${EPD_PACKAGE_REVISION})
# No shared summary: each package's description below starts with its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Programs and Python modules lose their symbols; the static libraries lose
# their debug information in epd75-install.cmake.
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL common sim)
if(EPD_HAVE_LGPIO)
  list(APPEND CPACK_COMPONENTS_ALL hw hwdev)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION embedded)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A cross build names its target's architecture (cmake/toolchains/).
find_program(EPD_DPKG dpkg)
if(EPD_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${EPD_DEBIAN_ARCH})
elseif(EPD_DPKG)
  execute_process(COMMAND ${EPD_DPKG} --print-architecture
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# The -dev packages that what a package holds needs: its CMake package finds
# PNG, JPEG, ZLIB, FreeType and fontconfig (epd75Config.cmake), its
# pkg-config files require libpng, libjpeg, freetype2, fontconfig and zlib
# (epd75-install.cmake), and a program linked with its static libraries
# needs those libraries' own.
set(EPD_PACKAGE_DEV_DEPENDS "libpng-dev, libjpeg62-turbo-dev | libjpeg-dev, zlib1g-dev, libfreetype-dev, libfontconfig-dev")
if(EPD75_PICTURE_WEBP)  # the picture import links libwebp (epd75-install.cmake)
  string(APPEND EPD_PACKAGE_DEV_DEPENDS ", libwebp-dev")
endif()

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME epd75-common)
# The frame and picture libraries read and write PNG and read JPEG and WebP,
# the text library reads fonts with FreeType and finds them with fontconfig:
# a program linked with them needs the libraries' development files. (The
# programs and the Python modules get libwebp7 and the rest from shlibdeps,
# epd-show and epd-show-sim libmicrohttpd12 for their HTTP interface and
# libmosquitto1 for MQTT.)
# The default font, DejaVu Sans, comes from fonts-dejavu-core.
set(EPD_PACKAGE_FONT_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_COMMON_PACKAGE_DEPENDS "${EPD_PACKAGE_DEV_DEPENDS}, ${EPD_PACKAGE_FONT_DEPENDS}")
set(CPACK_DEBIAN_COMMON_DESCRIPTION [[
Headers, paint library and CMake package of the epd75 e-paper stack
The panel driver and board access headers, the 1-bit paint library with its
five fonts, the application layer's three-colour frames and picture import,
and the find_package(epd75) configuration shared by the real and the virtual
board.]])

set(CPACK_DEBIAN_HW_PACKAGE_NAME epd75)
# liblgpio1 is Raspberry Pi OS's package of lgpio, which Debian does not
# have. Programs linked with a static lgpio (built from its source:
# scripts/build-lgpio, make cross, make packages) need none, so epd75
# installs on plain Debian too; linked with the shared one, they need
# liblgpio1. dpkg-shlibdeps knows no package that holds liblgpio.so.1, so
# the dependency is named here and dpkg-shlibdeps is only shown where the
# library is. adduser: the postinst makes the service's user and the
# devices' groups.
set(EPD_PACKAGE_LGPIO_DEPENDS "")
if(EPD_HAVE_LGPIO AND NOT EPD_LGPIO_STATIC)
  set(EPD_PACKAGE_LGPIO_DEPENDS "liblgpio1, ")
endif()
set(CPACK_DEBIAN_HW_PACKAGE_DEPENDS "${EPD_PACKAGE_LGPIO_DEPENDS}adduser")
if(EPD_HAVE_LGPIO)
  get_filename_component(EPD_LGPIO_LIBRARY_DIR ${LGPIO_LIBRARY} DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${EPD_LGPIO_LIBRARY_DIR})
endif()
# The units' documentation (docs/service.md) is in epd75-common.
set(CPACK_COMPONENT_HW_DEPENDS common)
# The panel service's user, group and spool folder (epd-show --serve,
# docs/service.md), and its configuration file, which dpkg keeps as the
# administrator edited it.
set(CPACK_DEBIAN_HW_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/epd75/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/epd75/postrm
    ${CMAKE_CURRENT_LIST_DIR}/debian/epd75/conffiles)
set(CPACK_DEBIAN_HW_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_HW_DESCRIPTION [[
Driver and demo for a 7.5-inch black/white/red e-paper panel on a Raspberry Pi
epd-demo and epd-show, and the panel service's systemd units
(epd-show.service, system and user) with its user, the groups gpio and spi
and udev rules for the panel's GPIO chip and SPI device.]])

# The libraries over the real board link lgpio by name: liblgpio-dev.
set(CPACK_DEBIAN_HWDEV_PACKAGE_NAME epd75-dev)
set(CPACK_DEBIAN_HWDEV_PACKAGE_DEPENDS "liblgpio-dev, ${EPD_PACKAGE_DEV_DEPENDS}")
set(CPACK_COMPONENT_HWDEV_DEPENDS common)
set(CPACK_DEBIAN_HWDEV_DESCRIPTION [[
Libraries of the epd75 e-paper stack over the real board (liblgpio)
The board access layer, the panel driver and the application layer's panel
built over liblgpio, for programs of one's own on a Raspberry Pi (CMake
targets epd75::board, epd75::driver and epd75::panel, pkg-config epd75).]])

set(CPACK_DEBIAN_SIM_PACKAGE_NAME epd75-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "${EPD_PACKAGE_DEV_DEPENDS}")
set(CPACK_COMPONENT_SIM_DEPENDS common)
set(CPACK_DEBIAN_SIM_DESCRIPTION [[
Virtual board for the epd75 e-paper stack: lgpio stand-in and panel emulator
epd-demo-sim, epd-show-sim and programs linked with epd75::driver_sim or
epd75::panel_sim (pkg-config epd75-sim) run on any Linux machine and leave
frame pictures, a report page and a trace. epd-image converts PNG pictures
to frame arrays.]])

# python3-epd75: both boards' modules are self-contained (the libraries are
# linked in), so it needs no other epd75 package.
if(EPD_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-epd75)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  math(EXPR epd_python_next "${EPD_PYTHON_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${EPD_PYTHON_VERSION_MAJOR}.${EPD_PYTHON_VERSION_MINOR}), python3 (<< ${EPD_PYTHON_VERSION_MAJOR}.${epd_python_next}), ${EPD_PACKAGE_FONT_DEPENDS}")
  # The real board's module links liblgpio.so.1 where lgpio is the shared
  # library, which dpkg-shlibdeps cannot name (above).
  if(EPD_HAVE_LGPIO AND NOT EPD_LGPIO_STATIC)
    string(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS ", liblgpio1")
  endif()
  # Pillow for Frame.from_image and friends; the example dashboard.py draws
  # with Pillow in DejaVu fonts, the Oblique of which is in fonts-dejavu-extra.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pil, fonts-dejavu-extra")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION [[
Python bindings of the epd75 e-paper stack: import epd75
Frames for the 7.5-inch black/white/red panel to and from Pillow images, the
picture import with its fitting and dithering, drawing with the paint
library's fonts, and the panel on the virtual board or, where built with
liblgpio, on the Raspberry Pi.]])
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian-copyright.cmake)
# The packaging's changelog, one copy a package as Debian keeps it
# (changelog.Debian.gz: the packages' version has a Debian revision); a new
# revision or upstream version adds its entry on top of debian/changelog.in.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
find_program(EPD_GZIP gzip REQUIRED)
execute_process(COMMAND ${EPD_GZIP} -9nc ${PROJECT_BINARY_DIR}/changelog.Debian
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
# lintian's overrides, each with its reason.
function(epd_package_docs component package)
  epd_package_copyright(${component} ${package})
  install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  file(WRITE ${PROJECT_BINARY_DIR}/lintian/${package}
"# The packages are made outside Debian's archive: there is no ITP bug
# (intent to package) for the first entry of the changelog to close.
${package}: initial-upload-closes-no-bugs
")
  install(FILES ${PROJECT_BINARY_DIR}/lintian/${package}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
endfunction()
epd_package_docs(common ${CPACK_DEBIAN_COMMON_PACKAGE_NAME})
epd_package_docs(sim ${CPACK_DEBIAN_SIM_PACKAGE_NAME})
if(EPD_HAVE_LGPIO)
  epd_package_docs(hw ${CPACK_DEBIAN_HW_PACKAGE_NAME})
  epd_package_docs(hwdev ${CPACK_DEBIAN_HWDEV_PACKAGE_NAME})
endif()
if(EPD_BUILD_PYTHON)
  epd_package_docs(python ${CPACK_DEBIAN_PYTHON_PACKAGE_NAME})
endif()

include(CPack)

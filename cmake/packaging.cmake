# Debian packages (cpack -G DEB in the build folder), one per install component:
#   epd75-common  headers, the paint library, frames and picture import, the CMake package config, licences
#   epd75         the real board and epd-demo; needs liblgpio, so it is only
#                 made where lgpio was found (a Raspberry Pi with liblgpio-dev)
#   epd75-sim     the virtual board, epd-demo-sim and epd-image
#   python3-epd75 the Python package epd75 (where it is built: python3-dev, pybind11-dev)
# The architecture is the build machine's (dpkg --print-architecture), or the
# target's in a cross build.
set(EPD_PACKAGE_CONTACT "epd75 maintainers <maintainers@epd75.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME epd75)
set(CPACK_PACKAGE_VENDOR epd75)
set(CPACK_PACKAGE_CONTACT "${EPD_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No shared summary: each package's description below starts with its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Programs lose their debug information; static libraries are never stripped.
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL common sim)
if(EPD_HAVE_LGPIO)
  list(APPEND CPACK_COMPONENTS_ALL hw)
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

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME epd75-common)
# The frame and picture libraries read and write PNG and read JPEG and WebP: a
# program linked with them needs the libraries' development files. (The
# programs and the Python modules get libwebp7 and the rest from shlibdeps.)
set(CPACK_DEBIAN_COMMON_PACKAGE_RECOMMENDS "libpng-dev, libjpeg62-turbo-dev, libwebp-dev, zlib1g-dev")
set(CPACK_DEBIAN_COMMON_DESCRIPTION [[
Headers, paint library and CMake package of the epd75 e-paper stack
The panel driver and board access headers, the 1-bit paint library with its
five fonts, the application layer's three-colour frames and picture import,
and the find_package(epd75) configuration shared by the real and the virtual
board.]])

set(CPACK_DEBIAN_HW_PACKAGE_NAME epd75)
# liblgpio1 is Raspberry Pi OS's package of lgpio: dpkg-shlibdeps knows no
# package that holds liblgpio.so.1 (a Debian system has none, a cross build
# links a private build of it), so the dependency is named here and
# dpkg-shlibdeps is only shown where the library is.
set(CPACK_DEBIAN_HW_PACKAGE_DEPENDS "liblgpio1")
if(EPD_HAVE_LGPIO)
  get_filename_component(EPD_LGPIO_LIBRARY_DIR ${LGPIO_LIBRARY} DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${EPD_LGPIO_LIBRARY_DIR})
endif()
set(CPACK_DEBIAN_HW_PACKAGE_RECOMMENDS "liblgpio-dev")
set(CPACK_COMPONENT_HW_DEPENDS common)
set(CPACK_DEBIAN_HW_DESCRIPTION [[
Driver and demo for a 7.5-inch black/white/red e-paper panel on a Raspberry Pi
epd-demo, and the board access layer and panel driver built over liblgpio
(CMake targets epd75::board and epd75::driver, pkg-config epd75).]])

set(CPACK_DEBIAN_SIM_PACKAGE_NAME epd75-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_RECOMMENDS "libpng-dev, zlib1g-dev")
set(CPACK_COMPONENT_SIM_DEPENDS common)
set(CPACK_DEBIAN_SIM_DESCRIPTION [[
Virtual board for the epd75 e-paper stack: lgpio stand-in and panel emulator
epd-demo-sim, and programs linked with epd75::driver_sim (pkg-config
epd75-sim), run on any Linux machine and leave frame pictures, a report page
and a trace. epd-image converts PNG pictures to frame arrays.]])

# python3-epd75: both boards' modules are self-contained (the libraries are
# linked in), so it needs no other epd75 package.
if(EPD_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-epd75)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  math(EXPR epd_python_next "${EPD_PYTHON_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${EPD_PYTHON_VERSION_MAJOR}.${EPD_PYTHON_VERSION_MINOR}), python3 (<< ${EPD_PYTHON_VERSION_MAJOR}.${epd_python_next})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pil")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION [[
Python bindings of the epd75 e-paper stack: import epd75
Frames for the 7.5-inch black/white/red panel to and from Pillow images, the
picture import with its fitting and dithering, drawing with the paint
library's fonts, and the panel on the virtual board or, where built with
liblgpio, on the Raspberry Pi.]])
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian-copyright.cmake)
epd_package_copyright(common ${CPACK_DEBIAN_COMMON_PACKAGE_NAME})
epd_package_copyright(sim ${CPACK_DEBIAN_SIM_PACKAGE_NAME})
if(EPD_HAVE_LGPIO)
  epd_package_copyright(hw ${CPACK_DEBIAN_HW_PACKAGE_NAME})
endif()
if(EPD_BUILD_PYTHON)
  epd_package_copyright(python ${CPACK_DEBIAN_PYTHON_PACKAGE_NAME})
endif()

include(CPack)

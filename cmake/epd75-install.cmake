# Install and export rules: the libraries, their headers under include/epd75/,
# the programs, a CMake package (find_package(epd75 CONFIG)) and pkg-config
# files. Three install components, one Debian package each (packaging.cmake):
#   common  headers, the paint library, the package config, licences
#   hw      the real board (over liblgpio) and the hardware programs (hw-programs.cmake);
#           only where lgpio was found
#   sim     the virtual board, its lgpio stand-in header, epd-demo-sim, epd-image
#   python  the Python package epd75, where it is built
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(EPD75_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/epd75)
set(EPD75_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/epd75)

# Installed names: epd75::board and epd75::driver are the real board; the
# virtual board's builds of the same sources carry a _sim suffix.
set_target_properties(epd_gui PROPERTIES EXPORT_NAME gui)
set_target_properties(epd_panel_facts PROPERTIES EXPORT_NAME panel_facts)
set_target_properties(epd_pngio PROPERTIES EXPORT_NAME pngio)
set_target_properties(epd75_frame PROPERTIES EXPORT_NAME frame)
set_target_properties(epd75_picture PROPERTIES EXPORT_NAME picture)
set_target_properties(epd75_panel PROPERTIES EXPORT_NAME panel_sim OUTPUT_NAME epd75_panel_sim)
set_target_properties(epd_sim PROPERTIES EXPORT_NAME sim)
set_target_properties(epd_board PROPERTIES EXPORT_NAME board_sim OUTPUT_NAME epd_board_sim)
set_target_properties(epd_driver PROPERTIES EXPORT_NAME driver_sim OUTPUT_NAME epd_driver_sim)
# Programs on the virtual board may call lgpio themselves: the stand-in header
# lives in its own folder so that it never hides a real /usr/include/lgpio.h.
set_property(TARGET epd_sim APPEND PROPERTY
  INTERFACE_INCLUDE_DIRECTORIES $<INSTALL_INTERFACE:${EPD75_INCLUDE_DIR}/sim>)

# common
install(FILES
    ${PROJECT_SOURCE_DIR}/board/kd_lgpio.h
    ${PROJECT_SOURCE_DIR}/epd/7inch5_epd.h
    ${PROJECT_SOURCE_DIR}/epd/epd_link.h
    ${PROJECT_SOURCE_DIR}/epd/panel_facts.h
    ${PROJECT_SOURCE_DIR}/epd/controller_bits.h
    ${PROJECT_SOURCE_DIR}/gui/epd_gui.h
    ${PROJECT_SOURCE_DIR}/gui/fonts.h
  DESTINATION ${EPD75_INCLUDE_DIR} COMPONENT common)
install(FILES
    ${PROJECT_SOURCE_DIR}/epd75/frame.h
    ${PROJECT_SOURCE_DIR}/epd75/picture.h
    ${PROJECT_SOURCE_DIR}/epd75/panel.h
  DESTINATION ${EPD75_INCLUDE_DIR} COMPONENT common)
install(TARGETS epd_gui epd_panel_facts epd_pngio epd75_frame epd75_picture EXPORT epd75GuiTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT common
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT epd75GuiTargets NAMESPACE epd75:: DESTINATION ${EPD75_CMAKE_DIR} COMPONENT common)
install(FILES ${PROJECT_SOURCE_DIR}/gui/FONT-LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT common)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/epd75Config.cmake.in
  ${PROJECT_BINARY_DIR}/epd75Config.cmake
  INSTALL_DESTINATION ${EPD75_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/epd75ConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/epd75Config.cmake ${PROJECT_BINARY_DIR}/epd75ConfigVersion.cmake
  DESTINATION ${EPD75_CMAKE_DIR} COMPONENT common)

# pkg-config files, relocatable: the prefix is found from the file's own place.
file(RELATIVE_PATH EPD75_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" EPD75_PC_TO_PREFIX "${EPD75_PC_TO_PREFIX}")
function(epd75_pkgconfig name component)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${component})
endfunction()

# hw
if(EPD_HAVE_LGPIO)
  set_target_properties(epd_board_hw PROPERTIES EXPORT_NAME board OUTPUT_NAME epd_board)
  set_target_properties(epd_driver_hw PROPERTIES EXPORT_NAME driver OUTPUT_NAME epd_driver)
  set_target_properties(epd75_panel_hw PROPERTIES EXPORT_NAME panel OUTPUT_NAME epd75_panel)
  install(TARGETS epd_board_hw epd_driver_hw epd75_panel_hw EXPORT epd75BoardTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT hw
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT epd75BoardTargets NAMESPACE epd75:: DESTINATION ${EPD75_CMAKE_DIR} COMPONENT hw)
  install(TARGETS ${EPD_HW_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT hw)
  epd75_pkgconfig(epd75 hw)
endif()

# sim
install(FILES ${PROJECT_SOURCE_DIR}/sim/sim.h DESTINATION ${EPD75_INCLUDE_DIR} COMPONENT sim)
install(FILES ${PROJECT_SOURCE_DIR}/sim/include/lgpio.h DESTINATION ${EPD75_INCLUDE_DIR}/sim COMPONENT sim)
install(TARGETS epd_sim epd_board epd_driver epd75_panel EXPORT epd75SimTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sim
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT epd75SimTargets NAMESPACE epd75:: DESTINATION ${EPD75_CMAKE_DIR} COMPONENT sim)
install(TARGETS epd-demo-sim epd-image RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
epd75_pkgconfig(epd75-sim sim)

# The application layer's panel tool over the virtual board (epd-show, over
# the real lgpio, is one of the hardware programs above).
install(TARGETS epd-show-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)

# python: the package epd75 in Debian's Python path (python/CMakeLists.txt)
if(EPD_BUILD_PYTHON)
  install(TARGETS ${EPD_PYTHON_MODULES} LIBRARY DESTINATION ${EPD_PYTHON_INSTALL_DIR}/epd75 COMPONENT python)
  install(FILES ${EPD_PYTHON_SOURCES} DESTINATION ${EPD_PYTHON_INSTALL_DIR}/epd75 COMPONENT python)
endif()

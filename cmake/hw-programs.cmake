# The hardware programs: every executable linked with the board layer, the
# driver or the panel over the real lgpio (epd75::board, epd75::driver,
# epd75::panel), wherever it is
# defined but among the tests. They make up the `hw` target and the epd75 package, and their paths
# go into <build>/hw-programs.txt, one a line (empty without lgpio), for
# `make hw` and scripts/smoke-hw.
function(epd_collect_hw_programs dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND libraries AND
       ("epd75::board" IN_LIST libraries OR "epd75::driver" IN_LIST libraries OR
        "epd75::panel" IN_LIST libraries))
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    # A test over the real board (tests/kernel's) is no program to install.
    if(subdir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      continue()
    endif()
    epd_collect_hw_programs(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(EPD_HW_PROGRAMS)
if(EPD_HAVE_LGPIO)
  epd_collect_hw_programs(${PROJECT_SOURCE_DIR} EPD_HW_PROGRAMS)
  add_custom_target(hw DEPENDS ${EPD_HW_PROGRAMS})
  message(STATUS "hardware programs: ${EPD_HW_PROGRAMS}")
endif()
set(EPD_HW_PROGRAM_FILES)
foreach(program IN LISTS EPD_HW_PROGRAMS)
  string(APPEND EPD_HW_PROGRAM_FILES "$<TARGET_FILE:${program}>\n")
endforeach()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/hw-programs.txt CONTENT "${EPD_HW_PROGRAM_FILES}")

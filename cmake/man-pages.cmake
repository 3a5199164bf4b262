# A manual page for each monitor (section 1), made at build time by help2man
# from the monitor's own --help and --version: its options, every setting of
# its board with its default, its exit statuses, so that the page cannot
# drift from the program. packaging/man/ adds what --help does not say (the
# files, examples). TCS34725_MAN_PAGES: AUTO builds them where help2man is
# installed; ON makes its absence an error; OFF leaves them out. A Debian
# package needs them (cmake/package-checks.cmake).
set(TCS34725_MAN_PAGES AUTO CACHE STRING "Build the monitors' manual pages with help2man: AUTO, ON or OFF")
set_property(CACHE TCS34725_MAN_PAGES PROPERTY STRINGS AUTO ON OFF)
tcs34725_tristate(TCS34725_MAN_PAGES TCS34725_MAN_PAGES_MODE)

set(TCS34725_MAN_PAGES_MISSING "")
if(TCS34725_MAN_PAGES_MODE STREQUAL "OFF")
  set(TCS34725_MAN_PAGES_MISSING "switched off (TCS34725_MAN_PAGES=OFF)")
else()
  find_program(TCS34725_HELP2MAN help2man)
  find_program(TCS34725_GZIP gzip)
  if(NOT TCS34725_HELP2MAN)
    set(TCS34725_MAN_PAGES_MISSING "need help2man: install help2man")
    unset(TCS34725_HELP2MAN CACHE)
  elseif(NOT TCS34725_GZIP)
    set(TCS34725_MAN_PAGES_MISSING "need gzip: install gzip")
  endif()
  if(TCS34725_MAN_PAGES_MISSING AND TCS34725_MAN_PAGES_MODE STREQUAL "ON")
    message(FATAL_ERROR " TCS34725_MAN_PAGES=ON but the manual pages ${TCS34725_MAN_PAGES_MISSING}, "
                        "or configure with -DTCS34725_MAN_PAGES=OFF")
  endif()
endif()

# One line each for the pages' NAME section.
set(TCS34725_MAN_NAME_tcs34725-monitor "colour and light monitor for a TCS34725 sensor on the wiringPi GPIO library")
set(TCS34725_MAN_NAME_tcs34725-monitor-linux
    "colour and light monitor for a TCS34725 sensor on Linux's I2C and GPIO devices")
set(TCS34725_MAN_NAME_tcs34725-monitor-sim "colour and light monitor for a TCS34725 sensor, on a simulated board")

set(TCS34725_MAN_PAGE_FILES "")
if(NOT TCS34725_MAN_PAGES_MISSING)
  foreach(program IN LISTS TCS34725_PROGRAMS)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
    # help2man runs the program: in a cross build, under its emulator.
    set(runner ${CMAKE_CURRENT_BINARY_DIR}/man/${program})
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    # The GPIO library may be a shared one in a target root, beside the
    # root's own libraries it needs.
    set(library_path "")
    if(program STREQUAL "tcs34725-monitor")
      get_filename_component(library_path ${WIRINGPI_LIBRARY} DIRECTORY)
      if(TCS34725_TARGET_ROOT AND CMAKE_LIBRARY_ARCHITECTURE)
        string(APPEND library_path ":${TCS34725_TARGET_ROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
      endif()
      set(library_path "LD_LIBRARY_PATH=${library_path} ")
    endif()
    file(GENERATE OUTPUT ${runner}
         CONTENT "#!/bin/sh\n${library_path}exec ${emulator} \"$<TARGET_FILE:${program}>\" \"$@\" 2>/dev/null\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(include ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${program}.h2m)
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${TCS34725_HELP2MAN} --no-info --section=1
              "--name=${TCS34725_MAN_NAME_${program}}" --include=${include}
              --include=${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/common.h2m
              --output=${page} ${runner}
      # help2man knows no exit status heading: --help's becomes the section.
      COMMAND sed -i "s/^\\.SS \"Exit status:\"$/.SH \"EXIT STATUS\"/" ${page}
      COMMAND ${TCS34725_GZIP} -9nfk ${page}
      DEPENDS ${program} ${include} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/common.h2m VERBATIM)
    list(APPEND TCS34725_MAN_PAGE_FILES ${page})
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${TCS34725_MAN_PAGE_FILES})
endif()

if(BUILD_TESTING)
  # The pages as man -l opens them, against each monitor's --help.
  if(TCS34725_MAN_PAGES_MISSING)
    add_test(NAME man_pages COMMAND sh -c "echo 'man_pages: the manual pages are left out: ${TCS34725_MAN_PAGES_MISSING}'; exit 77")
    tcs34725_note_skip(man_pages "the manual pages are left out: ${TCS34725_MAN_PAGES_MISSING}")
  else()
    add_test(NAME man_pages COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check-man-pages
                                    ${CMAKE_CURRENT_BINARY_DIR}/man ${TCS34725_PROGRAMS})
    find_program(TCS34725_MAN man)
    if(NOT TCS34725_MAN)
      tcs34725_note_skip(man_pages "man is not installed: install man-db")
      unset(TCS34725_MAN CACHE)
    endif()
  endif()
  set_tests_properties(man_pages PROPERTIES SKIP_RETURN_CODE 77)
endif()

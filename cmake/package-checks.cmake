# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it builds a package: it
# refuses, in one line that says what to do, a package that could not work.
if(CPACK_GENERATOR STREQUAL "DEB")
  # The simulator is a tool, not a service: a package's service must run a
  # monitor on a real board.
  if(NOT "@TCS34725_HAS_SERVICE@" STREQUAL "ON")
    message(FATAL_ERROR " no package: this build has only the simulated board, and the package's service would "
                        "run it; tcs34725-monitor-linux is left out (@TCS34725_LINUX_BOARD_MISSING@): "
                        "configure again once it can be built")
  endif()
  # Debian's users look for a manual page of each program.
  if(NOT "@TCS34725_MAN_PAGES_MISSING@" STREQUAL "")
    message(FATAL_ERROR " no package: the monitors' manual pages are left out (@TCS34725_MAN_PAGES_MISSING@), "
                        "then configure again")
  endif()
  # Without dpkg-shlibdeps cpack leaves the libraries out of Depends (an
  # installed monitor then cannot start); without file it stops half-way.
  set(missing "")
  # Looked up as a shell would, on PATH only.
  set(on_path NO_CACHE NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH)
  find_program(TCS34725_DPKG_SHLIBDEPS dpkg-shlibdeps ${on_path})
  if(NOT TCS34725_DPKG_SHLIBDEPS)
    list(APPEND missing dpkg-dev)
  endif()
  find_program(TCS34725_FILE file ${on_path})
  if(NOT TCS34725_FILE)
    list(APPEND missing file)
  endif()
  if(missing)
    list(JOIN missing " " packages)
    message(FATAL_ERROR " no package: the Debian package's dependencies are read from its programs with "
                        "dpkg-shlibdeps and file; install them: sudo apt install ${packages}")
  endif()
endif()

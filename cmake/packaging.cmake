# Install rules, the systemd service and the Debian package. Included last,
# once every monitor target is defined.
include(GNUInstallDirs)

# Who answers for the package: the packager sets it (Debian's Maintainer field).
set(TCS34725_PACKAGE_MAINTAINER "tcs34725-monitor developers <tcs34725-monitor@users.noreply.invalid>"
    CACHE STRING "The Debian package's Maintainer field: Name <address>")
if(NOT TCS34725_PACKAGE_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR " TCS34725_PACKAGE_MAINTAINER='${TCS34725_PACKAGE_MAINTAINER}': takes a name and an address, "
                      "Name <user@example.org>")
endif()

# Every monitor this build has, under bin/.
set(TCS34725_PROGRAMS tcs34725-monitor-sim)
foreach(program tcs34725-monitor-linux tcs34725-monitor)
  if(TARGET ${program})
    list(APPEND TCS34725_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${TCS34725_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The modules (MQTT's, loaded only when a broker is set; the web server's,
# only when it is to listen), in the package's private library folder where
# they look for them: read, never run.
foreach(module tcs34725-mqtt tcs34725-http)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${TCS34725_MODULE_DIR}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
# Their manual pages.
include(${CMAKE_CURRENT_LIST_DIR}/man-pages.cmake)

# The service runs the monitor on the real GPIO library where one was built,
# else the one on Linux's own I2C and GPIO devices, else the simulated one.
# The sandbox differs only in what the board needs beyond those devices.
if(TARGET tcs34725-monitor)
  set(TCS34725_SERVICE_PROGRAM tcs34725-monitor)
  set(TCS34725_SERVICE_BOARD_SETTINGS [=[
# The GPIO library maps the GPIO registers through /dev/gpiomem, on the Pi 5
# through /dev/gpiomem0 (the RP1 chip) and its siblings, and reads the
# board's revision from /proc/cpuinfo, so /proc is not cut down to the
# monitor's own entries.
DeviceAllow=/dev/gpiomem rw
DeviceAllow=/dev/gpiomem0 rw
DeviceAllow=/dev/gpiomem1 rw
DeviceAllow=/dev/gpiomem2 rw
DeviceAllow=/dev/gpiomem3 rw
DeviceAllow=/dev/gpiomem4 rw]=])
  # The library's bus on every Pi but the very first Model B.
  set(TCS34725_SERVICE_BUS_CHECK "@TCS34725_BUS_CHECK@ --fixed /dev/i2c-1")
else()
  if(TARGET tcs34725-monitor-linux)
    set(TCS34725_SERVICE_PROGRAM tcs34725-monitor-linux)
    # The bus the monitor is set to, as the monitor reads its settings.
    set(TCS34725_SERVICE_BUS_CHECK "@TCS34725_BUS_CHECK@")
    # After any way the monitor ended (SIGKILL at the stop's timeout, a
    # crash), the light's kernel PWM channel it left exported is released,
    # so that the next start can take it. The monitor records its export in
    # the runtime folder, which systemd removes after this.
    set(TCS34725_SERVICE_STOP_POST [=[
RuntimeDirectory=tcs34725-monitor
ExecStopPost=/usr/bin/env TCS_LINUX_PWM_RELEASE=1 @TCS34725_SERVICE_EXECUTABLE@]=])
  else()
    set(TCS34725_SERVICE_PROGRAM tcs34725-monitor-sim)
  endif()
  set(TCS34725_SERVICE_BOARD_SETTINGS [=[
# Of /proc the monitor needs only its own entries.
ProcSubset=pid
# The light on the kernel's PWM (TCS_LINUX_LIGHT_PWM): /sys is read-only
# (ProtectKernelTunables=), and each /sys/class/pwm entry leads to its chip's
# device folder, under /sys/devices/platform on Raspberry Pi and most ARM
# boards. Only the files the udev rule gives to the group gpio are writable.
ReadWritePaths=-/sys/devices/platform]=])
endif()
# The simulator is a tool, not a service: a build with no monitor for a real
# board installs no service (and makes no package, cmake/package-checks.cmake).
if(TCS34725_SERVICE_PROGRAM STREQUAL "tcs34725-monitor-sim")
  set(TCS34725_HAS_SERVICE OFF)
  # Not installed, not even by cmake --install.
  set(TCS34725_SERVICE_INSTALL EXCLUDE_FROM_ALL)
  message(STATUS "The service: none, the simulated board is no service (it needs tcs34725-monitor-linux or tcs34725-monitor)")
else()
  set(TCS34725_HAS_SERVICE ON)
  set(TCS34725_SERVICE_INSTALL "")
  message(STATUS "The service runs ${TCS34725_SERVICE_PROGRAM}")
endif()

# The service's bus: tcs34725-bus-check answers with the monitor's own reading
# of the settings whether the bus is there (the unit's condition) and whether
# a bus that appeared is it (bus-start, for the bus's start unit). The
# simulated board has no bus: no condition, and no bus starts it.
set(TCS34725_LIBEXEC_SUBDIR ${CMAKE_INSTALL_LIBEXECDIR}/tcs34725-monitor)
if(DEFINED TCS34725_SERVICE_BUS_CHECK)
  set(TCS34725_SERVICE_BUS_CONDITION "ExecCondition=${TCS34725_SERVICE_BUS_CHECK}")
  set(TCS34725_SERVICE_BUS_MATCH "${TCS34725_SERVICE_BUS_CHECK} --is")
  install(TARGETS tcs34725-bus-check RUNTIME DESTINATION ${TCS34725_LIBEXEC_SUBDIR} ${TCS34725_SERVICE_INSTALL})
else()
  set(TCS34725_SERVICE_BUS_CONDITION "# (The simulated board has no bus to wait for.)")
  set(TCS34725_SERVICE_BUS_MATCH "false")
endif()
if(NOT TCS34725_SERVICE_STOP_POST)
  set(TCS34725_SERVICE_STOP_POST "# (No kernel PWM channel to release after a stop.)")
endif()

# The unit is written at install time, so that it names the prefix it is
# installed under (/usr in the package). Paths under lib/ are where systemd
# and udev look, below /usr and /usr/local alike.
set(TCS34725_UNIT_DIR ${CMAKE_CURRENT_BINARY_DIR}/unit)
# With libsystemd the monitor says when it is ready and feeds the watchdog:
# a hung bus call or a stuck loop is killed and restarted.
if(TCS34725_HAVE_LIBSYSTEMD)
  set(TCS34725_SERVICE_NOTIFY "Type=notify\nNotifyAccess=main\nWatchdogSec=10")
else()
  set(TCS34725_SERVICE_NOTIFY "Type=exec")
endif()
string(REPLACE "\\n" "\n" TCS34725_SERVICE_NOTIFY "${TCS34725_SERVICE_NOTIFY}")
install(CODE "
  set(TCS34725_SERVICE_NOTIFY [=[${TCS34725_SERVICE_NOTIFY}]=])
  set(TCS34725_LIBEXEC \"\${CMAKE_INSTALL_PREFIX}/${TCS34725_LIBEXEC_SUBDIR}\")
  set(TCS34725_BUS_CHECK \"\${TCS34725_LIBEXEC}/tcs34725-bus-check\")
  set(TCS34725_SERVICE_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${TCS34725_SERVICE_PROGRAM}\")
  set(TCS34725_SERVICE_BOARD_SETTINGS [=[${TCS34725_SERVICE_BOARD_SETTINGS}]=])
  string(CONFIGURE [=[${TCS34725_SERVICE_BUS_CONDITION}]=] TCS34725_SERVICE_BUS_CONDITION @ONLY)
  string(CONFIGURE [=[${TCS34725_SERVICE_BUS_MATCH}]=] TCS34725_SERVICE_BUS_MATCH @ONLY)
  string(CONFIGURE [=[${TCS34725_SERVICE_STOP_POST}]=] TCS34725_SERVICE_STOP_POST @ONLY)
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/tcs34725-monitor.service.in\"
                 \"${TCS34725_UNIT_DIR}/tcs34725-monitor.service\" @ONLY)
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/tcs34725-monitor-bus@.service.in\"
                 \"${TCS34725_UNIT_DIR}/tcs34725-monitor-bus@.service\" @ONLY)
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/bus-start.in\" \"${TCS34725_UNIT_DIR}/bus-start\" @ONLY)
" ${TCS34725_SERVICE_INSTALL})
install(FILES ${TCS34725_UNIT_DIR}/tcs34725-monitor.service ${TCS34725_UNIT_DIR}/tcs34725-monitor-bus@.service
        DESTINATION lib/systemd/system ${TCS34725_SERVICE_INSTALL})
install(PROGRAMS ${TCS34725_UNIT_DIR}/bus-start DESTINATION ${TCS34725_LIBEXEC_SUBDIR} ${TCS34725_SERVICE_INSTALL})
# The same unit for this build's prefix, for the test of its sandbox.
set(TCS34725_SERVICE_EXECUTABLE ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${TCS34725_SERVICE_PROGRAM})
set(TCS34725_BUS_CHECK ${CMAKE_INSTALL_PREFIX}/${TCS34725_LIBEXEC_SUBDIR}/tcs34725-bus-check)
string(CONFIGURE "${TCS34725_SERVICE_BUS_CONDITION}" TCS34725_SERVICE_BUS_CONDITION @ONLY)
string(CONFIGURE "${TCS34725_SERVICE_STOP_POST}" TCS34725_SERVICE_STOP_POST @ONLY)
configure_file(packaging/tcs34725-monitor.service.in unit-as-configured/tcs34725-monitor.service @ONLY)
# The drop-ins, shipped for the administrator to copy into /etc: MQTT's two
# and the Prometheus text file's.
install(FILES packaging/tcs34725-monitor-mqtt.conf DESTINATION share/tcs34725-monitor RENAME mqtt.conf)
install(FILES packaging/tcs34725-monitor-mqtt-password.conf DESTINATION share/tcs34725-monitor
        RENAME mqtt-password.conf)
install(FILES packaging/tcs34725-monitor-prometheus.conf DESTINATION share/tcs34725-monitor RENAME prometheus.conf)
# The web server's drop-in: its port and the local networks.
install(FILES packaging/tcs34725-monitor-http.conf DESTINATION share/tcs34725-monitor RENAME http.conf)

# The unit as systemd sees it with drop-ins (their lines after its own), and
# with other changes an administrator makes, for systemd's rating of each.
file(READ ${CMAKE_CURRENT_BINARY_DIR}/unit-as-configured/tcs34725-monitor.service TCS34725_UNIT_TEXT)
file(READ packaging/tcs34725-monitor-mqtt.conf TCS34725_MQTT_DROPIN_TEXT)
file(READ packaging/tcs34725-monitor-mqtt-password.conf TCS34725_PASSWORD_DROPIN_TEXT)
file(READ packaging/tcs34725-monitor-prometheus.conf TCS34725_PROMETHEUS_DROPIN_TEXT)
file(READ packaging/tcs34725-monitor-http.conf TCS34725_HTTP_DROPIN_TEXT)
# The MQTT drop-in as its comment says to change it for a broker at a fixed
# address.
string(REPLACE "\nIPAddressDeny=\n" "\nIPAddressAllow=192.0.2.10\n" TCS34725_MQTT_ALLOW_DROPIN_TEXT
       "${TCS34725_MQTT_DROPIN_TEXT}")
function(tcs34725_unit_variant name text)
  string(REPLACE "[Install]" "${ARGN}[Install]" text "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/unit-${name}/tcs34725-monitor.service "${text}")
endfunction()
tcs34725_unit_variant(with-mqtt "${TCS34725_UNIT_TEXT}" "${TCS34725_MQTT_DROPIN_TEXT}${TCS34725_PASSWORD_DROPIN_TEXT}")
tcs34725_unit_variant(with-broker-address "${TCS34725_UNIT_TEXT}"
                      "${TCS34725_MQTT_ALLOW_DROPIN_TEXT}${TCS34725_PASSWORD_DROPIN_TEXT}")
tcs34725_unit_variant(with-prometheus "${TCS34725_UNIT_TEXT}" "${TCS34725_PROMETHEUS_DROPIN_TEXT}")
tcs34725_unit_variant(with-http "${TCS34725_UNIT_TEXT}" "${TCS34725_HTTP_DROPIN_TEXT}")
tcs34725_unit_variant(with-drop-ins "${TCS34725_UNIT_TEXT}"
                      "${TCS34725_MQTT_DROPIN_TEXT}${TCS34725_PASSWORD_DROPIN_TEXT}${TCS34725_PROMETHEUS_DROPIN_TEXT}${TCS34725_HTTP_DROPIN_TEXT}")
# Without what lets the software PWM's thread take a real-time priority.
string(REPLACE "RestrictRealtime=no" "RestrictRealtime=yes" TCS34725_UNIT_NO_REALTIME "${TCS34725_UNIT_TEXT}")
string(REPLACE "SystemCallFilter=sched_setscheduler\n" "" TCS34725_UNIT_NO_REALTIME "${TCS34725_UNIT_NO_REALTIME}")
tcs34725_unit_variant(without-realtime "${TCS34725_UNIT_NO_REALTIME}" "")
if(BUILD_TESTING)
  # systemd's own rating of the sandbox: at most 2.0 of 10 with any of the
  # drop-ins, and each the figure docs/packaging.md gives for it.
  set(exposures
    service_exposure as-configured "as shipped"
    service_exposure_with_mqtt with-mqtt "with mqtt.conf and mqtt-password.conf"
    service_exposure_with_broker_address with-broker-address "with those, the broker's address allowed"
    service_exposure_with_prometheus with-prometheus "with prometheus.conf"
    service_exposure_with_http with-http "with http.conf"
    service_exposure_with_drop_ins with-drop-ins "with all four drop-ins"
    service_exposure_without_realtime without-realtime "without the real-time priority")
  find_program(TCS34725_SYSTEMD_ANALYZE systemd-analyze)
  while(exposures)
    list(POP_FRONT exposures test variant label)
    add_test(NAME ${test}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/unit-exposure
                     ${CMAKE_CURRENT_BINARY_DIR}/unit-${variant}/tcs34725-monitor.service 2.0
                     ${CMAKE_CURRENT_SOURCE_DIR}/docs/packaging.md "${label}")
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
    if(NOT TCS34725_SYSTEMD_ANALYZE)
      tcs34725_note_skip(${test} "systemd-analyze is not installed, which rates the service's sandbox: install systemd")
    endif()
  endwhile()
  if(NOT TCS34725_SYSTEMD_ANALYZE)
    unset(TCS34725_SYSTEMD_ANALYZE CACHE)
  endif()
endif()
install(FILES packaging/tcs34725-monitor.sysusers DESTINATION lib/sysusers.d RENAME tcs34725-monitor.conf
        ${TCS34725_SERVICE_INSTALL})
install(FILES packaging/tcs34725-monitor.rules DESTINATION lib/udev/rules.d RENAME 60-tcs34725-monitor.rules
        ${TCS34725_SERVICE_INSTALL})
if(TARGET tcs34725-monitor)
  # Only the GPIO library maps the GPIO registers.
  install(FILES packaging/tcs34725-monitor-gpiomem.rules DESTINATION lib/udev/rules.d
          RENAME 60-tcs34725-monitor-gpiomem.rules)
endif()

# The settings file the unit reads, every setting commented out with its
# default (packaging/default_settings.cpp): /etc/default/tcs34725-monitor,
# wherever the prefix is, since the unit names that path. A conffile in the
# package; cmake --install keeps an administrator's changed file and puts the
# new one beside it.
add_executable(default_settings packaging/default_settings.cpp)
target_link_libraries(default_settings PRIVATE linuxboard_logic monitor)
if(TARGET tcs34725-monitor)
  set(TCS34725_SETTINGS_BOARD library)
else()
  set(TCS34725_SETTINGS_BOARD linux)
endif()
set(TCS34725_DEFAULTS ${CMAKE_CURRENT_BINARY_DIR}/packaging/tcs34725-monitor.default)
add_custom_command(OUTPUT ${TCS34725_DEFAULTS}
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:default_settings> ${TCS34725_SETTINGS_BOARD} > ${TCS34725_DEFAULTS}
  DEPENDS default_settings VERBATIM)
# The copyright file (machine-readable) and the changelog, gzip -9n as Debian
# has it; the package is native, so its changelog is changelog.gz.
configure_file(packaging/copyright packaging/copyright @ONLY)
configure_file(packaging/changelog.in packaging/changelog @ONLY)
find_program(TCS34725_GZIP gzip)
set(TCS34725_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${TCS34725_CHANGELOG}
  COMMAND ${TCS34725_GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog > ${TCS34725_CHANGELOG}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_files ALL DEPENDS ${TCS34725_DEFAULTS} ${TCS34725_CHANGELOG})
set(TCS34725_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tcs34725-monitor)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright ${TCS34725_CHANGELOG} DESTINATION ${TCS34725_DOC_DIR})
install(CODE "
  # file(INSTALL) puts DESTDIR before the destination itself.
  set(name tcs34725-monitor)
  if(EXISTS \"\$ENV{DESTDIR}/etc/default/tcs34725-monitor\")
    file(READ \"\$ENV{DESTDIR}/etc/default/tcs34725-monitor\" installed)
    file(READ \"${TCS34725_DEFAULTS}\" shipped)
    if(NOT installed STREQUAL shipped)
      set(name tcs34725-monitor.cmake-new)
      message(STATUS \"Kept: /etc/default/tcs34725-monitor (changed); the new one is /etc/default/\${name}\")
    endif()
  endif()
  # An install by a user into a prefix of their own cannot write /etc.
  set(writable 0)
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    execute_process(COMMAND test -w /etc/default RESULT_VARIABLE writable)
  endif()
  if(writable EQUAL 0)
    file(INSTALL \"${TCS34725_DEFAULTS}\" DESTINATION /etc/default RENAME \${name})
  else()
    message(STATUS \"Not installed: /etc/default/tcs34725-monitor (/etc/default is not writable); \"
                   \"as root: install -m 644 ${TCS34725_DEFAULTS} /etc/default/tcs34725-monitor\")
  endif()
" ${TCS34725_SERVICE_INSTALL})

# What a package's maintainer scripts do after an install, done by
# cmake --install where it can be (as root, straight into this system, with
# systemd running), else printed: the service's user and groups, udev's rules
# read again, the unit found. A staging install (DESTDIR, as cpack makes) only
# prints them, for the packager's scripts.
install(CODE "
  set(steps \"systemd-sysusers tcs34725-monitor.conf\" \"udevadm control --reload\"
            \"udevadm trigger --action=change --subsystem-match=i2c-dev --subsystem-match=gpio --subsystem-match=pwm\"
            \"systemctl daemon-reload\")
  set(sysusers \"\${CMAKE_INSTALL_PREFIX}/lib/sysusers.d/tcs34725-monitor.conf\")
  set(uid \"\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND EXISTS /run/systemd/system)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(uid STREQUAL \"0\")
    # Given by path: the prefix may be one that sysusers does not search.
    execute_process(COMMAND systemd-sysusers \"\${sysusers}\")
    execute_process(COMMAND udevadm control --reload)
    # The PWM chips too, as the postinst has it: the rule gives their export
    # and unexport to the group gpio.
    execute_process(COMMAND udevadm trigger --action=change --subsystem-match=i2c-dev --subsystem-match=gpio
                            --subsystem-match=pwm)
    execute_process(COMMAND systemctl daemon-reload)
    message(STATUS \"Done what the package's scripts do: \${steps}\")
  else()
    list(JOIN steps \"; \" shown)
    message(STATUS \"Still to do as root on the system that runs it (the package's scripts do it): \${shown}\")
  endif()
" ${TCS34725_SERVICE_INSTALL})

if(BUILD_TESTING)
  # A packager's staging install of this build (DESTDIR).
  set(no_service "")
  if(NOT TCS34725_HAS_SERVICE)
    set(no_service --no-service)
  endif()
  add_test(NAME staging_install COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/configure/staging-install ${no_service}
                                        ${CMAKE_CURRENT_BINARY_DIR} ${TCS34725_PROGRAMS})
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(TCS34725_DEB_ARCH armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(TCS34725_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(TCS34725_DEB_ARCH amd64)
else()
  set(TCS34725_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tcs34725-monitor)
set(CPACK_PACKAGE_CONTACT "${TCS34725_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TCS34725_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TCS34725 colour sensor monitor: records, MQTT, Prometheus, a service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Reads a TCS34725 colour light-to-digital sensor on a Raspberry Pi or another
Linux board: its colour, illuminance in lux and colour temperature, with an
automatic range from moonlight to sunlight, and drives a light by PWM.

It writes records as JSON Lines or CSV (to the journal under the service),
publishes them to an MQTT broker with Home Assistant's discovery, and writes
them for Prometheus' node exporter (textfile collector). The service
tcs34725-monitor.service (not enabled) runs it as the unprivileged user
tcs34725; its settings are in /etc/default/tcs34725-monitor.

tcs34725-monitor-linux uses Linux's own I2C and GPIO devices,
tcs34725-monitor-sim a simulated board, and tcs34725-monitor, where built,
the wiringPi GPIO library.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TCS34725_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The libraries the programs link come from the programs themselves
# (dpkg-shlibdeps). A cross build finds the target's through multiarch: the
# target architecture's libc6, libstdc++6, libgcc-s1 (and libi2c0 for the
# Linux-board monitor) installed on the build machine.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The accounts come from systemd-sysusers, or else the shadow tools.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd-sysusers | passwd")
# setfacl, with which the Prometheus drop-in lets the service write into the
# node exporter's directory.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS acl)
if(TARGET tcs34725-monitor)
  # The GPIO library does not come from the distribution, so no shlibs file
  # names its package: it is named here, and dpkg-shlibdeps is shown where the
  # library lies (it may be in a target root).
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", wiringpi")
  get_filename_component(TCS34725_WIRINGPI_LIBDIR ${WIRINGPI_LIBRARY} DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TCS34725_WIRINGPI_LIBDIR})
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/conffiles
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postrm)
if(TCS34725_NEEDS_ARMV7)
  # Refuses an ARMv6 CPU, which Raspberry Pi OS serves as armhf too.
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/preinst)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Read by cpack before it builds: a package that could not work is refused
# (cmake/package-checks.cmake).
configure_file(cmake/package-checks.cmake package-checks.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/package-checks.cmake)
include(CPack)

# Install rules, the systemd service and the Debian package. Included last,
# once every monitor target is defined.
include(GNUInstallDirs)

# Every monitor this build has, under bin/.
set(TCS34725_PROGRAMS tcs34725-monitor-sim)
foreach(program tcs34725-monitor-linux tcs34725-monitor)
  if(TARGET ${program})
    list(APPEND TCS34725_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${TCS34725_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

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
  set(TCS34725_SERVICE_BUS_CONDITION [=[
ExecCondition=/bin/sh -c 'test -r /dev/i2c-1 -a -w /dev/i2c-1']=])
else()
  if(TARGET tcs34725-monitor-linux)
    set(TCS34725_SERVICE_PROGRAM tcs34725-monitor-linux)
    # The bus the monitor is set to, /dev/i2c-1 unless the settings name one
    # (a path, or a bare bus number N for /dev/i2c-N).
    set(TCS34725_SERVICE_BUS_CONDITION [=[
ExecCondition=/bin/sh -c 'bus="$${TCS_LINUX_I2C_BUS:-/dev/i2c-1}"; case "$$bus" in ""|*[!0-9]*) ;; *) bus="/dev/i2c-$$bus" ;; esac; test -r "$$bus" -a -w "$$bus"']=])
  else()
    set(TCS34725_SERVICE_PROGRAM tcs34725-monitor-sim)
    set(TCS34725_SERVICE_BUS_CONDITION "# (The simulated board has no bus to wait for.)")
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
message(STATUS "The service runs ${TCS34725_SERVICE_PROGRAM}")

# The unit is written at install time, so that it names the prefix it is
# installed under (/usr in the package). Paths under lib/ are where systemd
# and udev look, below /usr and /usr/local alike.
set(TCS34725_UNIT ${CMAKE_CURRENT_BINARY_DIR}/unit/tcs34725-monitor.service)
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
  set(TCS34725_SERVICE_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${TCS34725_SERVICE_PROGRAM}\")
  set(TCS34725_SERVICE_BOARD_SETTINGS [=[${TCS34725_SERVICE_BOARD_SETTINGS}]=])
  set(TCS34725_SERVICE_BUS_CONDITION [=[${TCS34725_SERVICE_BUS_CONDITION}]=])
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/tcs34725-monitor.service.in\" \"${TCS34725_UNIT}\" @ONLY)
")
install(FILES ${TCS34725_UNIT} "${CMAKE_CURRENT_SOURCE_DIR}/packaging/tcs34725-monitor-bus@.service"
        DESTINATION lib/systemd/system)
# The same unit for this build's prefix, for the test of its sandbox.
set(TCS34725_SERVICE_EXECUTABLE ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${TCS34725_SERVICE_PROGRAM})
configure_file(packaging/tcs34725-monitor.service.in unit-as-configured/tcs34725-monitor.service @ONLY)
# MQTT's drop-ins, shipped for the administrator to copy into /etc.
install(FILES packaging/tcs34725-monitor-mqtt.conf DESTINATION share/tcs34725-monitor RENAME mqtt.conf)
install(FILES packaging/tcs34725-monitor-mqtt-password.conf DESTINATION share/tcs34725-monitor
        RENAME mqtt-password.conf)
# The unit as systemd sees it with both drop-ins: their lines after its own.
file(READ ${CMAKE_CURRENT_BINARY_DIR}/unit-as-configured/tcs34725-monitor.service TCS34725_UNIT_TEXT)
file(READ packaging/tcs34725-monitor-mqtt.conf TCS34725_MQTT_DROPIN_TEXT)
file(READ packaging/tcs34725-monitor-mqtt-password.conf TCS34725_PASSWORD_DROPIN_TEXT)
string(REPLACE "[Install]" "${TCS34725_MQTT_DROPIN_TEXT}${TCS34725_PASSWORD_DROPIN_TEXT}[Install]"
       TCS34725_UNIT_WITH_MQTT "${TCS34725_UNIT_TEXT}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/unit-with-mqtt/tcs34725-monitor.service "${TCS34725_UNIT_WITH_MQTT}")
if(BUILD_TESTING)
  # systemd's own rating of the sandbox: at most 2.0 of 10, with MQTT too.
  add_test(NAME service_exposure
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/unit-exposure
                   ${CMAKE_CURRENT_BINARY_DIR}/unit-as-configured/tcs34725-monitor.service 2.0)
  add_test(NAME service_exposure_with_mqtt
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/unit-exposure
                   ${CMAKE_CURRENT_BINARY_DIR}/unit-with-mqtt/tcs34725-monitor.service 2.0)
  set_tests_properties(service_exposure service_exposure_with_mqtt PROPERTIES SKIP_RETURN_CODE 77)
endif()
install(FILES packaging/tcs34725-monitor.sysusers DESTINATION lib/sysusers.d RENAME tcs34725-monitor.conf)
install(FILES packaging/tcs34725-monitor.rules DESTINATION lib/udev/rules.d RENAME 60-tcs34725-monitor.rules)
if(TARGET tcs34725-monitor)
  # Only the GPIO library maps the GPIO registers.
  install(FILES packaging/tcs34725-monitor-gpiomem.rules DESTINATION lib/udev/rules.d
          RENAME 60-tcs34725-monitor-gpiomem.rules)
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
set(CPACK_PACKAGE_CONTACT "tcs34725-monitor maintainers <maintainers@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Monitor for the TCS34725 colour sensor, with a systemd service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Prints the sensor's colour readings and interrupt state, one line per
measurement. tcs34725-monitor-linux uses Linux's own I2C and GPIO devices,
tcs34725-monitor-sim a simulated board, and tcs34725-monitor, where built,
the wiringPi GPIO library. The service tcs34725-monitor.service (not
enabled) runs one of them as the unprivileged user tcs34725.]=])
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
if(TARGET tcs34725-monitor)
  # The GPIO library does not come from the distribution, so no shlibs file
  # names its package: it is named here, and dpkg-shlibdeps is shown where the
  # library lies (it may be in a target root).
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", wiringpi")
  get_filename_component(TCS34725_WIRINGPI_LIBDIR ${WIRINGPI_LIBRARY} DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TCS34725_WIRINGPI_LIBDIR})
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postrm)
if(TCS34725_NEEDS_ARMV7)
  # Refuses an ARMv6 CPU, which Raspberry Pi OS serves as armhf too.
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/preinst)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

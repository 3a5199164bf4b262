# Cross build for 32-bit ARM boards (Raspberry Pi OS armhf) with Debian's
# arm-linux-gnueabihf toolchain. Target programs, the tests among them, run
# here under ARM user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(TCS34725_TARGET_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${TCS34725_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TCS34725_QEMU_ARM qemu-arm)
if(TCS34725_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TCS34725_QEMU_ARM} -L ${TCS34725_TARGET_SYSROOT})
endif()

# Cross build for 32-bit ARM boards (Raspberry Pi OS armhf) with Debian's
# arm-linux-gnueabihf toolchain (g++-arm-linux-gnueabihf); programs run here
# under qemu-arm. Takes a target root: see debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TCS34725_TARGET_TRIPLE arm-linux-gnueabihf)
set(TCS34725_TARGET_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

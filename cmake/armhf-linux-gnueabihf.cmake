# Cross build for 32-bit ARM boards (Raspberry Pi OS armhf) with Debian's
# arm-linux-gnueabihf toolchain (g++-arm-linux-gnueabihf); programs run here
# under qemu-arm. Takes a target root: see debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TCS34725_TARGET_TRIPLE arm-linux-gnueabihf)
set(TCS34725_TARGET_QEMU qemu-arm)
# Everything here is built by one compiler, so GCC's notes on the argument
# passing that changed in GCC 7.1 concern nothing.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

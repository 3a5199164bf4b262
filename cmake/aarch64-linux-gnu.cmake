# Cross build for 64-bit ARM boards (Raspberry Pi OS arm64) with Debian's
# aarch64-linux-gnu toolchain (g++-aarch64-linux-gnu); programs run here
# under qemu-aarch64. Takes a target root: see debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TCS34725_TARGET_TRIPLE aarch64-linux-gnu)
set(TCS34725_TARGET_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

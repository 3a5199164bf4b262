# Whether this build's programs need an ARMv7 CPU or later: true of a 32-bit
# ARM build whose linked programs say so in their build attributes
# (Tag_CPU_arch). Debian's armhf toolchain links ARMv7 Thumb-2 start files,
# libgcc and libc_nonshared into every program, whatever -march says; a build
# on an ARMv6 system (Raspberry Pi OS on a Pi 1 or Zero) gives ARMv6 ones.
# Sets TCS34725_NEEDS_ARMV7.
set(TCS34725_NEEDS_ARMV7 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/armv7-probe)
  file(WRITE ${probe}/probe.cpp "#include <string>\nint main(int argc, char**) { return std::to_string(argc).size() > 1; }\n")
  try_compile(TCS34725_ARM_PROBE_LINKED ${probe}/build ${probe}/probe.cpp COPY_FILE ${probe}/probe)
  set(arch "")
  if(TCS34725_ARM_PROBE_LINKED AND CMAKE_READELF)
    execute_process(COMMAND ${CMAKE_READELF} -A ${probe}/probe OUTPUT_VARIABLE attributes ERROR_QUIET)
    if(attributes MATCHES "Tag_CPU_arch: v([0-9]+)")
      set(arch ${CMAKE_MATCH_1})
    endif()
  endif()
  if(NOT arch)
    message(WARNING "Cannot tell which ARM architecture this build's programs need (readelf -A of a linked program): "
                    "the package will not check the CPU it is installed on")
  else()
    message(STATUS "ARM programs built: ARMv${arch} (Tag_CPU_arch of a linked program)")
    if(arch GREATER_EQUAL 7)
      set(TCS34725_NEEDS_ARMV7 ON)
    endif()
  endif()
endif()

# Shared part of the cross toolchain files for Debian's cross compilers.
# The including file sets CMAKE_SYSTEM_PROCESSOR, TCS34725_TARGET_TRIPLE (the
# GNU triplet, which is also the Debian multiarch name) and
# TCS34725_TARGET_QEMU (the user-mode emulator's program name).
#
# Target root: a copy of the board's root file system (for example the
# mounted image or an rsync of a Raspberry Pi), for libraries that exist only
# there, such as the GPIO library. Give it as -DTCS34725_TARGET_ROOT=<dir>
# (or in the environment variable of the same name), or as
# -DCMAKE_SYSROOT=<dir> when the root also carries the C library's development
# files and the compiler should use them instead of its own. Libraries,
# headers and CMake packages are then searched inside that root first
# (-DCMAKE_PREFIX_PATH=/opt/x means <root>/opt/x), and the linker resolves
# the dependencies of the root's shared libraries (libcrypt for the GPIO
# library) in the root's library directories.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TCS34725_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TCS34725_TARGET_TRIPLE}-g++)

# The cross compiler's own C and C++ run-time libraries.
set(TCS34725_TOOLCHAIN_ROOT /usr/${TCS34725_TARGET_TRIPLE})

if(NOT TCS34725_TARGET_ROOT AND DEFINED ENV{TCS34725_TARGET_ROOT})
  set(TCS34725_TARGET_ROOT "$ENV{TCS34725_TARGET_ROOT}")
endif()
if(NOT TCS34725_TARGET_ROOT AND CMAKE_SYSROOT)
  set(TCS34725_TARGET_ROOT "${CMAKE_SYSROOT}")
endif()
# The toolchain file is read again for every configure check, where only the
# variables listed here are known.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TCS34725_TARGET_ROOT)

set(CMAKE_FIND_ROOT_PATH ${TCS34725_TOOLCHAIN_ROOT})
if(TCS34725_TARGET_ROOT)
  get_filename_component(TCS34725_TARGET_ROOT "${TCS34725_TARGET_ROOT}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${TCS34725_TARGET_ROOT}")
    message(FATAL_ERROR "TCS34725_TARGET_ROOT: ${TCS34725_TARGET_ROOT} is not a directory")
  endif()
  list(PREPEND CMAKE_FIND_ROOT_PATH "${TCS34725_TARGET_ROOT}")
  # A shared library names its own dependencies by soname only; the linker
  # must find them to check that every symbol resolves.
  set(TCS34725_RPATH_LINK "")
  foreach(dir lib/${TCS34725_TARGET_TRIPLE} usr/lib/${TCS34725_TARGET_TRIPLE}
              usr/local/lib/${TCS34725_TARGET_TRIPLE} lib usr/lib usr/local/lib)
    if(IS_DIRECTORY "${TCS34725_TARGET_ROOT}/${dir}")
      string(APPEND TCS34725_RPATH_LINK " -Wl,-rpath-link,${TCS34725_TARGET_ROOT}/${dir}")
    endif()
  endforeach()
  # Set, not appended to: CMake reads this file more than once.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${TCS34725_RPATH_LINK}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${TCS34725_RPATH_LINK}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Target programs, the tests among them, run here under user-mode emulation.
# The dynamic loader and the C library must come from one build of it: the
# loader reads this machine's library cache, which lists the target's
# libraries once they are installed through multiarch (libc6:<arch>); the
# emulator then runs the multiarch loader, as an installed package does.
# Otherwise it runs the cross toolchain's own.
find_program(TCS34725_QEMU ${TCS34725_TARGET_QEMU})
if(TCS34725_QEMU)
  if(EXISTS /lib/${TCS34725_TARGET_TRIPLE}/libc.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TCS34725_QEMU})
    if(NOT EXISTS /usr/lib/${TCS34725_TARGET_TRIPLE}/libstdc++.so.6)
      message(WARNING "The target's C library is installed through multiarch but its C++ library is not: "
                      "target programs will not start under ${TCS34725_TARGET_QEMU} "
                      "(install libstdc++6 and libgcc-s1 for the target architecture)")
    endif()
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TCS34725_QEMU} -L ${TCS34725_TOOLCHAIN_ROOT})
  endif()
endif()

# Shared by the cross toolchain files, which set CROSS_TRIPLE (the cross
# compiler's), CROSS_PROCESSOR and CROSS_DEB_ARCH first, and may set
# CROSS_MULTIARCH (the library directory's triple, when it differs from the
# compiler's) and CROSS_QEMU (the emulator's name, when it differs from the
# processor's), CROSS_QEMU_CPU (the CPU model the tests run on, when not
# qemu's default) and CROSS_NO_FPU (the binaries must run on a core without
# an FPU). Each target finds libmd and zlib in build/sysroot/ARCH, which
# scripts/install-cross-deps builds, and its C library in /usr/TRIPLE, the
# cross compiler's. The tests run under qemu-user-static, every program
# static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)
if(NOT DEFINED CROSS_MULTIARCH)
  set(CROSS_MULTIARCH ${CROSS_TRIPLE})
endif()
if(NOT DEFINED CROSS_QEMU)
  set(CROSS_QEMU ${CROSS_PROCESSOR})
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_MULTIARCH})
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${CROSS_QEMU}-static)
if(DEFINED CROSS_QEMU_CPU)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${CROSS_QEMU_CPU})
endif()
set(PREFLIGHT_DEB_ARCH ${CROSS_DEB_ARCH})

get_filename_component(CROSS_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/${CROSS_DEB_ARCH}
                       ABSOLUTE)
if(NOT EXISTS ${CROSS_SYSROOT}/.complete)
  message(FATAL_ERROR "no ${CROSS_DEB_ARCH} sysroot: run scripts/install-cross-deps")
endif()
# Only the cross C library and the sysroot: nothing of this machine's /usr
# may stand in for the target's.
list(APPEND CMAKE_FIND_ROOT_PATH ${CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No GoogleTest package for the target: it is built from its sources.
set(PREFLIGHT_GTEST_SOURCE /usr/src/googletest)
if(CROSS_NO_FPU)
  # The library members the run and the tests reach, without FPU
  # instructions (scripts/lib/build-fpu-free), linked ahead of the static
  # libraries, whose hard-float members they replace: every executable of
  # these targets is static. GoogleTest is its soft-float build.
  set(fpu_free ${CROSS_SYSROOT}/fpu-free)
  if(NOT EXISTS ${fpu_free}/.complete)
    message(FATAL_ERROR "no FPU-free objects for ${CROSS_DEB_ARCH}: run scripts/install-cross-deps")
  endif()
  # The objects are glibc's and go into the programs linked with it only
  # (CMakeLists.txt): a musl binary is soft-float throughout.
  file(GLOB PREFLIGHT_FPU_FREE_OBJECTS ${fpu_free}/run/*.o)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
  # After the program's objects and before the C++ runtime's own, in every
  # program but those linked with musl (CMakeLists.txt).
  set(PREFLIGHT_FPU_FREE_LIBRARY ${fpu_free}/libtests.a)
  unset(PREFLIGHT_GTEST_SOURCE)
  set(GTest_DIR ${fpu_free}/gtest/lib/cmake/GTest)
endif()
# The tests are linked static: no glibc of the target is installed
# where qemu would look for it, and a booted guest holds no library at all.
set(PREFLIGHT_TESTS_STATIC ON)

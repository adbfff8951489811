# Cross build for 32-bit ARM Linux (armhf) against Debian 11's glibc 2.31 instead of the host's
# cross glibc, so that what we build also runs on bullseye-era systems (Debian 11, Raspberry Pi
# OS bullseye, Ubuntu 20.04). The sysroot comes from scripts/make-old-sysroot.sh, which configuring
# the top-level project runs itself (see old-sysroot.cmake):
#
#   cmake -S . -B build/armhf-bullseye -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-old-glibc.cmake
#
# Everything else (compilers, qemu for the tests) is as in armhf-toolchain.cmake, which this
# file builds on. The sanitizers don't work here: their runtimes exist only for the host's glibc.

include("${CMAKE_CURRENT_LIST_DIR}/old-sysroot.cmake")
# try_compile projects get a fresh cache: hand them the same tree.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVIN_OLD_SYSROOT)

if(NOT EXISTS "${TARVIN_OLD_SYSROOT}/.tarvin-sysroot")
  message(FATAL_ERROR "No finished bullseye sysroot at ${TARVIN_OLD_SYSROOT}: run scripts/make-old-sysroot.sh ${TARVIN_OLD_SYSROOT}")
endif()
if(TARVIN_OLD_SYSROOT MATCHES "[ \t]")
  # The paths below go into flag strings, which the generators pass to the shell unquoted.
  message(FATAL_ERROR "The sysroot path must not contain blanks: ${TARVIN_OLD_SYSROOT}")
endif()

# Test programs then run under qemu-arm on bullseye's own loader and libc, as on a real system.
set(TARVIN_ARMHF_LIBS "${TARVIN_OLD_SYSROOT}" CACHE PATH "armhf userland that test programs run against under qemu-arm")
include("${CMAKE_CURRENT_LIST_DIR}/armhf-toolchain.cmake")

set(CMAKE_SYSROOT "${TARVIN_OLD_SYSROOT}")
# find_library() and friends must see bullseye's files, never the host's cross glibc.
set(CMAKE_FIND_ROOT_PATH "${TARVIN_OLD_SYSROOT}")

# --sysroot alone isn't enough. gcc searches its own tool directory (/usr/arm-linux-gnueabihf,
# holding the host's cross glibc, 2.36 on Debian 12) BEFORE the sysroot, for headers, for
# crt1.o/crti.o/crtn.o and for -lc: a plain --sysroot build compiles against the new headers and
# links the new crt1.o, and the program wants GLIBC_2.34 (__libc_start_main). So:
#
# Headers: -nostdinc drops gcc's whole built-in list; we put back, in gcc's own order, its C++
# headers, its compiler headers (stddef.h, arm_neon.h, ...) and then bullseye's. Leaving the tool
# directory anywhere on the list would let a header bullseye lacks (sys/single_threaded.h) be
# found there, and libstdc++'s headers would then use what glibc 2.31 doesn't have.
include("${CMAKE_CURRENT_LIST_DIR}/cxx-includes.cmake")
tarvin_gcc_include(_tarvin_gcc_include)
tarvin_cxx_includes(_tarvin_cxx_includes)
set(_tarvin_sys_includes
  "-isystem ${_tarvin_gcc_include} -isystem ${TARVIN_OLD_SYSROOT}/usr/include/arm-linux-gnueabihf -isystem ${TARVIN_OLD_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "-nostdinc ${_tarvin_sys_includes}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc${_tarvin_cxx_includes} ${_tarvin_sys_includes}")

# Linking: -B puts bullseye's library directories ahead of the tool directory, both for the crt
# files and for -l lookups. gcc keeps taking crtbegin/crtend, libgcc and libstdc++ from its own
# directory, which is what we want.
# -static-libstdc++ -static-libgcc: bullseye's libstdc++.so.6 is gcc 10's and lacks what gcc 12's
# headers use, and the host's libstdc++.so.6 wants glibc 2.34; so the C++ runtime goes inside.
# glibc-compat.o: gcc 12's libstdc++.a was built against a newer glibc and refers to
# __libc_single_threaded (glibc 2.32; we define it as 0, "there may be threads", which is always
# safe) and arc4random (glibc 2.36, reached through std::runtime_error -> std::random_device).
# The object defines both, hidden; see the script for the source.
# Shared libraries and modules get the same, as plugins link the same runtime pieces.
set(_tarvin_link
  "-B${TARVIN_OLD_SYSROOT}/usr/lib/arm-linux-gnueabihf/ -B${TARVIN_OLD_SYSROOT}/lib/arm-linux-gnueabihf/ -static-libstdc++ -static-libgcc ${TARVIN_OLD_SYSROOT}/tarvin-compat/glibc-compat.o")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tarvin_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tarvin_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_tarvin_link}")

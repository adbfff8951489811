# Cross build of a launcher template against an old glibc instead of the host's: Debian 11's (2.31),
# so that what we build also runs on bullseye-era systems (Debian 11, Raspberry Pi OS bullseye,
# Ubuntu 20.04), or that of the oldest later release the archive serves for the architecture,
# linked so that the template needs no newer symbol versions than what it calls
# (scripts/sysroot-oldest.sh). TARVIN_TARGET names a glibc row of cmake/targets.cmake: linux-arm
# (the default), linux-arm64, linux-x64, linux-x86, linux-ppc64le, linux-s390x or linux-riscv64.
# The sysroot comes from scripts/make-old-sysroot.sh, which configuring the top-level project runs
# itself (see old-sysroot.cmake):
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-glibc.cmake -DTARVIN_TARGET=linux-arm64
#
# The sanitizers don't work here: their runtimes exist only for the host's glibc.

include("${CMAKE_CURRENT_LIST_DIR}/old-sysroot.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake")
tarvin_cross_toolchain(glibc TARVIN_OLD_SYSROOT glibc)

# No binfmt_misc on the build machines: ctest starts every test program of a foreign target
# through qemu, on the sysroot's own loader and libc, as on a real system. The host's own target
# runs its programs directly.
tarvin_host_target(_tarvin_host)
if(NOT _tarvin_host STREQUAL TARVIN_TARGET)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVIN_TARGET_EMULATOR} -L ${TARVIN_OLD_SYSROOT})
endif()

# --sysroot alone isn't enough. gcc searches its own directories BEFORE the sysroot, for headers,
# for crt1.o/crti.o/crtn.o and for -lc: a cross gcc its tool directory (/usr/<triple>, holding the
# host's cross glibc, 2.36 on Debian 12), the host's gcc /usr/lib/<triple> by a path relative to
# itself that the sysroot does not prefix. A plain --sysroot build compiles against the host's
# headers and links its libc.so.6 instead of the tree's stand-in, and the program wants GLIBC_2.34
# (__libc_start_main). So:
#
# Headers: -nostdinc drops gcc's whole built-in list; we put back, in gcc's own order, its C++
# headers, its compiler headers (stddef.h, arm_neon.h, ...) and then the tree's. Leaving the
# host's glibc headers anywhere on the list would let a header the tree lacks
# (sys/single_threaded.h in bullseye's) be found there, and libstdc++'s headers would then use
# what the tree's glibc doesn't have.
include("${CMAKE_CURRENT_LIST_DIR}/cxx-includes.cmake")
tarvin_gcc_include(_tarvin_gcc_include)
tarvin_cxx_includes(_tarvin_cxx_includes)
set(_tarvin_sys_includes
  "-isystem ${_tarvin_gcc_include} -isystem ${TARVIN_OLD_SYSROOT}/usr/include/${TARVIN_TARGET_MULTIARCH} -isystem ${TARVIN_OLD_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "-nostdinc ${_tarvin_sys_includes}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc${_tarvin_cxx_includes} ${_tarvin_sys_includes}")

# Linking: -B puts the tree's library directories ahead of gcc's own, both for the crt files and
# for -l lookups (libc.so there names the stand-ins of scripts/sysroot-oldest.sh). gcc keeps taking
# crtbegin/crtend, libgcc and libstdc++ from its own directory, which is what we want.
# -static-libstdc++ -static-libgcc: an old tree's libstdc++.so.6 (gcc 10's in bullseye) lacks what
# gcc 12's headers use, and the host's libstdc++.so.6 wants glibc 2.34; so the C++ runtime goes
# inside.
# glibc-compat.o: gcc 12's libstdc++.a was built against a newer glibc and refers to
# __libc_single_threaded (glibc 2.32; we define it as 0, "there may be threads", which is always
# safe) and arc4random (glibc 2.36, reached through std::runtime_error -> std::random_device).
# The object defines both, hidden, and on a tree of glibc 2.33 or later the stat functions that
# became symbols of 2.33 there; see the script for the source.
# Shared libraries and modules get the same, as plugins link the same runtime pieces. (The launcher
# and its floor take the tree's start files alone, from TARVIN_START_FILES, without gcc's
# crtbegin/crtend: cmake/launcher-link.cmake.)
set(TARVIN_START_FILES ${TARVIN_OLD_SYSROOT}/usr/lib/${TARVIN_TARGET_MULTIARCH})
set(_tarvin_link
  "-B${TARVIN_OLD_SYSROOT}/usr/lib/${TARVIN_TARGET_MULTIARCH}/ -B${TARVIN_OLD_SYSROOT}/lib/${TARVIN_TARGET_MULTIARCH}/ -static-libstdc++ -static-libgcc ${TARVIN_OLD_SYSROOT}/tarvin-compat/glibc-compat.o")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tarvin_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tarvin_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_tarvin_link}")

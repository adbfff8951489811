# Cross build of a musl template (Alpine and other musl systems), with the same glibc-targeting
# cross compiler as the glibc template of that architecture and Debian's musl as the C library.
# TARVIN_TARGET names a musl row of cmake/targets.cmake: linux-musl-arm (the default),
# linux-musl-arm64, linux-musl-x64, linux-musl-x86, linux-musl-ppc64le, linux-musl-s390x or
# linux-musl-riscv64. The sysroot comes from scripts/make-old-sysroot.sh --arch
# ARCH --libc musl, which configuring the top-level project runs itself (see old-sysroot.cmake):
#
#   cmake --preset musl-armhf    # or musl-arm64, musl-x64, musl-x86, ...
#
# Debian builds no C++ runtime for musl, and the glibc-built libstdc++.a and libsupc++.a may not
# be linked into a program for musl. The launcher takes nothing from them: in C++20 the string
# class is instantiated in our own objects, not taken from the library, and
# crt/runtime_support.cpp supplies the allocation functions and the library's raise points.
# So every program of this tree links with -nodefaultlibs: musl's libc.so and gcc's libgcc.a
# (compiler helpers such as __aeabi_uldivmod) and nothing else, and a C++ runtime function that
# slips in fails the link instead of binding a glibc-built piece.
#
# The unit tests are not built here: GoogleTest needs the full C++ runtime.

include("${CMAKE_CURRENT_LIST_DIR}/old-sysroot.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake")
tarvin_cross_toolchain(musl TARVIN_MUSL_SYSROOT musl --libc musl)

# Debian's multiarch name for musl is the glibc one with "musl" for "gnu" (arm-linux-musleabihf).
string(REPLACE "-gnu" "-musl" _tarvin_musl_triplet "${TARVIN_TARGET_MULTIARCH}")

# No binfmt_misc on the build machines: ctest starts every test program through qemu, on the
# sysroot, which is also the minimal musl userland they run on.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVIN_TARGET_EMULATOR} -L ${TARVIN_MUSL_SYSROOT})

# gcc's built-in header list ends in the tool directory, which holds glibc's headers: -nostdinc,
# then the C++ headers, gcc's own and musl's. The C++ headers were configured for glibc; the
# sysroot's prelude answers the two glibc names they test (see scripts/sysroot-musl.sh).
include("${CMAKE_CURRENT_LIST_DIR}/cxx-includes.cmake")
tarvin_gcc_include(_tarvin_gcc_include)
tarvin_cxx_includes(_tarvin_cxx_includes)
set(_tarvin_sys_includes "-isystem ${_tarvin_gcc_include} -isystem ${TARVIN_MUSL_SYSROOT}/usr/include/${_tarvin_musl_triplet}")
set(CMAKE_C_FLAGS_INIT "-nostdinc ${_tarvin_sys_includes}")
set(CMAKE_CXX_FLAGS_INIT
  "-nostdinc${_tarvin_cxx_includes} ${_tarvin_sys_includes} -include ${TARVIN_MUSL_SYSROOT}/tarvin-compat/cxx-prelude.h")
# On aarch64 gcc makes every atomic operation a call into libgcc's helpers, which choose between
# the ARMv8.1 instructions and the older exclusive pairs once at start-up by asking glibc's private
# __getauxval; musl has no such function. Inline exclusive pairs run on every ARMv8 processor.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  string(APPEND CMAKE_C_FLAGS_INIT " -mno-outline-atomics")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -mno-outline-atomics")
endif()

# -B puts musl's crt files ahead of those of the tool directory (glibc's), -L its libc.so ahead of
# glibc's; gcc's built-in interpreter is glibc's. gcc keeps taking crtbegin/crtend from its own
# directory: they hold no C library code. (The launcher and its floor take musl's start files
# alone, from TARVIN_START_FILES: cmake/launcher-link.cmake.)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE _tarvin_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tarvin_rc)
if(NOT _tarvin_rc EQUAL 0 OR NOT EXISTS "${_tarvin_libgcc}")
  message(FATAL_ERROR "${CMAKE_C_COMPILER} -print-libgcc-file-name failed")
endif()
set(TARVIN_START_FILES ${TARVIN_MUSL_SYSROOT}/usr/lib/${_tarvin_musl_triplet})
set(_tarvin_link
  "-B${TARVIN_MUSL_SYSROOT}/usr/lib/${_tarvin_musl_triplet}/ -B${TARVIN_MUSL_SYSROOT}/lib/${_tarvin_musl_triplet}/ -L${TARVIN_MUSL_SYSROOT}/lib/${_tarvin_musl_triplet} -Wl,--dynamic-linker=${TARVIN_TARGET_INTERPRETER} -nodefaultlibs")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tarvin_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tarvin_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_tarvin_link}")
# musl has one library for what glibc splits into libc, libdl, libpthread and libm; libgcc.a goes
# last, after everything that may call its helpers.
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-lc ${_tarvin_libgcc}")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-lc ${_tarvin_libgcc}")
# CMake's own compiler checks link with the standard libraries above left out, which leaves
# musl's start files without a libc: they build a static library instead, which is enough to
# read the compiler's ABI (pointer size, library architecture). Every real link of the tree is
# the check that linking works.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

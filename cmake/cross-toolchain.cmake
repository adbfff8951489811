# What both toolchain files do first: take the TARVIN_TARGET row of cmake/targets.cmake, make sure
# it is of this file's C library family and that its sysroot is finished, and point the compilers
# and every find_*() at that sysroot alone.
#
#   tarvin_cross_toolchain(LIBC SYSROOT_VARIABLE WHAT [SCRIPT_OPTION...])
#
# WHAT names the sysroot in the error ("glibc", "musl"); the options are those that
# scripts/make-old-sysroot.sh needs besides --arch to make it. A macro: everything it sets must
# reach the toolchain file's scope.
macro(tarvin_cross_toolchain _libc _sysroot_variable _what)
  tarvin_target_row(${TARVIN_TARGET} TARVIN_TARGET)
  if(NOT TARVIN_TARGET_LIBC STREQUAL "${_libc}")
    message(FATAL_ERROR "${TARVIN_TARGET} is a ${TARVIN_TARGET_LIBC} target: "
      "build it with cmake/toolchain-${TARVIN_TARGET_LIBC}.cmake")
  endif()
  # try_compile projects get a fresh cache: hand them the same target and tree.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVIN_TARGET ${_sysroot_variable})

  set(_tarvin_sysroot "${${_sysroot_variable}}")
  if(NOT EXISTS "${_tarvin_sysroot}/.tarvin-sysroot")
    string(JOIN " " _tarvin_script_options --arch ${TARVIN_TARGET_DEBIAN_ARCH} ${ARGN})
    message(FATAL_ERROR "No finished ${_what} sysroot at ${_tarvin_sysroot}: "
      "run scripts/make-old-sysroot.sh ${_tarvin_script_options} ${_tarvin_sysroot}")
  endif()
  if(_tarvin_sysroot MATCHES "[ \t]")
    # The sysroot's paths go into flag strings, which the generators pass to the shell unquoted.
    message(FATAL_ERROR "The sysroot path must not contain blanks: ${_tarvin_sysroot}")
  endif()

  # Set even for the host's own processor: a template tree is a cross tree, whose programs link
  # against the sysroot and whose tarvin-bind is built by a nested host tree
  # (cmake/host-bind.cmake).
  set(CMAKE_SYSTEM_NAME Linux)
  string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${TARVIN_TARGET_TRIPLE}")
  set(CMAKE_C_COMPILER ${TARVIN_TARGET_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${TARVIN_TARGET_TRIPLE}-g++)
  # Debian's name for the architecture's directories in the sysroot: the triple, but for i386
  # (i386-linux-gnu, built by i686-linux-gnu-gcc).
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch OUTPUT_VARIABLE TARVIN_TARGET_MULTIARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tarvin_rc)
  if(NOT _tarvin_rc EQUAL 0 OR NOT TARVIN_TARGET_MULTIARCH)
    message(FATAL_ERROR "${CMAKE_C_COMPILER} -print-multiarch failed (is g++-${TARVIN_TARGET_TRIPLE} installed?)")
  endif()

  set(CMAKE_SYSROOT "${_tarvin_sysroot}")
  # find_library() and friends must see the sysroot's files, never the host's C library.
  set(CMAKE_FIND_ROOT_PATH "${_tarvin_sysroot}")
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endmacro()

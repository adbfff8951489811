# The Debian 11 sysroot that cmake/toolchain-glibc.cmake builds the TARVIN_TARGET template against,
# one per Debian architecture of cmake/targets.cmake. Included twice: by the top-level
# CMakeLists.txt before project(), which assembles the tree when it is missing, and by the
# toolchain file, which only needs its path. Assembling must happen before project(): an error
# inside the toolchain file is followed by cmake's own misleading ones (no make program, no
# compiler), and a missing sysroot should read as exactly that.

# Toolchain files are read again inside every try_compile project, where CMAKE_SOURCE_DIR is that
# project's; this file's own directory can be trusted.
include("${CMAKE_CURRENT_LIST_DIR}/targets.cmake")
set(TARVIN_TARGET linux-arm CACHE STRING "The target to build the template for (a row of cmake/targets.cmake)")
tarvin_target_row(${TARVIN_TARGET} _tarvin_sysroot)
get_filename_component(_tarvin_old_sysroot_default
  "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-bullseye-${_tarvin_sysroot_DEBIAN_ARCH}" ABSOLUTE)
set(TARVIN_OLD_SYSROOT "${_tarvin_old_sysroot_default}" CACHE PATH
  "Debian 11 ${_tarvin_sysroot_DEBIAN_ARCH} sysroot made by scripts/make-old-sysroot.sh")
set(TARVIN_OLD_SYSROOT_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../scripts/make-old-sysroot.sh")

# Runs scripts/make-old-sysroot.sh for TARVIN_OLD_SYSROOT; the script returns at once for a tree
# that is complete and of its current recipe, and replaces an older one.
function(tarvin_make_old_sysroot)
  set(arch ${_tarvin_sysroot_DEBIAN_ARCH})
  if(NOT EXISTS "${TARVIN_OLD_SYSROOT}/.tarvin-sysroot")
    message(STATUS "Assembling the Debian 11 ${arch} sysroot in ${TARVIN_OLD_SYSROOT} "
      "(scripts/make-old-sysroot.sh: Debian's packages, a few seconds, once)")
  endif()
  execute_process(COMMAND "${TARVIN_OLD_SYSROOT_SCRIPT}" --arch ${arch} "${TARVIN_OLD_SYSROOT}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "scripts/make-old-sysroot.sh --arch ${arch} ${TARVIN_OLD_SYSROOT} failed "
      "(see its message above); run it by hand to retry")
  endif()
endfunction()

# The sysroots that the armhf toolchain files build against: Debian 11's glibc for
# cmake/armhf-old-glibc.cmake and Debian's musl for cmake/toolchain-musl.cmake, the musl one also
# the musl userland that the glibc tree's tests start its template on. Included twice: by the
# top-level CMakeLists.txt before project(), which assembles the tree when it is missing, and by
# the toolchain file, which only needs its path. Assembling must happen before project(): an error
# inside the toolchain file is followed by cmake's own misleading ones (no make program, no
# compiler), and a missing sysroot should read as exactly that.

# Toolchain files are read again inside every try_compile project, where CMAKE_SOURCE_DIR is that
# project's; this file's own directory can be trusted.
get_filename_component(_tarvin_old_sysroot_default "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-bullseye-armhf" ABSOLUTE)
set(TARVIN_OLD_SYSROOT "${_tarvin_old_sysroot_default}" CACHE PATH
  "Debian 11 armhf sysroot made by scripts/make-old-sysroot.sh")
get_filename_component(_tarvin_musl_sysroot_default "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-musl-armhf" ABSOLUTE)
set(TARVIN_MUSL_SYSROOT "${_tarvin_musl_sysroot_default}" CACHE PATH
  "musl armhf sysroot made by scripts/make-old-sysroot.sh --libc musl")
set(TARVIN_OLD_SYSROOT_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../scripts/make-old-sysroot.sh")

# Runs scripts/make-old-sysroot.sh [options] DIR for the sysroot described by what; the script
# returns at once for a tree that is complete and of its current recipe, and replaces an older one.
function(tarvin_make_sysroot dir what)
  if(NOT EXISTS "${dir}/.tarvin-sysroot")
    message(STATUS "Assembling the ${what} in ${dir} "
      "(scripts/make-old-sysroot.sh: Debian's packages, a few seconds, once)")
  endif()
  execute_process(COMMAND "${TARVIN_OLD_SYSROOT_SCRIPT}" ${ARGN} "${dir}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " options)
    string(STRIP "${options} ${dir}" command)
    message(FATAL_ERROR "scripts/make-old-sysroot.sh ${command} failed (see its message above); "
      "run it by hand to retry")
  endif()
endfunction()

function(tarvin_make_old_sysroot)
  tarvin_make_sysroot("${TARVIN_OLD_SYSROOT}" "Debian 11 armhf sysroot")
endfunction()

function(tarvin_make_musl_sysroot)
  tarvin_make_sysroot("${TARVIN_MUSL_SYSROOT}" "musl armhf sysroot" --libc musl)
endfunction()

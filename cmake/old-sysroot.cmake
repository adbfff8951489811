# The sysroots that the template toolchain files build the TARVIN_TARGET template against: Debian's
# glibc for cmake/toolchain-glibc.cmake, one per Debian architecture of cmake/targets.cmake, and
# Debian's musl for cmake/toolchain-musl.cmake, for the architectures the table has a musl target
# for; each from the oldest release that the archive serves for the architecture (bullseye where it
# still does, see scripts/make-old-sysroot.sh). A glibc tree of such an architecture also gets the musl tree: its tests start the
# template on that musl userland, where it must not start. Included twice: by the top-level
# CMakeLists.txt before project(), which assembles the trees when they are missing, and by the
# toolchain file, which only needs their paths. Assembling must happen before project(): an error
# inside the toolchain file is followed by cmake's own misleading ones (no make program, no
# compiler), and a missing sysroot should read as exactly that.

# Toolchain files are read again inside every try_compile project, where CMAKE_SOURCE_DIR is that
# project's; this file's own directory can be trusted.
include("${CMAKE_CURRENT_LIST_DIR}/targets.cmake")
# Each toolchain file builds the targets of its C library; without a choice, the armhf one.
if(CMAKE_TOOLCHAIN_FILE MATCHES "toolchain-musl\\.cmake$")
  set(_tarvin_default_target linux-musl-arm)
else()
  set(_tarvin_default_target linux-arm)
endif()
set(TARVIN_TARGET ${_tarvin_default_target} CACHE STRING "The target to build the template for (a row of cmake/targets.cmake)")
tarvin_target_row(${TARVIN_TARGET} _tarvin_sysroot)
set(TARVIN_OLD_SYSROOT_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../scripts/make-old-sysroot.sh")
if(_tarvin_sysroot_LIBC STREQUAL "glibc")
  get_filename_component(_tarvin_old_sysroot_default
    "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-glibc-${_tarvin_sysroot_DEBIAN_ARCH}" ABSOLUTE)
  set(TARVIN_OLD_SYSROOT "${_tarvin_old_sysroot_default}" CACHE PATH
    "glibc ${_tarvin_sysroot_DEBIAN_ARCH} sysroot made by scripts/make-old-sysroot.sh")
endif()
# The release asked for first; a tree of another one (a test's, say) asks for that one.
set(TARVIN_SYSROOT_RELEASE bullseye CACHE STRING
  "The Debian release that scripts/make-old-sysroot.sh takes the glibc sysroot from, or the first it serves after it")
tarvin_musl_target_of(${_tarvin_sysroot_DEBIAN_ARCH} _tarvin_musl_target)
if(_tarvin_musl_target)
  get_filename_component(_tarvin_musl_sysroot_default
    "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-musl-${_tarvin_sysroot_DEBIAN_ARCH}" ABSOLUTE)
  set(TARVIN_MUSL_SYSROOT "${_tarvin_musl_sysroot_default}" CACHE PATH
    "musl ${_tarvin_sysroot_DEBIAN_ARCH} sysroot made by scripts/make-old-sysroot.sh --libc musl")
endif()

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

# The trees that TARVIN_TARGET's tree needs: its own, and the musl userland of a glibc tree.
function(tarvin_make_sysroots)
  set(arch ${_tarvin_sysroot_DEBIAN_ARCH})
  if(DEFINED TARVIN_MUSL_SYSROOT)
    tarvin_make_sysroot("${TARVIN_MUSL_SYSROOT}" "musl ${arch} sysroot" --arch ${arch} --libc musl)
  endif()
  if(DEFINED TARVIN_OLD_SYSROOT)
    tarvin_make_sysroot("${TARVIN_OLD_SYSROOT}" "glibc ${arch} sysroot" --arch ${arch} --release ${TARVIN_SYSROOT_RELEASE})
  endif()
endfunction()

# tarvin_sysroot_release(DIR OUT): the Debian release that the finished sysroot DIR was made from
# ("bullseye"), as its stamp names it.
function(tarvin_sysroot_release dir out)
  file(STRINGS "${dir}/.tarvin-sysroot" suites REGEX "^suites ")
  string(REGEX MATCH "^suites ([a-z]+)" _ "${suites}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "The stamp of ${dir} names no release: run scripts/make-old-sysroot.sh --force for it")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

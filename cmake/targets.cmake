# The targets the launcher is built for. Everything that differs between them is a field of this
# table; the sources know only the architecture name, which reaches them as one compile
# definition (see platform/CMakeLists.txt).
#
#   name              triple               arch   interpreter                  emulator      debian libc   foreign      preset      flags
set(TARVIN_TARGET_TABLE
  "linux-arm         arm-linux-gnueabihf  arm    /lib/ld-linux-armhf.so.3     qemu-arm      armhf  glibc  linux-arm64  armhf       -O2,-flto"
  "linux-arm64       aarch64-linux-gnu    arm64  /lib/ld-linux-aarch64.so.1   qemu-aarch64  arm64  glibc  linux-arm    arm64       -Os,-flto,-mbranch-protection=none,-mno-outline-atomics,-fomit-frame-pointer"
  "linux-x64         x86_64-linux-gnu     x64    /lib64/ld-linux-x86-64.so.2  qemu-x86_64   amd64  glibc  linux-arm    x64         -Os,-flto,-fcf-protection=none"
  "linux-musl-arm    arm-linux-gnueabihf  arm    /lib/ld-musl-armhf.so.1      qemu-arm      armhf  musl   linux-arm64  musl-armhf  -O2,-flto"
  "linux-musl-arm64  aarch64-linux-gnu    arm64  /lib/ld-musl-aarch64.so.1    qemu-aarch64  arm64  musl   linux-arm    musl-arm64  -Os,-flto,-mbranch-protection=none,-fomit-frame-pointer,-mcmodel=tiny"
  "linux-musl-x64    x86_64-linux-gnu     x64    /lib/ld-musl-x86_64.so.1     qemu-x86_64   amd64  musl   linux-arm    musl-x64    -Os,-flto,-fcf-protection=none")
# triple: the cross compiler, which is glibc's also for a musl target: the musl sysroot replaces its
#   C library (cmake/toolchain-musl.cmake).
# emulator: what runs the target's programs on this (x86_64) build machine against a userland
#   other than the host's; the host's own target runs its programs directly on the host userland.
# debian: the Debian architecture of the target's sysroot (scripts/make-old-sysroot.sh --arch).
# libc: glibc (Debian 11's, cmake/toolchain-glibc.cmake) or musl (cmake/toolchain-musl.cmake).
# foreign: a target of the other ELF class, whose compiler builds the library that the loader must
#   refuse as being for the wrong architecture.
# preset: the configure preset that builds the template, in build/<preset>.
# flags: the compiler options, comma-separated, that the target's optimised trees (every build type
#   but Debug) compile and link their launcher and its floor with, after the build type's own;
#   docs/building.md's "Build flags" says why each target has its own. The hardening common to
#   every target is in cmake/code-flags.cmake.

set(_tarvin_target_fields TRIPLE ARCH INTERPRETER EMULATOR DEBIAN_ARCH LIBC FOREIGN PRESET FLAGS)

# Every target's name, in the table's order.
set(TARVIN_TARGETS "")
foreach(_tarvin_row IN LISTS TARVIN_TARGET_TABLE)
  string(REGEX MATCH "^[^ \t]+" _tarvin_row_name "${_tarvin_row}")
  list(APPEND TARVIN_TARGETS ${_tarvin_row_name})
endforeach()

# tarvin_target_row(NAME PREFIX): sets PREFIX_TRIPLE, PREFIX_ARCH, ... for the target NAME in the
# caller's scope; a name not in the table is a configuration error.
macro(tarvin_target_row _name _prefix)
  set(_tarvin_found "")
  foreach(_tarvin_row IN LISTS TARVIN_TARGET_TABLE)
    string(REGEX REPLACE "[ \t]+" ";" _tarvin_row "${_tarvin_row}")
    list(POP_FRONT _tarvin_row _tarvin_row_name)
    if(_tarvin_row_name STREQUAL "${_name}")
      set(_tarvin_found 1)
      foreach(_tarvin_field IN LISTS _tarvin_target_fields)
        list(POP_FRONT _tarvin_row ${_prefix}_${_tarvin_field})
      endforeach()
    endif()
  endforeach()
  if(NOT _tarvin_found)
    list(JOIN TARVIN_TARGETS ", " _tarvin_names)
    message(FATAL_ERROR "Unknown target '${_name}'; the targets are ${_tarvin_names}")
  endif()
endmacro()

# The host's own target, for the host trees, which build against the host's C library.
macro(tarvin_host_target _out)
  if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(${_out} linux-x64)
  elseif(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(${_out} linux-arm64)
  elseif(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^arm")
    set(${_out} linux-arm)
  else()
    message(FATAL_ERROR "No target for a ${CMAKE_HOST_SYSTEM_PROCESSOR} host")
  endif()
endmacro()

# tarvin_musl_target_of(DEBIAN_ARCH OUT): the musl target of that Debian architecture, or "" if the
# table has none.
function(tarvin_musl_target_of _debian _out)
  set(_found "")
  foreach(_name IN LISTS TARVIN_TARGETS)
    tarvin_target_row(${_name} _candidate)
    if(_candidate_LIBC STREQUAL "musl" AND _candidate_DEBIAN_ARCH STREQUAL "${_debian}")
      set(_found ${_name})
    endif()
  endforeach()
  set(${_out} "${_found}" PARENT_SCOPE)
endfunction()

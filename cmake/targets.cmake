# The targets the launcher is built for. Everything that differs between them is a field of this
# table; the sources know only the architecture name, which reaches them as one compile
# definition (see platform/CMakeLists.txt).
#
#   name                triple                   arch     interpreter                       emulator       debian   libc   foreign    page   layout  preset         lacks          flags
set(TARVIN_TARGET_TABLE
  "linux-arm           arm-linux-gnueabihf      arm      /lib/ld-linux-armhf.so.3          qemu-arm       armhf    glibc  linux-arm64  65536  joined  armhf          -              -O2,-flto"
  "linux-arm64         aarch64-linux-gnu        arm64    /lib/ld-linux-aarch64.so.1        qemu-aarch64   arm64    glibc  linux-arm    65536  joined  arm64          -              -Os,-flto,-mbranch-protection=none,-mno-outline-atomics,-fomit-frame-pointer"
  "linux-x64           x86_64-linux-gnu         x64      /lib64/ld-linux-x86-64.so.2       qemu-x86_64    amd64    glibc  linux-arm    4096   joined  x64            -              -Os,-flto,-fcf-protection=none"
  "linux-x86           i686-linux-gnu           x86      /lib/ld-linux.so.2                qemu-i386      i386     glibc  linux-x64    4096   joined  x86            -              -Os,-flto,-fcf-protection=none"
  "linux-ppc64le       powerpc64le-linux-gnu    ppc64le  /lib64/ld64.so.2                  qemu-ppc64le   ppc64el  glibc  linux-x86    65536  joined  ppc64le        -              -Os,-flto,-mtraceback=no"
  "linux-s390x         s390x-linux-gnu          s390x    /lib/ld64.so.1                    qemu-s390x     s390x    glibc  linux-x86    4096   joined  s390x          -              -Os,-flto"
  "linux-riscv64       riscv64-linux-gnu        riscv64  /lib/ld-linux-riscv64-lp64d.so.1  qemu-riscv64   riscv64  glibc  linux-x86    4096   joined  riscv64        unaligned,clz  -Os,-flto"
  "linux-musl-arm      arm-linux-gnueabihf      arm      /lib/ld-musl-armhf.so.1           qemu-arm       armhf    musl   linux-arm64  65536  joined  musl-armhf     -              -O2,-flto"
  "linux-musl-arm64    aarch64-linux-gnu        arm64    /lib/ld-musl-aarch64.so.1         qemu-aarch64   arm64    musl   linux-arm    65536  joined  musl-arm64     -              -Os,-flto,-mbranch-protection=none,-fomit-frame-pointer,-mcmodel=tiny"
  "linux-musl-x64      x86_64-linux-gnu         x64      /lib/ld-musl-x86_64.so.1          qemu-x86_64    amd64    musl   linux-arm    4096   joined  musl-x64       -              -Os,-flto,-fcf-protection=none"
  "linux-musl-x86      i686-linux-gnu           x86      /lib/ld-musl-i386.so.1            qemu-i386      i386     musl   linux-x64    4096   joined  musl-x86       -              -Os,-flto,-fcf-protection=none"
  "linux-musl-ppc64le  powerpc64le-linux-gnu    ppc64le  /lib/ld-musl-powerpc64le.so.1     qemu-ppc64le   ppc64el  musl   linux-x86    65536  split   musl-ppc64le   -              -Os,-flto,-mtraceback=no"
  "linux-musl-s390x    s390x-linux-gnu          s390x    /lib/ld-musl-s390x.so.1           qemu-s390x     s390x    musl   linux-x86    4096   split   musl-s390x     -              -Os,-flto"
  "linux-musl-riscv64  riscv64-linux-gnu        riscv64  /lib/ld-musl-riscv64.so.1         qemu-riscv64   riscv64  musl   linux-x86    4096   joined  musl-riscv64   unaligned,clz  -flto")
# triple: the cross compiler, which is glibc's also for a musl target: the musl sysroot replaces its
#   C library (cmake/toolchain-musl.cmake).
# emulator: what runs the target's programs on this (x86_64) build machine against a userland
#   other than the host's; the host's own target runs its programs directly on the host userland.
# debian: the Debian architecture of the target's sysroot (scripts/make-old-sysroot.sh --arch).
# libc: glibc (cmake/toolchain-glibc.cmake) or musl (cmake/toolchain-musl.cmake), each from the
#   oldest Debian release that the archive still serves for the architecture.
# foreign: a target of the other ELF class, whose compiler builds the library that the loader must
#   refuse as being for the wrong architecture.
# page: the largest page of the architecture's kernels, in bytes, which everything the tree links is
#   laid out for (cmake/launcher-link.cmake): 64 KiB where 64-bit ARM and POWER kernels may run
#   with such pages (a 32-bit ARM program runs on the 64-bit ARM kernel too), 4 KiB elsewhere.
# layout: how the launcher's writable data lies in its file (cmake/launcher-link.cmake): joined,
#   behind the part that is read-only after relocation, in one segment, as ld lays it out, or
#   split, ahead of that part in a segment of its own, so that the file holds no padding and the
#   template grows byte by byte rather than in steps of 4 KiB.
# preset: the configure preset that builds the template, in build/<preset>.
# lacks: what the row's baseline CPU does without that the launcher's own runtime pieces would
#   otherwise count on, comma-separated, or -: unaligned, fast access to a word at any address
#   (crt/runtime_memory.c's memcpy then moves words only where they are aligned); clz, an
#   instruction that counts leading zeros (crt/arena.c then finds a block's size class without
#   one). RV64GC promises neither.
# flags: the compiler options, comma-separated, that the target's optimised trees (every build type
#   but Debug) compile and link their launcher and its floor with, after the build type's own;
#   docs/building.md's "Build flags" says why each target has its own. The hardening common to
#   every target is in cmake/code-flags.cmake.

set(_tarvin_target_fields TRIPLE ARCH INTERPRETER EMULATOR DEBIAN_ARCH LIBC FOREIGN PAGE LAYOUT PRESET LACKS FLAGS)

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
  elseif(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(${_out} linux-x86)
  elseif(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(ppc64le|s390x|riscv64)$")
    set(${_out} linux-${CMAKE_HOST_SYSTEM_PROCESSOR})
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

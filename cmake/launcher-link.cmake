# Link settings of the launcher executable, which tarvin_launcher_link() applies to a target, and
# the page layout of everything a 32-bit ARM tree links.
include(CheckPIESupported)
check_pie_supported()

if(TARVIN_LIBC STREQUAL "musl")
  # musl's dlopen is in libc itself; its libdl.a is an empty stub, and -ldl could find glibc's.
  set(CMAKE_DL_LIBS "")
endif()

# A 64-bit ARM kernel runs with 4, 16 or 64 KiB pages, and a 32-bit program on it gets the same
# pages; the kernel and the loaders map a segment whose file offset and address disagree modulo
# their page only by failing: the program dies before its first instruction, a library does not
# load. So everything an ARM tree links (the launcher, the fake resolvers, the benchmark's floor)
# is laid out for 64 KiB pages, which suits every page size, as 64-bit ARM's linker does by itself.
#
# ld then also ends the read-only-after-relocation part on a 64 KiB boundary, which pads the
# launcher's file up to the next 64 KiB (on 64-bit ARM, more padding than code). The launcher is
# linked with ld's own script for these options, changed in one line, so that the data keeps
# 64 KiB congruence but that part ends on a 4 KiB boundary, as common-page-size says: the file
# grows by at most the 4 KiB it always could (8 KiB on 64-bit ARM, below). On a kernel with larger
# pages the loaders round that end down to their page, so the last partial page stays writable
# after relocation.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|aarch64)")
  set(_tarvin_page_options -z max-page-size=65536 -z common-page-size=4096)
  string(REPLACE ";" "," _tarvin_page_linker "${_tarvin_page_options}")
  add_link_options(LINKER:${_tarvin_page_linker})
  # The script ld uses for a launcher link (see tarvin_launcher_link for the options).
  execute_process(COMMAND ${CMAKE_LINKER} -pie -z relro -z now -z noseparate-code ${_tarvin_page_options} --verbose
    OUTPUT_VARIABLE _tarvin_ld_verbose RESULT_VARIABLE _tarvin_ld_result)
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" _tarvin_ld_script "${_tarvin_ld_verbose}")
  set(_tarvin_ld_script "${CMAKE_MATCH_1}")
  # In ld's first pass DATA_SEGMENT_ALIGN (a, b) puts the data at the next a-aligned address plus
  # the offset within a of the text's end; the line before it takes that offset modulo 64 KiB, less
  # the 4 KiB page DATA_SEGMENT_ALIGN (4 KiB, ...) adds back whenever that offset is not aligned.
  # ld then moves the data to end the read-only-after-relocation part on a page boundary. On 64-bit
  # ARM that move was seen to take the data below the text's end, so that its file offset would
  # fall inside the text and ld placed it a whole 64 KiB further into the file; so there the line
  # keeps the 4 KiB page, at the price of up to 4 KiB more padding.
  set(_tarvin_ld_default "  . = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_tarvin_ld_back " - ((. & 0xfff) != 0 ? 0x1000 : 0)")
  else()
    set(_tarvin_ld_back "")
  endif()
  set(_tarvin_ld_64k "  . = ALIGN (0x10000) + (. & 0xffff)${_tarvin_ld_back};
  . = DATA_SEGMENT_ALIGN (0x1000, 0x1000);")
  string(FIND "${_tarvin_ld_script}" "${_tarvin_ld_default}" _tarvin_ld_at)
  if(NOT _tarvin_ld_result EQUAL 0 OR _tarvin_ld_at EQUAL -1)
    message(FATAL_ERROR "${CMAKE_LINKER} --verbose gave no default linker script with the line '${_tarvin_ld_default}'")
  endif()
  string(REPLACE "${_tarvin_ld_default}" "${_tarvin_ld_64k}" _tarvin_ld_script "${_tarvin_ld_script}")
  set(TARVIN_LAUNCHER_SCRIPT ${CMAKE_BINARY_DIR}/launcher-64k.ld)
  set(_tarvin_ld_old "")
  if(EXISTS ${TARVIN_LAUNCHER_SCRIPT})
    file(READ ${TARVIN_LAUNCHER_SCRIPT} _tarvin_ld_old)
  endif()
  # Rewritten only when it changes, so that configuring again relinks nothing.
  if(NOT _tarvin_ld_old STREQUAL "${_tarvin_ld_script}\n")
    file(WRITE ${TARVIN_LAUNCHER_SCRIPT} "${_tarvin_ld_script}\n")
  endif()
endif()

function(tarvin_launcher_link target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    # The same RUNPATH in the build tree and when installed, so installing never rewrites it.
    INSTALL_RPATH "$ORIGIN/velmardeps"
    BUILD_WITH_INSTALL_RPATH ON
    ENABLE_EXPORTS OFF)
  target_link_options(${target} PRIVATE
    # Bind every symbol at load time and make the relocated data read-only afterwards.
    LINKER:-z,now LINKER:-z,relro
    LINKER:-z,noexecstack
    # RUNPATH (new dtags), not RPATH: LD_LIBRARY_PATH keeps precedence over it.
    LINKER:--enable-new-dtags
    # x86-64's ld gives code pages of its own by default, padding each segment to a page: 8 KiB
    # of a 64 KiB template. ARM's ld lays out so already.
    LINKER:-z,noseparate-code
    LINKER:--gc-sections)
  if(TARVIN_LAUNCHER_SCRIPT)
    target_link_options(${target} PRIVATE LINKER:-T,${TARVIN_LAUNCHER_SCRIPT})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${TARVIN_LAUNCHER_SCRIPT})
  endif()
  if(TARVIN_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(TARVIN_LIBC STREQUAL "musl")
    # musl's crti.o defines _init and _fini unhidden, and its libc.so defines them as well, so the
    # linker would export the program's; the loader runs them through the dynamic section alone.
    target_link_options(${target} PRIVATE LINKER:--version-script=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/no-exports.map
      # The link map beside the program shows which files went in: musl's and gcc's, no glibc's.
      LINKER:-Map=$<TARGET_FILE:${target}>.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/no-exports.map)
  endif()
endfunction()

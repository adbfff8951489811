# Link settings of the launcher executable, which tarvin_launcher_link() applies to a target, and
# the page layout of everything a tree links whose row asks for pages larger than 4 KiB.
include(CheckPIESupported)
check_pie_supported()

if(TARVIN_LIBC STREQUAL "musl")
  # musl's dlopen is in libc itself; its libdl.a is an empty stub, and -ldl could find glibc's.
  set(CMAKE_DL_LIBS "")
endif()

# A 64-bit ARM kernel runs with 4, 16 or 64 KiB pages, and a 32-bit program on it gets the same
# pages; a POWER kernel often with 64 KiB ones (Debian's does). The kernel and the loaders map a
# segment whose file offset and address disagree modulo their page only by failing: the program
# dies before its first instruction, a library does not load. So everything such a tree links
# (the launcher, the fake resolvers, the benchmark's floor) is laid out for the largest page of
# its row, which suits every smaller one, as 64-bit ARM's and POWER's linkers do by themselves.
#
# ld then also ends the read-only-after-relocation part on such a boundary, which pads the
# launcher's file up to the next 64 KiB (on 64-bit ARM, more padding than code). The launcher is
# linked with ld's own script for these options, changed in two lines, so that the data keeps
# 64 KiB congruence but that part ends on a 4 KiB boundary, as common-page-size says: the file
# grows by less than the 4 KiB it always could. On a kernel with larger pages the loaders round
# that end down to their page, so the last partial page stays writable after relocation.
#
# A row whose layout is "split" pads nothing in the file at all. That end must lie on a page, and
# in a segment each byte's address and file offset agree modulo the page, so with the writable
# data behind it the file is padded up to that page: the template grows in steps of 4 KiB, and
# two of them (musl-ppc64le, musl-s390x) sat a few hundred bytes below one that 40 KiB does not
# hold. Here the writable data (.data) goes ahead of the read-only part instead, in a segment of
# its own whose addresses lie two pages below, and the read-only part's segment holds nothing else
# in the file: it ends with the zero-filled data, and the part is padded to the row's page in
# memory only. The file holds the code, the data and the read-only part back to back, and the
# part is whole on every page size, 64 KiB included. The price: one more segment for the kernel to
# map and its 56-byte header, and, since the data's segment begins inside a page, musl's loader
# gives the part of that page before the data to its allocator (see below), up to some 800
# instructions of every start. (The segment's end is padded to its page in memory, as the last
# segment's is, which keeps the rest of that page from the allocator as well.)
set(_tarvin_ld_options -pie -z relro -z now -z noseparate-code)
if(TARVIN_TARGET_PAGE GREATER 4096)
  set(_tarvin_page_options -z max-page-size=${TARVIN_TARGET_PAGE} -z common-page-size=4096)
  string(REPLACE ";" "," _tarvin_page_linker "${_tarvin_page_options}")
  add_link_options(LINKER:${_tarvin_page_linker})
  list(APPEND _tarvin_ld_options ${_tarvin_page_options})
endif()
# The script ld uses for a launcher link (see tarvin_launcher_link for the options).
execute_process(COMMAND ${CMAKE_LINKER} ${_tarvin_ld_options} --verbose
  OUTPUT_VARIABLE _tarvin_ld_verbose RESULT_VARIABLE _tarvin_ld_result)
string(REGEX MATCH "\n=+\n(.*)\n=+\n" _tarvin_ld_script "${_tarvin_ld_verbose}")
set(_tarvin_ld_script "${CMAKE_MATCH_1}")
# RISC-V's script places the GOT after the part that is read-only after relocation, so that with
# every symbol bound at load time the addresses of the imported functions would stay writable.
set(_tarvin_got_line "  .got            : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }\n")
set(_tarvin_relro_end "  . = DATA_SEGMENT_RELRO_END (0, .);")
string(FIND "${_tarvin_ld_script}" "${_tarvin_relro_end}" _tarvin_relro_at)
string(FIND "${_tarvin_ld_script}" "${_tarvin_got_line}" _tarvin_got_at)
set(_tarvin_got_late OFF)
if(NOT _tarvin_relro_at EQUAL -1 AND _tarvin_got_at GREATER _tarvin_relro_at)
  set(_tarvin_got_late ON)
endif()
if(TARVIN_TARGET_PAGE GREATER 4096 OR TARVIN_TARGET_LAYOUT STREQUAL "split" OR TARVIN_LIBC STREQUAL "musl"
   OR _tarvin_got_late)
  function(_tarvin_ld_missing _text)
    message(FATAL_ERROR "${CMAKE_LINKER} --verbose gave no default linker script with the line '${_text}'")
  endfunction()
  # Replaces the text default (a regular expression with REGEX first) of the script with new.
  function(_tarvin_ld_edit _default _new)
    set(_mode "")
    if(_default STREQUAL "REGEX")
      set(_mode REGEX)
      set(_default "${_new}")
      set(_new "${ARGV2}")
      string(REGEX MATCH "${_default}" _found "${_tarvin_ld_script}")
    else()
      string(FIND "${_tarvin_ld_script}" "${_default}" _at)
      set(_found "")
      if(NOT _at EQUAL -1)
        set(_found 1)
      endif()
    endif()
    if(NOT _tarvin_ld_result EQUAL 0 OR _found STREQUAL "")
      _tarvin_ld_missing("${_default}")
    endif()
    string(${_mode} REPLACE "${_default}" "${_new}" _script "${_tarvin_ld_script}")
    set(_tarvin_ld_script "${_script}" PARENT_SCOPE)
  endfunction()
  # Takes the script's text from the line first through the line last out of it, into out.
  function(_tarvin_ld_take _first _last _out)
    string(FIND "${_tarvin_ld_script}" "${_first}" _from)
    string(FIND "${_tarvin_ld_script}" "${_last}" _to)
    if(NOT _tarvin_ld_result EQUAL 0 OR _from EQUAL -1 OR _to LESS _from)
      _tarvin_ld_missing("${_first}")
    endif()
    string(LENGTH "${_last}" _last_length)
    math(EXPR _length "${_to} + ${_last_length} - ${_from}")
    string(SUBSTRING "${_tarvin_ld_script}" ${_from} ${_length} _taken)
    string(REPLACE "${_taken}" "" _script "${_tarvin_ld_script}")
    set(${_out} "${_taken}" PARENT_SCOPE)
    set(_tarvin_ld_script "${_script}" PARENT_SCOPE)
  endfunction()
  math(EXPR _tarvin_page_mask "${TARVIN_TARGET_PAGE} - 1" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR _tarvin_page_hex "${TARVIN_TARGET_PAGE}" OUTPUT_FORMAT HEXADECIMAL)
  # The first address past the current one that matches its file offset modulo the page, rounded
  # up to 16 bytes (the largest alignment of the sections that follow, so that rounding never takes
  # a section below it), and the same two pages further: ld starts a segment of its own there.
  set(_tarvin_next_page "ALIGN (${_tarvin_page_hex}) + ALIGN (. & ${_tarvin_page_mask}, 0x10)")
  set(_tarvin_page_after_next "ALIGN (${_tarvin_page_hex}) + ${_tarvin_page_hex} + ALIGN (. & ${_tarvin_page_mask}, 0x10)")
  if(TARVIN_TARGET_LAYOUT STREQUAL "split")
    # Everything that *(.data .data.*) takes but the relocated read-only data (.data.rel.ro and
    # .data.rel.ro.*, which the read-only part's own statement must still get): ld gives an input
    # section to the first statement that names it, and the writable data's now comes first.
    _tarvin_ld_take("  .data           :\n" "  _edata = .; PROVIDE (edata = .);\n" _tarvin_data)
    string(FIND "${_tarvin_data}" "*(.data .data.* .gnu.linkonce.d.*)" _tarvin_at)
    if(_tarvin_at EQUAL -1)
      _tarvin_ld_missing("*(.data .data.* .gnu.linkonce.d.*)")
    endif()
    string(REPLACE "*(.data .data.* .gnu.linkonce.d.*)"
      "*(.data .data.[!r]* .data.r .data.r[!e]* .data.re .data.re[!l]* .data.rel .data.rel[!.]* .data.rel.[!r]* .data.rel.r .data.rel.r[!o]* .data.rel.ro[!.]* .gnu.linkonce.d.*)"
      _tarvin_data "${_tarvin_data}")
    # The writable data right after the code, zero-filled to the end of its page in memory (when
    # there is any: an empty segment would be one more), and the read-only part two pages on from
    # the data's end; that part's end, which DATA_SEGMENT_RELRO_END takes as exp + offset, is the
    # next page boundary, where the zero-filled data then begins, so that ld moves nothing to
    # reach it.
    _tarvin_ld_edit("  . = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));"
      "  . = ${_tarvin_next_page};\n${_tarvin_data}  .data.tail (NOLOAD) : { . = SIZEOF (.data) != 0 ? ALIGN (${_tarvin_page_hex}) : .; }\n  . = ALIGN (${_tarvin_page_hex}) + ${_tarvin_page_hex} + ALIGN (_edata & ${_tarvin_page_mask}, 0x10);\n  . = DATA_SEGMENT_ALIGN (0x10, 0x10);")
    _tarvin_ld_edit("  . = DATA_SEGMENT_RELRO_END (0, .);"
      "  . = DATA_SEGMENT_RELRO_END (ALIGN (${_tarvin_page_hex}) - ., .);\n  . = ALIGN (${_tarvin_page_hex});")
  elseif(TARVIN_TARGET_PAGE GREATER 4096)
    # ld lays out the data with DATA_SEGMENT_ALIGN (MAXPAGESIZE, ...), and with -z relro moves it so
    # that the part read-only after relocation ends on a MAXPAGESIZE boundary. Here the data starts
    # at the next page's address for its file offset; DATA_SEGMENT_ALIGN (16, 16) then leaves it
    # there, and that part is padded to its 4 KiB page right before DATA_SEGMENT_RELRO_END, which
    # ld answers by moving the part up until it ends on the page. The file thus holds less than a
    # page of padding, the least that ending that part on a page allows. (Aligned to 4 KiB by
    # DATA_SEGMENT_ALIGN itself, ld may also move the part down a page to save one, which with the
    # 64 KiB congruence here can take the data below the text's end in the file, and ld then
    # places it 64 KiB further.)
    _tarvin_ld_edit("  . = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));"
      "  . = ${_tarvin_next_page};\n  . = DATA_SEGMENT_ALIGN (0x10, 0x10);")
    _tarvin_ld_edit("  . = DATA_SEGMENT_RELRO_END (0, .);" "  . = ALIGN (0x1000);\n  . = DATA_SEGMENT_RELRO_END (0, .);")
  endif()
  if(_tarvin_got_late)
    # Into that part, right before its end, as the other architectures' scripts have it.
    string(REPLACE "${_tarvin_got_line}" "" _tarvin_ld_script "${_tarvin_ld_script}")
    _tarvin_ld_edit("${_tarvin_relro_end}" "${_tarvin_got_line}${_tarvin_relro_end}")
  endif()
  if(TARVIN_LIBC STREQUAL "musl")
    # musl's loader hands the part of the last page that the writable segment leaves free to its
    # allocator, which sets that memory up at once: 700 to 1,400 instructions of every start (the
    # more, the larger the part), more than the few kilobytes save the allocations that the loader
    # makes later. So the zero-filled data runs to the end of the largest page, which costs the
    # file nothing.
    _tarvin_ld_edit(REGEX "(\n  \\.bss +:\n  {[^}]*)\\. = ALIGN\\(\\. != 0 \\? [0-9]+ / 8 : 1\\);"
      "\\1. = ALIGN (CONSTANT (MAXPAGESIZE));")
  endif()
  set(TARVIN_LAUNCHER_SCRIPT ${CMAKE_BINARY_DIR}/launcher.ld)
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
    # ld ends the dynamic section with five empty entries by default, four of them room for tools
    # such as prelink that add tags after linking; nothing does to a template. One stays: it is
    # the end that the loaders read up to, and 0 would leave none.
    LINKER:--spare-dynamic-tags=1
    LINKER:--gc-sections)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^aarch64")
    # The Cortex-A53 erratum 843419 fix (gcc asks for it) rewrites an address computation that
    # falls on the last two words of a 4 KiB page. By default ld may do so through a veneer in a
    # section of its own, aligned to 4 KiB so as not to move the code behind it: up to 4 KiB of
    # zeros in the template. The ADR form rewrites the instruction in place, which reaches every
    # address of a program this small (and ld fails the link should it not).
    target_link_options(${target} PRIVATE LINKER:--fix-cortex-a53-843419=adr)
  endif()
  if(TARVIN_LAUNCHER_SCRIPT)
    target_link_options(${target} PRIVATE LINKER:-T,${TARVIN_LAUNCHER_SCRIPT})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${TARVIN_LAUNCHER_SCRIPT})
  endif()
  if(TARVIN_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(TARVIN_START_FILES)
    # The C library's start files alone, without gcc's crtbeginS.o and crtendS.o: those register
    # transactional-memory clones and exception frames, of which the launcher has none, and define
    # __dso_handle for the destructors of static objects, of which it has none either (a link that
    # needed one would fail). They cost every start two or three weak symbols looked up in vain,
    # the finalisation call at exit, two relocations and two more calls, and a template some 450
    # bytes.
    target_link_options(${target} PRIVATE -nostartfiles ${TARVIN_START_FILES}/Scrt1.o ${TARVIN_START_FILES}/crti.o)
    target_link_libraries(${target} PRIVATE ${TARVIN_START_FILES}/crtn.o)
  endif()
  if(TARVIN_LIBC STREQUAL "musl")
    # The C library ahead of the program's own objects: ld takes a definition of ours that a
    # shared library after it defines too for one the library may call, and keeps it from
    # --gc-sections, so the byte routines that nothing calls (crt/runtime_memory.c) would stay.
    # (glibc's libc.so would go ahead of libdl.so.2 in the needed libraries, which changes the
    # order in which every symbol is looked up.)
    target_link_options(${target} PRIVATE -lc)
    # musl's crti.o defines _init and _fini unhidden, and its libc.so defines them as well, so the
    # linker would export the program's; the loader runs them through the dynamic section alone.
    target_link_options(${target} PRIVATE LINKER:--version-script=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/no-exports.map
      # The link map beside the program shows which files went in: musl's and gcc's, no glibc's.
      LINKER:-Map=$<TARGET_FILE:${target}>.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/no-exports.map)
  endif()
endfunction()

# Link settings of the launcher executable. tarvin_launcher_link() applies them to a target.
include(CheckPIESupported)
check_pie_supported()

if(TARVIN_LIBC STREQUAL "musl")
  # musl's dlopen is in libc itself; its libdl.a is an empty stub, and -ldl could find glibc's.
  set(CMAKE_DL_LIBS "")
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

# How the launcher's code is generated: its target's optimisation (the flags field of its row of
# cmake/targets.cmake) and the hardening every target gets. The top-level project and the
# benchmark's floor (bench/CMakeLists.txt) both take it from here, so that the floor is built as
# the launcher it is compared with.
#
#   tarvin_code_flags(INTERFACE_TARGET)
#
# expects TARVIN_TARGET_FLAGS and TARVIN_LIBC from the target's row.
function(tarvin_code_flags interface)
  string(REPLACE "," ";" _tarvin_row_flags "${TARVIN_TARGET_FLAGS}")
  # A debug tree keeps its -O0 for the debugger and the sanitizers; every other build type takes
  # the row's flags after its own, and links with them too, since an LTO link compiles again.
  set(_optimised "$<NOT:$<CONFIG:Debug>>")
  target_compile_options(${interface} INTERFACE "$<${_optimised}:${_tarvin_row_flags}>"
    # A canary in every function with an array or an address-taken local: a copy runs with the
    # rights of whoever starts it, set-user-ID ones included, on paths and variables its caller
    # chooses.
    -fstack-protector-strong)
  target_link_options(${interface} INTERFACE "$<${_optimised}:${_tarvin_row_flags}>")
  # A bare -flto leaves the link-time compiler no job count, so it compiles its partitions one after
  # the other and warns that it does ("using serial compilation of 2 LTRANS jobs"). auto takes
  # make's job server or the machine's threads; the partitions, and so the code, stay the same.
  if("-flto" IN_LIST _tarvin_row_flags)
    target_link_options(${interface} INTERFACE "$<${_optimised}:-flto=auto>")
  endif()
  # glibc's checked forms of the calls whose buffer sizes the compiler knows; they need the
  # optimiser's view of those sizes, so not in a debug tree. musl has no such forms.
  if(TARVIN_LIBC STREQUAL "glibc")
    target_compile_definitions(${interface} INTERFACE "$<${_optimised}:_FORTIFY_SOURCE=2>")
  endif()
endfunction()

# Whether the compiler's stack protector calls __stack_chk_fail_local, the hidden name that gcc uses
# in position-independent code for 32-bit x86, which the C library supplies from a static library
# that a musl template does not link (crt/musl_stack_guard.c stands in): TARVIN_LOCAL_STACK_GUARD.
if(NOT DEFINED TARVIN_LOCAL_STACK_GUARD)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -x c -fPIE -O2 -fstack-protector-all -S -o - -
    INPUT_FILE ${CMAKE_CURRENT_LIST_DIR}/stack-guard-probe.c OUTPUT_VARIABLE _tarvin_guard_code
    RESULT_VARIABLE _tarvin_guard_rc ERROR_QUIET)
  if(NOT _tarvin_guard_rc EQUAL 0)
    message(FATAL_ERROR "${CMAKE_C_COMPILER} could not compile cmake/stack-guard-probe.c")
  endif()
  string(FIND "${_tarvin_guard_code}" "__stack_chk_fail_local" _tarvin_guard_at)
  if(_tarvin_guard_at EQUAL -1)
    set(TARVIN_LOCAL_STACK_GUARD OFF CACHE INTERNAL "The stack protector calls __stack_chk_fail_local")
  else()
    set(TARVIN_LOCAL_STACK_GUARD ON CACHE INTERNAL "The stack protector calls __stack_chk_fail_local")
  endif()
endif()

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

# tarvin_cxx_includes(<out-var>): the compiler's C++ header directories, in its own order, as
# " -isystem DIR" flags, for cross builds that pass -nostdinc to drop the cross compiler's C
# library headers and then name the sysroot's. The C++ headers themselves stay the compiler's.
function(tarvin_cxx_includes out_var)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE cxx_v RESULT_VARIABLE rc)
  string(REGEX MATCH "#include <\\.\\.\\.> search starts here:\n(.*)End of search list" _ "${cxx_v}")
  string(REPLACE "\n" ";" search "${CMAKE_MATCH_1}")
  set(flags "")
  foreach(dir IN LISTS search)
    string(STRIP "${dir}" dir)
    if(dir MATCHES "/c\\+\\+/")
      file(REAL_PATH "${dir}" dir)
      string(APPEND flags " -isystem ${dir}")
    endif()
  endforeach()
  if(NOT rc EQUAL 0 OR flags STREQUAL "")
    message(FATAL_ERROR "Cannot find the C++ headers of ${CMAKE_CXX_COMPILER}")
  endif()
  set(${out_var} "${flags}" PARENT_SCOPE)
endfunction()

# tarvin_gcc_include(<out-var>): gcc's own header directory (stddef.h, arm_neon.h, ...).
function(tarvin_gcc_include out_var)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "${CMAKE_C_COMPILER} -print-file-name=include failed")
  endif()
  set(${out_var} "${dir}" PARENT_SCOPE)
endfunction()

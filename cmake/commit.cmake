# The commit identifier printed by the invocation record and carried by the version what-string,
# and the build's date (SOURCE_DATE_EPOCH) that the Debian package stamps on its files. Both come
# from the checkout, so that every clone of one commit builds the same bytes whenever it builds:
#
#   TARVIN_COMMIT             the cache variable if set (a tree from a source tarball), else the
#                             checkout's HEAD, else 40 zeros
#   TARVIN_SOURCE_DATE_EPOCH  SOURCE_DATE_EPOCH from the environment if set, else the time of that
#                             commit, else the date of the newest entry of packaging/changelog
set(TARVIN_COMMIT "" CACHE STRING
  "Commit identifier (40 lower-case hexadecimal digits) of sources that are not a git checkout; empty: the checkout's HEAD")
set(TARVIN_COMMIT_FALLBACK "0000000000000000000000000000000000000000")

# Sources unpacked inside some other repository (a distribution's packaging, say) must not take
# that repository's HEAD: only a checkout whose top is this source tree counts.
set(_tarvin_git_checkout FALSE)
find_package(Git QUIET)
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    OUTPUT_VARIABLE _tarvin_git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE _tarvin_git_result)
  if(_tarvin_git_result EQUAL 0)
    file(REAL_PATH "${_tarvin_git_top}" _tarvin_git_top)
    file(REAL_PATH "${CMAKE_SOURCE_DIR}" _tarvin_source_real)
    if(_tarvin_git_top STREQUAL _tarvin_source_real)
      set(_tarvin_git_checkout TRUE)
    endif()
  endif()
endif()

# tarvin_is_commit_id(TEXT OUT): whether TEXT is a full commit identifier as the what-string holds it.
function(tarvin_is_commit_id text out)
  string(LENGTH "${text}" length)
  if(length EQUAL 40 AND text MATCHES "^[0-9a-f]+$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(NOT TARVIN_COMMIT STREQUAL "")
  tarvin_is_commit_id("${TARVIN_COMMIT}" _tarvin_valid)
  if(NOT _tarvin_valid)
    message(FATAL_ERROR "TARVIN_COMMIT must be 40 lower-case hexadecimal digits (git rev-parse HEAD), "
      "not '${TARVIN_COMMIT}'")
  endif()
  set(_tarvin_commit_origin "TARVIN_COMMIT")
elseif(_tarvin_git_checkout)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    OUTPUT_VARIABLE _tarvin_head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  tarvin_is_commit_id("${_tarvin_head}" _tarvin_valid)
  if(_tarvin_valid)
    # Shadows the empty cache entry for this configuration run only, so a later run reads HEAD anew.
    set(TARVIN_COMMIT "${_tarvin_head}")
    set(_tarvin_commit_origin "the checkout's HEAD")
  endif()
endif()
if(TARVIN_COMMIT STREQUAL "")
  set(TARVIN_COMMIT "${TARVIN_COMMIT_FALLBACK}")
  set(_tarvin_commit_origin "not a git checkout; -DTARVIN_COMMIT=<commit> names it")
endif()
message(STATUS "tarvin commit identifier: ${TARVIN_COMMIT} (${_tarvin_commit_origin})")

# SOURCE_DATE_EPOCH as the reproducible-builds convention defines it: whole seconds since 1970.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(TARVIN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(_tarvin_date_origin "SOURCE_DATE_EPOCH")
elseif(_tarvin_git_checkout AND _tarvin_commit_origin STREQUAL "the checkout's HEAD")
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    OUTPUT_VARIABLE TARVIN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(_tarvin_date_origin "the commit's time")
endif()
if(NOT DEFINED _tarvin_date_origin OR TARVIN_SOURCE_DATE_EPOCH STREQUAL "")
  # What Debian's own package builds take: the date on the newest changelog entry's trailer line.
  file(STRINGS "${CMAKE_SOURCE_DIR}/packaging/changelog" _tarvin_trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" _tarvin_changelog_date "${_tarvin_trailer}")
  execute_process(COMMAND date -u -d "${_tarvin_changelog_date}" +%s
    OUTPUT_VARIABLE TARVIN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(_tarvin_date_origin "the newest entry of packaging/changelog")
endif()
if(NOT TARVIN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "The build date from ${_tarvin_date_origin} is not a number of seconds since 1970: "
    "'${TARVIN_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "tarvin build date: ${TARVIN_SOURCE_DATE_EPOCH} (${_tarvin_date_origin})")

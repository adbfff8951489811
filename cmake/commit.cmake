# The commit identifier printed by the invocation record and carried by the version what-string:
# the checkout's HEAD at configure time, or a fixed value when the sources are not a git checkout.
set(TARVIN_COMMIT_FALLBACK "0000000000000000000000000000000000000000")
execute_process(
  COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE tarvin_head
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE tarvin_git_result)
if(tarvin_git_result EQUAL 0 AND tarvin_head MATCHES "^[0-9a-f]+$")
  string(LENGTH "${tarvin_head}" tarvin_head_length)
endif()
if(DEFINED tarvin_head_length AND tarvin_head_length EQUAL 40)
  set(TARVIN_COMMIT "${tarvin_head}")
else()
  set(TARVIN_COMMIT "${TARVIN_COMMIT_FALLBACK}")
endif()
message(STATUS "tarvin commit identifier: ${TARVIN_COMMIT}")

# Run by cpack after it has staged the package's files and before it archives them, and again
# once the package is made (CPACK_PACKAGE_FILES is then set; see cmake/packaging.cmake): the Debian
# package's dependencies and the date on its files, and then the modes in its outer archive.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

if(DEFINED CPACK_PACKAGE_FILES)
  # cpack writes each member's mode into the package's ar headers as the file had it, after the
  # umask of whoever ran cpack (100664 under umask 002): write 100644 there, as dpkg-deb does.
  # A header is 60 bytes: name, date, owner, group, then the 8-byte mode and the 10-byte size.
  file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/ar-mode" "100644  ")
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(SIZE "${package}" size)
    set(offset 8)
    while(offset LESS size)
      file(READ "${package}" header OFFSET ${offset} LIMIT 60)
      string(SUBSTRING "${header}" 48 10 member_size)
      string(STRIP "${member_size}" member_size)
      if(NOT member_size MATCHES "^[0-9]+$")
        message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
      endif()
      math(EXPR mode_offset "${offset} + 40")
      execute_process(COMMAND dd "of=${package}" bs=1 seek=${mode_offset} count=8 conv=notrunc status=none
        INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/ar-mode" RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "${package}: cannot write the mode of the member at byte ${offset}")
      endif()
      # Members start at even offsets.
      math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
  endforeach()
  return()
endif()

# Every file, and the archives themselves, carry this date, so that a package made later, or from
# another clone of the same commit, has the same bytes.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TARVIN_SOURCE_DATE_EPOCH}")
endif()

# The package's dependencies are tarvin-bind's: the templates run on the devices, not here.
# dpkg-shlibdeps reads the minimum version of each library from the symbols the tool uses. It
# takes a binary for one of a package's own files only below a directory holding DEBIAN/, and
# reads debian/control in its working directory; neither may end up in the package, so it looks
# at a copy in a scratch directory.
find_program(TARVIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT TARVIN_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (Debian's dpkg-dev) computes the package's dependencies: install dpkg-dev")
endif()
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_TARVIN_TOOL}")
set(scratch "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}/debian" "${scratch}/root/DEBIAN")
file(WRITE "${scratch}/debian/control" "")
file(COPY "${staged}" DESTINATION "${scratch}/root")
get_filename_component(tool_name "${staged}" NAME)
execute_process(COMMAND "${TARVIN_DPKG_SHLIBDEPS}" -O "root/${tool_name}"
  WORKING_DIRECTORY "${scratch}"
  OUTPUT_VARIABLE shlibdeps OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE shlibdeps_error
  RESULT_VARIABLE shlibdeps_result)
file(REMOVE_RECURSE "${scratch}")
if(NOT shlibdeps_result EQUAL 0 OR NOT shlibdeps MATCHES "(^|\n)shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${staged}: ${shlibdeps_error}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_2}")
message(STATUS "tarvin package: Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")

# Installation layout and the Debian package: the host-side binding tool in bin/, its man page, the
# CMake package that finds both, and the armhf templates in lib/tarvin/linux-arm/ (glibc) and
# lib/tarvin/linux-musl-arm/ (musl). Each template is cross-built in its own tree, so a host tree
# installs the ones those trees produced; a cross tree installs its own. Included before the
# subdirectories: install rules run in the order they are declared, and the check that the
# templates exist must come before anything is installed.
include(GNUInstallDirs)
set(TARVIN_DEFAULT_TARGET linux-arm)
set(TARVIN_TEMPLATE_DESTINATION lib/tarvin/${TARVIN_DEFAULT_TARGET})
set(TARVIN_MUSL_TEMPLATE_DESTINATION lib/tarvin/linux-musl-arm)

if(CMAKE_CROSSCOMPILING)
  # What is installed is stripped: every application copy is made from it and would carry the
  # symbols along. The unstripped tarvin stays in bin/ for debuggers and the tests.
  set(TARVIN_INSTALLED_TEMPLATE "${CMAKE_BINARY_DIR}/stripped/tarvin")
  if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "No strip program for ${CMAKE_SYSTEM_PROCESSOR} (binutils of the cross toolchain)")
  endif()
  add_custom_command(OUTPUT "${TARVIN_INSTALLED_TEMPLATE}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/stripped"
    COMMAND "${CMAKE_STRIP}" --strip-all -o "${TARVIN_INSTALLED_TEMPLATE}" $<TARGET_FILE:tarvin>
    DEPENDS tarvin
    COMMENT "Stripping the template that is installed"
    VERBATIM)
  add_custom_target(stripped_template ALL DEPENDS "${TARVIN_INSTALLED_TEMPLATE}")
  if(TARVIN_LIBC STREQUAL "musl")
    install(PROGRAMS "${TARVIN_INSTALLED_TEMPLATE}" DESTINATION ${TARVIN_MUSL_TEMPLATE_DESTINATION})
  else()
    install(PROGRAMS "${TARVIN_INSTALLED_TEMPLATE}" DESTINATION ${TARVIN_TEMPLATE_DESTINATION})
  endif()
  return()
endif()

# Empty for the host tree that a cross tree builds for itself, which installs that tree's template
# only (cmake/host-bind.cmake).
set(TARVIN_ARMHF_TEMPLATE "${CMAKE_SOURCE_DIR}/build/armhf/stripped/tarvin" CACHE FILEPATH
  "The stripped armhf template to install beside tarvin-bind (built by the armhf preset); empty: none")
set(TARVIN_MUSL_ARMHF_TEMPLATE "${CMAKE_SOURCE_DIR}/build/musl-armhf/stripped/tarvin" CACHE FILEPATH
  "The stripped musl armhf template to install beside tarvin-bind (built by the musl-armhf preset); empty: none")
# A package without a template would install and then fail at its first use on the systems that
# template serves: refuse instead.
foreach(template IN ITEMS "armhf;${TARVIN_ARMHF_TEMPLATE};${TARVIN_TEMPLATE_DESTINATION}"
                          "musl-armhf;${TARVIN_MUSL_ARMHF_TEMPLATE};${TARVIN_MUSL_TEMPLATE_DESTINATION}")
  list(GET template 0 preset)
  list(GET template 1 file)
  list(GET template 2 destination)
  if(file STREQUAL "")
    continue()
  endif()
  install(CODE "
    if(NOT EXISTS \"${file}\")
      message(FATAL_ERROR \"No ${preset} template at ${file}: build the ${preset} preset first \"
        \"(cmake --preset ${preset} && cmake --build --preset ${preset}); nothing was installed\")
    endif()")
  install(PROGRAMS ${file} DESTINATION ${destination})
endforeach()

# The man page and the changelog go in compressed, as Debian's policy asks; -n keeps the
# compressed bytes free of the build time.
find_program(TARVIN_GZIP gzip REQUIRED)
set(_tarvin_doc_build "${CMAKE_BINARY_DIR}/doc")
set(_tarvin_compressed "")
foreach(source IN ITEMS docs/tarvin-bind.1 packaging/changelog)
  get_filename_component(name "${source}" NAME)
  set(output "${_tarvin_doc_build}/${name}.gz")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_tarvin_doc_build}"
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" "${TARVIN_GZIP}" "${CMAKE_SOURCE_DIR}/${source}" "${output}"
    DEPENDS "${CMAKE_SOURCE_DIR}/${source}"
    VERBATIM)
  list(APPEND _tarvin_compressed "${output}")
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${_tarvin_compressed})
install(FILES "${_tarvin_doc_build}/tarvin-bind.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${_tarvin_doc_build}/changelog.gz" packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The template is a file for the devices, not for the machine the package is installed on.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarvin)

# find_package(tarvin CONFIG) in a publisher's project: tarvin::bind, the installed templates and
# tarvin_bind(). The file finds everything relative to itself, so the prefix can move.
include(CMakePackageConfigHelpers)
set(_tarvin_config_dir lib/cmake/tarvin)
configure_file(packaging/tarvinConfig.cmake.in "${CMAKE_BINARY_DIR}/packaging/tarvinConfig.cmake" @ONLY)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/packaging/tarvinConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${CMAKE_BINARY_DIR}/packaging/tarvinConfig.cmake" "${CMAKE_BINARY_DIR}/packaging/tarvinConfigVersion.cmake"
  DESTINATION ${_tarvin_config_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tarvin maintainers <maintainers@tarvin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Native launcher templates for 32-bit ARM Linux, with their binding tool")
set(CPACK_PACKAGE_DESCRIPTION "tarvin-bind writes an application's name into a copy of the
launcher template, making the executable that starts the application on
32-bit ARM Linux devices (armhf), with glibc or with musl (Alpine). The package
holds the tool, its man page, a CMake package for build integration and the
unbound templates.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps would try to resolve the armhf template's libraries on the build machine.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
set(CPACK_STRIP_FILES ON)
include(CPack)

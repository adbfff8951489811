# Installation layout and the Debian package: the host-side binding tool in bin/, its man page, the
# CMake package that finds both, and one template per target of cmake/targets.cmake in
# lib/tarvin/<target>/ (lib/tarvin/linux-arm/tarvin, lib/tarvin/linux-musl-arm/tarvin, ...). Each
# template is cross-built in a tree of its own, so a host tree installs the ones those trees
# produced; a template tree installs its own. Included before the subdirectories: install rules
# run in the order they are declared, and the check that the templates exist must come before
# anything is installed.
#
# Two install components: "templates" (a host tree's templates and the check that they exist)
# and "tool", everything else (tarvin-bind, its documents, the CMake package). A template tree tests
# its own template with the tool alone (cmake --install <tree>/host --component tool), so it needs
# no other template tree; installing or packaging a host tree whole takes both.
include(GNUInstallDirs)
set(TARVIN_DEFAULT_TARGET linux-arm)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tool)

if(CMAKE_CROSSCOMPILING)
  # What is installed is stripped: every application copy is made from it and would carry the
  # symbols along, and the compiler's version notes (.comment) as well. The unstripped tarvin stays
  # in bin/ for debuggers and the tests.
  set(TARVIN_INSTALLED_TEMPLATE "${CMAKE_BINARY_DIR}/stripped/tarvin")
  if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "No strip program for ${CMAKE_SYSTEM_PROCESSOR} (binutils of the cross toolchain)")
  endif()
  add_custom_command(OUTPUT "${TARVIN_INSTALLED_TEMPLATE}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/stripped"
    COMMAND "${CMAKE_STRIP}" --strip-all --remove-section=.comment -o "${TARVIN_INSTALLED_TEMPLATE}" $<TARGET_FILE:tarvin>
    DEPENDS tarvin
    COMMENT "Stripping the template that is installed"
    VERBATIM)
  add_custom_target(stripped_template ALL DEPENDS "${TARVIN_INSTALLED_TEMPLATE}")
  install(PROGRAMS "${TARVIN_INSTALLED_TEMPLATE}" DESTINATION lib/tarvin/${TARVIN_TARGET} COMPONENT templates)
  return()
endif()

# A package without one of the templates would install and then fail at its first use for that
# target: refuse instead, before anything is installed, naming every template that is missing.
set(_tarvin_check "set(missing \"\")\n")
foreach(target IN LISTS TARVIN_TARGETS)
  tarvin_target_row(${target} packaged)
  set(TARVIN_TEMPLATE_${target} "${CMAKE_SOURCE_DIR}/build/${packaged_PRESET}/stripped/tarvin" CACHE FILEPATH
    "The stripped ${target} template to install beside tarvin-bind (built by the ${packaged_PRESET} preset)")
  set(template "${TARVIN_TEMPLATE_${target}}")
  string(APPEND _tarvin_check "if(NOT EXISTS \"${template}\")
  list(APPEND missing \"No ${target} template at ${template}: build the ${packaged_PRESET} preset first \
(cmake --preset ${packaged_PRESET} && cmake --build --preset ${packaged_PRESET})\")
endif()\n")
endforeach()
string(APPEND _tarvin_check "if(missing)
  list(JOIN missing \"\\n\" missing)
  message(FATAL_ERROR \"\${missing}\\nNothing was installed.\")
endif()\n")
install(CODE "${_tarvin_check}" COMPONENT templates)
foreach(target IN LISTS TARVIN_TARGETS)
  install(PROGRAMS "${TARVIN_TEMPLATE_${target}}" DESTINATION lib/tarvin/${target} COMPONENT templates)
endforeach()

# The man page and the changelog go in compressed, as Debian's policy asks; -n keeps the
# compressed bytes free of the build time.
find_program(TARVIN_GZIP gzip REQUIRED)
set(_tarvin_doc_build "${CMAKE_BINARY_DIR}/doc")
set(_tarvin_compressed "")
# tarvin(7) lists the targets from the target table, so that a new row reaches the page.
set(TARVIN_MAN_TARGETS "")
foreach(target IN LISTS TARVIN_TARGETS)
  tarvin_target_row(${target} _man)
  string(TOUPPER "${_man_ARCH}" _man_upper)
  string(REPLACE "-" "\\-" _man_name "${target}")
  string(APPEND TARVIN_MAN_TARGETS ".TP\n.B ${_man_name}\n${_man_LIBC}, architecture name\n.BR ${_man_ARCH} :\n"
    ".BR VELMAR_ROOT_${_man_upper} ,\n.IR /etc/velmar/install_location_${_man_ARCH} ;\n"
    "the program interpreter\n.IR ${_man_INTERPRETER} .\n")
endforeach()
configure_file(docs/tarvin.7.in "${CMAKE_BINARY_DIR}/doc-source/tarvin.7" @ONLY)
foreach(source IN ITEMS "${CMAKE_SOURCE_DIR}/docs/tarvin-bind.1" "${CMAKE_BINARY_DIR}/doc-source/tarvin.7"
                        "${CMAKE_SOURCE_DIR}/packaging/changelog")
  get_filename_component(name "${source}" NAME)
  set(output "${_tarvin_doc_build}/${name}.gz")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_tarvin_doc_build}"
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" "${TARVIN_GZIP}" "${source}" "${output}"
    DEPENDS "${source}"
    VERBATIM)
  list(APPEND _tarvin_compressed "${output}")
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${_tarvin_compressed})
install(FILES "${_tarvin_doc_build}/tarvin-bind.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${_tarvin_doc_build}/tarvin.7.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
# Where bash-completion loads a command's completion from when it is first completed.
install(FILES packaging/tarvin-bind.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME tarvin-bind)
install(FILES "${_tarvin_doc_build}/changelog.gz" packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The template is a file for the devices, not for the machine the package is installed on.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarvin)

# The C header for resolver writers, which the package's tarvin::resolver_interface points at.
install(FILES include/tarvin/resolver.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvin)

# find_package(tarvin CONFIG) in a publisher's project: tarvin::bind, the installed templates,
# tarvin::resolver_interface and tarvin_bind(). The file finds everything relative to itself, so
# the prefix can move.
include(CMakePackageConfigHelpers)
set(_tarvin_config_dir lib/cmake/tarvin)
configure_file(packaging/tarvinConfig.cmake.in "${CMAKE_BINARY_DIR}/packaging/tarvinConfig.cmake" @ONLY)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/packaging/tarvinConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${CMAKE_BINARY_DIR}/packaging/tarvinConfig.cmake" "${CMAKE_BINARY_DIR}/packaging/tarvinConfigVersion.cmake"
  DESTINATION ${_tarvin_config_dir})

set(TARVIN_PACKAGE_MAINTAINER "tarvin maintainers <maintainers@tarvin.invalid>" CACHE STRING
  "The Debian package's Maintainer field: Name <address>")
if(NOT TARVIN_PACKAGE_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<> @]+@[^<> @]+>$")
  message(FATAL_ERROR "TARVIN_PACKAGE_MAINTAINER must read 'Name <address>', not '${TARVIN_PACKAGE_MAINTAINER}'")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARVIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Native launcher templates for Linux devices, with their binding tool")
set(CPACK_PACKAGE_DESCRIPTION "tarvin-bind writes an application's name into a copy of a
launcher template, making the executable that starts the application on
Linux devices: 32-bit ARM (armhf), 64-bit ARM (arm64), x86-64, 32-bit x86,
64-bit POWER (ppc64le), IBM Z (s390x) and 64-bit RISC-V, each with glibc
or with musl (Alpine). The package holds the tool, its man page, a CMake
package for build integration and the unbound template of each target.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The same package from every clone, at any time, under any umask: directories are made while the
# package is staged, with the umask of whoever runs cpack, so their mode is fixed here; the date on
# the files and the modes in the outer archive are packaging/cpack-deb.cmake's.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# CPack's own dpkg-shlibdeps run would take in the templates too, whose libraries are the devices'
# (and for linux-x64 would make this machine depend on them): packaging/cpack-deb.cmake computes
# the dependencies from the staged tarvin-bind alone, and stamps the files with the build date
# (cmake/commit.cmake) unless SOURCE_DATE_EPOCH is set when cpack runs. CPack hands every CPACK_
# variable to the script, which runs before the package is made and again after.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/packaging/cpack-deb.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/packaging/cpack-deb.cmake")
set(CPACK_TARVIN_SOURCE_DATE_EPOCH "${TARVIN_SOURCE_DATE_EPOCH}")
set(CPACK_TARVIN_TOOL bin/tarvin-bind)
include(CPack)

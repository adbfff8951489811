# Installation layout and the Debian package: the host-side binding tool in bin/ and the armhf
# template in lib/tarvin/linux-arm/. The template is cross-built in its own tree, so a host tree
# installs the one that tree produced; the armhf tree installs its own.
set(TARVIN_TEMPLATE_DESTINATION lib/tarvin/linux-arm)

if(CMAKE_CROSSCOMPILING)
  install(PROGRAMS $<TARGET_FILE:tarvin> DESTINATION ${TARVIN_TEMPLATE_DESTINATION})
  return()
endif()

set(TARVIN_ARMHF_TEMPLATE "${CMAKE_SOURCE_DIR}/build/armhf/bin/tarvin" CACHE FILEPATH
  "The armhf template to install beside tarvin-bind (built by the armhf preset)")
# A package without the template would install and then fail at its first use: refuse instead.
install(CODE "
  if(NOT EXISTS \"${TARVIN_ARMHF_TEMPLATE}\")
    message(FATAL_ERROR \"No armhf template at ${TARVIN_ARMHF_TEMPLATE}: build the armhf preset first\")
  endif()")
install(PROGRAMS ${TARVIN_ARMHF_TEMPLATE} DESTINATION ${TARVIN_TEMPLATE_DESTINATION})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tarvin maintainers <maintainers@tarvin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Native launcher template for 32-bit ARM Linux, with its binding tool")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps would try to resolve the armhf template's libraries on the build machine.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
include(CPack)

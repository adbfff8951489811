# A cross tree binds the copies of its scenario tests with a tarvin-bind that runs on the build
# machine. It builds its own, with the host compiler, in <tree>/host (the tool and what installing
# that tree needs), so that no other tree has to be built first; TARVIN_HOST_BIND names an existing one instead. Sets TARVIN_SCENARIO_BIND.
set(TARVIN_HOST_BIND "" CACHE FILEPATH "tarvin-bind for the build machine; empty: build one in <tree>/host")
if(TARVIN_HOST_BIND)
  set(TARVIN_SCENARIO_BIND "${TARVIN_HOST_BIND}")
  return()
endif()

include(ExternalProject)
set(_tarvin_host_tree "${CMAKE_BINARY_DIR}/host")
# Under make, the nested build joins the outer one's job server through $(MAKE).
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(_tarvin_host_build $(MAKE) tarvin-bind compressed_docs)
else()
  set(_tarvin_host_build "${CMAKE_COMMAND}" --build "${_tarvin_host_tree}" --target tarvin-bind compressed_docs)
endif()
# No toolchain file and a clean environment of compiler variables: the nested configure finds the
# build machine's own compilers. The host tree installs this tree's template, as any host tree does.
ExternalProject_Add(host_bind
  SOURCE_DIR "${CMAKE_SOURCE_DIR}"
  BINARY_DIR "${_tarvin_host_tree}"
  # The same commit identifier as this tree's, also where it was given (a tree from a tarball).
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARVIN_WERROR=${TARVIN_WERROR}
    -DTARVIN_COMMIT=${TARVIN_COMMIT}
    "-DTARVIN_TEMPLATE_${TARVIN_TARGET}=${TARVIN_INSTALLED_TEMPLATE}"
  BUILD_COMMAND ${_tarvin_host_build}
  INSTALL_COMMAND ""
  # The nested build decides itself what is out of date, as for any of our own sources.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${_tarvin_host_tree}/bin/tarvin-bind")
set(TARVIN_SCENARIO_BIND "${_tarvin_host_tree}/bin/tarvin-bind")

# Compile settings shared by every target of ours, and the warnings we hold ourselves to.

# A 32-bit readdir without 64-bit offsets fails with EOVERFLOW on file systems whose directory
# offsets or inode numbers do not fit 32 bits, and would list an empty directory: everything,
# third-party code included, gets the 64-bit file interfaces.
add_compile_definitions(_FILE_OFFSET_BITS=64)

# Reproducible objects: two clones at different paths build the same bytes. The checkout's and
# the tree's own paths are mapped out of __FILE__ and the debug information (gcc tries the maps
# last to first, so the build tree, usually inside the checkout, comes second), and a date or time
# macro, which would differ from build to build, is an error with the rest of the warnings.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build
  -Wdate-time)

# The C library family of the target (glibc or musl), from its row of cmake/targets.cmake.
set(TARVIN_LIBC ${TARVIN_TARGET_LIBC})

option(TARVIN_WERROR "Treat warnings as errors" OFF)
option(TARVIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TARVIN_STATIC_RUNTIME "Link the launcher's C++ runtime and libgcc statically" OFF)
if(TARVIN_STATIC_RUNTIME AND TARVIN_SANITIZE)
  message(FATAL_ERROR "The sanitizers replace the allocation functions that a static runtime build supplies")
endif()

add_library(tarvin_settings INTERFACE)
target_compile_features(tarvin_settings INTERFACE cxx_std_20)
target_compile_options(tarvin_settings INTERFACE
  -fvisibility=hidden -ffunction-sections -fdata-sections)
# The target's optimisation and the hardening (cmake/code-flags.cmake).
include(code-flags)
tarvin_code_flags(tarvin_settings)

# The launcher throws nothing and catches nothing; linked privately by the launcher's own
# targets only, so test frameworks keep their exceptions. Nothing unwinds through its frames
# either (a failure of the string library ends the program as it would without them), so the
# unwind tables that the 64-bit ABIs emit by default would be 5 KiB of dead weight.
add_library(tarvin_no_exceptions INTERFACE)
target_compile_options(tarvin_no_exceptions INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions> -fno-asynchronous-unwind-tables -fno-unwind-tables)
# gcc pads functions, loops and jump targets to 16 bytes on x86-64: some 4 KiB of padding in the
# template, whose run time is the loader's, not its loops'. (clang, which builds only the fuzz
# targets, knows the first flag alone.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tarvin_no_exceptions INTERFACE
    -falign-functions=1 -falign-jumps=1 -falign-loops=1 -falign-labels=1)
endif()

add_library(tarvin_warnings INTERFACE)
target_compile_options(tarvin_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wformat=2 -Wshadow -Wcast-qual -Wundef
  $<$<BOOL:${TARVIN_WERROR}>:-Werror>)

add_library(tarvin_sanitizers INTERFACE)
if(TARVIN_SANITIZE)
  target_compile_options(tarvin_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tarvin_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

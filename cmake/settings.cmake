# Compile settings shared by every target of ours, and the warnings we hold ourselves to.

# A 32-bit readdir without 64-bit offsets fails with EOVERFLOW on file systems whose directory
# offsets or inode numbers do not fit 32 bits, and would list an empty directory: everything,
# third-party code included, gets the 64-bit file interfaces.
add_compile_definitions(_FILE_OFFSET_BITS=64)

# A toolchain file for another C library family sets this first.
set(TARVIN_LIBC glibc CACHE STRING "C library family of the target: glibc or musl")
set_property(CACHE TARVIN_LIBC PROPERTY STRINGS glibc musl)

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

# The launcher throws nothing and catches nothing; linked privately by the launcher's own
# targets only, so test frameworks keep their exceptions.
add_library(tarvin_no_exceptions INTERFACE)
target_compile_options(tarvin_no_exceptions INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)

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

# Cross build for 32-bit ARM Linux, EABI5, hard-float, with Debian's cross toolchain.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(TARVIN_ARMHF_LIBS /usr/arm-linux-gnueabihf CACHE PATH "armhf userland that test programs run against under qemu-arm")
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No binfmt_misc on the build machines: ctest starts every armhf test program through qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${TARVIN_ARMHF_LIBS})

# Cross-compiles the program for 32-bit ARM Linux with hardware floating
# point (Raspberry Pi OS 32-bit) with Debian's cross compiler. Its C and C++
# libraries, linked in, are built for ARMv7: the program runs on a Raspberry
# Pi 2 and later, not on the ARMv6 Pi 1 and Zero.
include(${CMAKE_CURRENT_LIST_DIR}/builds.cmake)
pelikord_toolchain_build(linux-armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# Cross-compiles the program for 32-bit ARM Linux with hardware floating
# point (Raspberry Pi OS 32-bit) with Debian's cross compiler. Its C and C++
# libraries, linked in, are built for ARMv7: the program runs on a Raspberry
# Pi 2 and later, not on the ARMv6 Pi 1 and Zero.
set(PELIKORD_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(PELIKORD_DEBIAN_ARCHITECTURE armhf)
set(PELIKORD_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

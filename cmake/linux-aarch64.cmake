# Cross-compiles the program for 64-bit ARM Linux (Raspberry Pi OS 64-bit,
# any arm64 board) with Debian's cross compiler.
set(PELIKORD_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PELIKORD_DEBIAN_ARCHITECTURE arm64)
set(PELIKORD_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

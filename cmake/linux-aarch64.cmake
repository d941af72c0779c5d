# Cross-compiles the program for 64-bit ARM Linux (Raspberry Pi OS 64-bit,
# any arm64 board) with Debian's cross compiler.
include(${CMAKE_CURRENT_LIST_DIR}/builds.cmake)
pelikord_toolchain_build(linux-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

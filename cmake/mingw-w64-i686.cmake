# Cross-compiles the 32-bit Windows program (i686), the one that runs on
# every Windows, with Debian's MinGW-w64.
include(${CMAKE_CURRENT_LIST_DIR}/builds.cmake)
pelikord_toolchain_build(mingw-w64-i686)
set(PELIKORD_MINGW_TRIPLET ${PELIKORD_TOOLCHAIN_triplet})
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Cross-compiles the Windows program (x86-64) with Debian's MinGW-w64.
include(${CMAKE_CURRENT_LIST_DIR}/builds.cmake)
pelikord_toolchain_build(mingw-w64-x86_64)
set(PELIKORD_MINGW_TRIPLET ${PELIKORD_TOOLCHAIN_triplet})
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

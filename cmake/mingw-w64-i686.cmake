# Cross-compiles the 32-bit Windows program (i686), the one that runs on
# every Windows, with Debian's MinGW-w64.
set(PELIKORD_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

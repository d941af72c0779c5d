# Cross-compiles the Windows program (x86-64) with Debian's MinGW-w64.
set(PELIKORD_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

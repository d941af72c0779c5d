# The 64-bit ARM programs of the Debian package (cmake/debian11.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/linux-aarch64.cmake)
set(PELIKORD_DEBIAN11_TRIPLET ${PELIKORD_CROSS_TRIPLET})
include(${CMAKE_CURRENT_LIST_DIR}/debian11.cmake)

# The x86-64 programs of the Debian package and the RPM (cmake/debian11.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/builds.cmake)
pelikord_toolchain_build(debian11-x86_64)
set(PELIKORD_DEBIAN11_TRIPLET ${PELIKORD_TOOLCHAIN_triplet})
include(${CMAKE_CURRENT_LIST_DIR}/debian11.cmake)

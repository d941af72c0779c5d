# The x86-64 programs of the Debian package and the RPM (cmake/debian11.cmake).
set(PELIKORD_DEBIAN11_TRIPLET x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian11.cmake)

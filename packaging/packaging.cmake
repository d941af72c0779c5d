# Where `cmake --install` puts things, and the packages CPack makes of them:
# a Debian package, an RPM and a tarball of a native build, a zip of the
# Windows builds.
# The version comes from project() and nowhere else.

set(CPACK_PACKAGE_NAME pelikord)
set(CPACK_PACKAGE_VENDOR "The Pelikord developers")
# An address under a domain reserved for examples (RFC 2606) until the
# project has a domain of its own.
set(PELIKORD_MAINTAINER "The Pelikord developers <maintainers@pelikord.example>")
set(CPACK_PACKAGE_CONTACT "${PELIKORD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "record what a device sends over a serial port into a file")
set(CPACK_STRIP_FILES ON)

# The same package from the same commit (cmake/reproducible.cmake): every
# file and folder carries PELIKORD_SOURCE_DATE_EPOCH as its time
# (clamp-times.cmake), and the archives are rewritten without their maker
# (normalise-archives.cmake). cpack itself, its strip and its generators
# read that time from SOURCE_DATE_EPOCH, which scripts/make-packages sets
# for it from CPACK_PELIKORD_SOURCE_DATE_EPOCH.
set(CPACK_PELIKORD_SOURCE_DATE_EPOCH "${PELIKORD_SOURCE_DATE_EPOCH}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/clamp-times.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/normalise-archives.cmake")

if(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/windows.cmake")
else()
  include("${CMAKE_CURRENT_LIST_DIR}/linux.cmake")
endif()

include(CPack)

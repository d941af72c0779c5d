# Native build: the program, its manual page and the README in the usual
# places, and a Debian package of exactly those.

include(GNUInstallDirs)

configure_file("${PROJECT_SOURCE_DIR}/man/pelikord.1"
               "${PROJECT_BINARY_DIR}/man/pelikord.1" @ONLY)

install(TARGETS pelikord RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_BINARY_DIR}/man/pelikord.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/README.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# pelikord_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Pelikord developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary in front of this as the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pelikord opens a serial port, optionally sends a few bytes to the device
on it, and records what the device sends back into a file, between
optional start and end markers, up to a byte limit or a time limit.
It is driven by KEYWORD=value words on its command line and tells the
caller how the capture ended through its exit status, which makes it
easy to use from scripts.")

find_program(PELIKORD_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(PELIKORD_DPKG_SHLIBDEPS)
if(PELIKORD_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

# Native build: the program, the device simulator (installed from
# tools/devsim), their manual pages and the README in the usual places, and
# three packages of exactly those: a Debian package, an RPM, and a tarball of
# the statically linked programs for any Linux of the architecture.

include(GNUInstallDirs)

foreach(page pelikord.1 pelikord-devsim.1)
  configure_file("${PROJECT_SOURCE_DIR}/man/${page}" "${PROJECT_BINARY_DIR}/man/${page}" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/man/${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
install(TARGETS pelikord RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/README.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB RPM TGZ)
if(CMAKE_CROSSCOMPILING)
  # A build for another processor: dpkg and rpm would name this machine's
  # architecture, so the toolchain names the target's; no RPM of it.
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${PELIKORD_DEBIAN_ARCHITECTURE}")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The tarball is named and laid out per generator (packaging/per-generator.cmake).
set(CPACK_PELIKORD_SYSTEM_PROCESSOR "${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/per-generator.cmake")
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

if(NOT PELIKORD_STATIC)
  find_program(PELIKORD_DPKG_SHLIBDEPS dpkg-shlibdeps)
  mark_as_advanced(PELIKORD_DPKG_SHLIBDEPS)
  if(PELIKORD_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
  endif()
endif()

# pelikord-<version>-<release>.<architecture>.rpm
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Communications")
set(CPACK_RPM_PACKAGE_URL "")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# The manual folders belong to the system's own packages; the build-id links
# would clash with any other package of a program built the same way.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")

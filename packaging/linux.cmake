# Native build: the program, the device simulator (installed from
# tools/devsim), their manual pages, the README and the licence in the usual
# places, and packages of exactly those. Which packages depends on how the
# build links (PELIKORD_STATIC): a statically linked build makes the tarball
# for any Linux of the architecture; the others make the Debian package and
# the RPM, which the distributions want linked against their C library.

include(GNUInstallDirs)

# Manual pages and the changelog go out compressed, as Debian's policy asks:
# gzip -9, without the name and time stamp that would make each build differ.
set(compressed "")
foreach(page pelikord.1 pelikord-devsim.1)
  configure_file("${PROJECT_SOURCE_DIR}/man/${page}" "${PROJECT_BINARY_DIR}/man/${page}" @ONLY)
  list(APPEND compressed "${PROJECT_BINARY_DIR}/man/${page}")
  install(FILES "${PROJECT_BINARY_DIR}/man/${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
install(TARGETS pelikord RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT license)

# The Debian package carries the licence as its copyright file, in Debian's
# machine-readable format, a changelog and the reasons for the lintian tags
# it overrides: the files of the component "debian", which nothing else
# installs.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
# The permission and the disclaimer, below the copyright line, as the
# field's continuation lines: indented by one space, " ." for an empty line.
string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(PELIKORD_LICENSE_TEXT " ${license}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/copyright.in" "${PROJECT_BINARY_DIR}/debian/copyright" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog" "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
list(APPEND compressed "${PROJECT_BINARY_DIR}/debian/changelog")
install(FILES "${PROJECT_BINARY_DIR}/debian/copyright" "${PROJECT_BINARY_DIR}/debian/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides" DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
        RENAME pelikord COMPONENT debian EXCLUDE_FROM_ALL)

set(gzipped "")
foreach(file IN LISTS compressed)
  add_custom_command(OUTPUT "${file}.gz" COMMAND gzip -9nkf "${file}" DEPENDS "${file}" VERBATIM)
  list(APPEND gzipped "${file}.gz")
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${gzipped})

if(PELIKORD_STATIC STREQUAL "RUNTIME" OR NOT PELIKORD_STATIC)
  set(CPACK_GENERATOR DEB RPM)
else()
  set(CPACK_GENERATOR TGZ)
endif()
if(CMAKE_CROSSCOMPILING)
  # A build for another processor: dpkg and rpm would name this machine's
  # architecture, so the toolchain names the target's; no RPM of it.
  list(REMOVE_ITEM CPACK_GENERATOR RPM)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${PELIKORD_DEBIAN_ARCHITECTURE}")
  # Where the cross compiler's libraries are, for the package's dependencies.
  set(CPACK_PELIKORD_LIBRARY_DIRS "/usr/${PELIKORD_CROSS_TRIPLET}/lib")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Each generator's name, layout and dependencies: packaging/per-generator.cmake.
set(CPACK_PELIKORD_SOURCE "${PROJECT_SOURCE_DIR}")
set(CPACK_PELIKORD_BUILD "${PROJECT_BINARY_DIR}")
set(CPACK_PELIKORD_PROGRAMS "${PROJECT_BINARY_DIR}/pelikord" "${PROJECT_BINARY_DIR}/tools/devsim/pelikord-devsim")
set(CPACK_PELIKORD_SYSTEM_PROCESSOR "${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/per-generator.cmake")

# pelikord_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELIKORD_MAINTAINER}")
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

# pelikord-<version>-<release>.<architecture>.rpm
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
# Fedora and openSUSE capitalise the summary, where Debian does not.
set(CPACK_RPM_PACKAGE_SUMMARY "Record what a device sends over a serial port into a file")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Communications")
set(CPACK_RPM_PACKAGE_URL "")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# The manual folders belong to the system's own packages; the build-id links
# would clash with any other package of a program built the same way.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
# The build time and host in the header are SOURCE_DATE_EPOCH and a fixed
# name, and no file is newer than that time, so that one commit makes one
# RPM.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%define packager ${PELIKORD_MAINTAINER}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible")

# The bash completion, where bash-completion looks for it by the command's
# name; its folders belong to the system, as the manual's do.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/completion/pelikord.sh"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME pelikord)
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/bash-completion
     /usr/share/bash-completion/completions)

# Read by cpack once for each generator.
if(CPACK_GENERATOR STREQUAL "TGZ")
  # pelikord-<version>-linux-<architecture>.tar.gz, unpacking into a folder
  # of that name with bin/ and share/ in it.
  set(CPACK_PACKAGE_FILE_NAME "pelikord-${CPACK_PACKAGE_VERSION}-linux-${CPACK_PELIKORD_SYSTEM_PROCESSOR}")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # The copyright file and the changelog in place of LICENSE.
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CPACK_PELIKORD_BUILD};pelikord;Unspecified;/"
      "${CPACK_PELIKORD_BUILD};pelikord;debian;/")
  # Depends: the packages of the libraries the programs load, as
  # dpkg-shlibdeps finds them; for another processor among the cross
  # compiler's libraries, whose packages it names with their architecture,
  # which a package for that processor leaves out.
  set(work "${CPACK_PELIKORD_BUILD}/debian/shlibdeps")
  file(WRITE "${work}/debian/control" "Source: pelikord\n\nPackage: pelikord\nArchitecture: any\n")
  set(search "")
  foreach(folder IN LISTS CPACK_PELIKORD_LIBRARY_DIRS)
    list(APPEND search "-l${folder}")
  endforeach()
  execute_process(COMMAND dpkg-shlibdeps -O ${search} ${CPACK_PELIKORD_PROGRAMS}
                  WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE depends ERROR_VARIABLE errors
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps (dpkg-dev) failed: ${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  # %changelog: the Debian package's changelog, in the RPM's own format.
  set(changelog "${CPACK_PELIKORD_BUILD}/rpm-changelog")
  execute_process(COMMAND "${CPACK_PELIKORD_SOURCE}/packaging/rpm-changelog"
                          "${CPACK_PELIKORD_BUILD}/debian/changelog" "${CPACK_RPM_PACKAGE_RELEASE}"
                  OUTPUT_FILE "${changelog}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packaging/rpm-changelog (python3) failed: ${status}")
  endif()
  set(CPACK_RPM_CHANGELOG_FILE "${changelog}")
endif()

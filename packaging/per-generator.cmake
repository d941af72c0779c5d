# Read by cpack once for each generator.
if(CPACK_GENERATOR STREQUAL "TGZ")
  # pelikord-<version>-linux-<architecture>.tar.gz, unpacking into a folder
  # of that name with bin/ and share/ in it.
  set(CPACK_PACKAGE_FILE_NAME "pelikord-${CPACK_PACKAGE_VERSION}-linux-${CPACK_PELIKORD_SYSTEM_PROCESSOR}")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()

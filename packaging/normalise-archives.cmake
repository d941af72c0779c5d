# Run by cpack once it has made the packages: the tarballs and the zip are
# rewritten by packaging/normalise-archive, as libarchive writes the
# building user as their owner.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.(tar\\.gz|zip)$")
    execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/normalise-archive" "${package}" "${CPACK_PELIKORD_SOURCE_DATE_EPOCH}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "packaging/normalise-archive (python3) failed on ${package}: ${status}")
    endif()
  endif()
endforeach()

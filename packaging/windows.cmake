# Windows builds: one zip with the 64-bit and the 32-bit program side by
# side, each in a folder of its own, a short text on how to use them and the
# licence; and an installer (MSI) of each build's program.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PELIKORD_WINDOWS_ARCH x64)
else()
  set(PELIKORD_WINDOWS_ARCH x86)
endif()

# Notepad before Windows 10 shows a text with bare line feeds as one line;
# Windows opens a file by its extension.
configure_file("${PROJECT_SOURCE_DIR}/docs/windows-readme.txt"
               "${PROJECT_BINARY_DIR}/README.txt" @ONLY NEWLINE_STYLE CRLF)
configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_BINARY_DIR}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)

install(TARGETS pelikord RUNTIME DESTINATION "${PELIKORD_WINDOWS_ARCH}")
install(FILES "${PROJECT_BINARY_DIR}/README.txt" "${PROJECT_BINARY_DIR}/LICENSE.txt" DESTINATION .)

# The installer, pelikord-<version>-windows-<arch>.msi in the build folder:
# `cmake --build <build> --target msi` (wixl, from Debian's package wixl).
# Each architecture keeps its upgrade code for good, so that an MSI of a
# newer version replaces the one installed; the product code is derived
# from it and the version, new with each version.
# architecture | upgrade code | Program Files folder | 64-bit components
set(PELIKORD_MSI_x64 C1291B47-9CFA-4CC8-8D64-0B8FB4131F3C ProgramFiles64Folder yes)
set(PELIKORD_MSI_x86 07356BEE-EFAC-43D9-B4B3-E99C47F9CEF5 ProgramFilesFolder no)
list(GET PELIKORD_MSI_${PELIKORD_WINDOWS_ARCH} 0 upgrade_code)
list(GET PELIKORD_MSI_${PELIKORD_WINDOWS_ARCH} 1 program_files)
list(GET PELIKORD_MSI_${PELIKORD_WINDOWS_ARCH} 2 win64)
string(UUID product_code NAMESPACE "${upgrade_code}" NAME "${PROJECT_VERSION}" TYPE SHA1 UPPER)
# The package code, which names this very file, from the version and the
# time of the sources (cmake/reproducible.cmake), so that the same commit
# makes the same installer and another one another.
string(UUID package_code NAMESPACE "${upgrade_code}" NAME "package ${PROJECT_VERSION} ${PELIKORD_SOURCE_DATE_EPOCH}"
       TYPE SHA1 UPPER)
set(msi_name "pelikord-${PROJECT_VERSION}-windows-${PELIKORD_WINDOWS_ARCH}.msi")
set(msi "${PROJECT_BINARY_DIR}/${msi_name}")
set(wxs "${PROJECT_SOURCE_DIR}/packaging/pelikord.wxs")
set(make_msi "${PROJECT_SOURCE_DIR}/packaging/make-msi")
# wixl takes the files from the folder it runs in, by relative names; the
# program goes in stripped, as in the zip, beside the README and the licence;
# strip stamps a Windows program with SOURCE_DATE_EPOCH.
set(staged "${PROJECT_BINARY_DIR}/msi")
add_custom_command(OUTPUT "${msi}"
  COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${PELIKORD_SOURCE_DATE_EPOCH}"
          "${CMAKE_STRIP}" -o "${staged}/pelikord.exe" "$<TARGET_FILE:pelikord>"
  COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_BINARY_DIR}/LICENSE.txt" "${PROJECT_BINARY_DIR}/README.txt" "${staged}"
  COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${PELIKORD_SOURCE_DATE_EPOCH}"
          "${make_msi}" "${msi}" "${PELIKORD_WINDOWS_ARCH}" "${wxs}"
          "Version=${PROJECT_VERSION}" "Manufacturer=${CPACK_PACKAGE_VENDOR}"
          "Summary=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" "ProductCode=${product_code}" "UpgradeCode=${upgrade_code}"
          "PackageCode=${package_code}" "ProgramFiles=${program_files}" "Win64=${win64}"
          Program=pelikord.exe License=LICENSE.txt Readme=README.txt
  WORKING_DIRECTORY "${staged}"
  DEPENDS pelikord "${wxs}" "${make_msi}" "${PROJECT_BINARY_DIR}/LICENSE.txt" "${PROJECT_BINARY_DIR}/README.txt"
  COMMENT "Making the installer ${msi_name}"
  VERBATIM)
add_custom_target(msi DEPENDS "${msi}")
file(MAKE_DIRECTORY "${staged}")

set(CPACK_GENERATOR ZIP)
if(PELIKORD_WINDOWS_ARCH STREQUAL x64)
  # The 64-bit build's package takes in what the 32-bit build installs, so
  # the one zip holds both programs; cpack fails if that build is missing.
  # The presets give its place; cpack fails if it is missing.
  set(PELIKORD_WINDOWS_X86_BUILD "" CACHE PATH "Build tree of the 32-bit Windows program, packed into the zip")
  set(CPACK_PACKAGE_FILE_NAME "pelikord-${PROJECT_VERSION}-windows")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${PROJECT_BINARY_DIR};pelikord;ALL;/"
      "${PELIKORD_WINDOWS_X86_BUILD};pelikord;ALL;/")
else()
  set(CPACK_PACKAGE_FILE_NAME "pelikord-${PROJECT_VERSION}-windows-x86")
endif()

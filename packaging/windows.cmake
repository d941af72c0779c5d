# Windows builds: one zip with the 64-bit and the 32-bit program side by
# side, each in a folder of its own, and a short text on how to use them.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PELIKORD_WINDOWS_ARCH x64)
else()
  set(PELIKORD_WINDOWS_ARCH x86)
endif()

# Notepad before Windows 10 shows a text with bare line feeds as one line.
configure_file("${PROJECT_SOURCE_DIR}/docs/windows-readme.txt"
               "${PROJECT_BINARY_DIR}/README.txt" @ONLY NEWLINE_STYLE CRLF)

install(TARGETS pelikord RUNTIME DESTINATION "${PELIKORD_WINDOWS_ARCH}")
install(FILES "${PROJECT_BINARY_DIR}/README.txt" DESTINATION .)

set(CPACK_GENERATOR ZIP)
if(PELIKORD_WINDOWS_ARCH STREQUAL x64)
  # The 64-bit build's package takes in what the 32-bit build installs, so
  # the one zip holds both programs; cpack fails if that build is missing.
  set(PELIKORD_WINDOWS_X86_BUILD "${PROJECT_SOURCE_DIR}/build/windows-x86"
      CACHE PATH "Build tree of the 32-bit Windows program, packed into the zip")
  set(CPACK_PACKAGE_FILE_NAME "pelikord-${PROJECT_VERSION}-windows")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${PROJECT_BINARY_DIR};pelikord;ALL;/"
      "${PELIKORD_WINDOWS_X86_BUILD};pelikord;ALL;/")
else()
  set(CPACK_PACKAGE_FILE_NAME "pelikord-${PROJECT_VERSION}-windows-x86")
endif()

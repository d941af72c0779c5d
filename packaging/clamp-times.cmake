# Run by cpack once the files are staged, before it packs them: every file,
# folder and link takes the time CPACK_PELIKORD_SOURCE_DATE_EPOCH, so that
# the archives hold the same times whenever they are made.
execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d "@${CPACK_PELIKORD_SOURCE_DATE_EPOCH}" {} +
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not set the staged files' times (${status})")
endif()

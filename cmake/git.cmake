# pelikord_git(VARIABLE ARGUMENTS...): what `git ARGUMENTS...` prints in
# the sources, or "" where they are not a clone of their own (a tarball,
# even one unpacked inside another repository) or git is missing.
# PELIKORD_SOURCES names the sources (the top of the project by default).
function(pelikord_git variable)
  set(${variable} "" PARENT_SCOPE)
  if(NOT PELIKORD_SOURCES)
    set(PELIKORD_SOURCES "${CMAKE_CURRENT_LIST_DIR}/..")
  endif()
  get_filename_component(sources "${PELIKORD_SOURCES}" REALPATH)
  find_program(PELIKORD_GIT git)
  if(NOT PELIKORD_GIT)
    return()
  endif()
  execute_process(COMMAND "${PELIKORD_GIT}" rev-parse --show-toplevel WORKING_DIRECTORY "${sources}"
                  OUTPUT_VARIABLE top RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0)
    return()
  endif()
  get_filename_component(top "${top}" REALPATH)
  if(NOT top STREQUAL sources)
    return()
  endif()
  execute_process(COMMAND "${PELIKORD_GIT}" ${ARGN} WORKING_DIRECTORY "${sources}"
                  OUTPUT_VARIABLE output RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0)
    set(${variable} "${output}" PARENT_SCOPE)
  endif()
endfunction()

# Run by CTest before the tests: one CTest test an example of the docs, named
# PREFIX.NAME, so that `ctest -R <name>` runs one example and a failure is
# named by it. tests/docs/CMakeLists.txt sets, in the file that includes this:
#   EXAMPLES_RUNNER      run-examples, which lists a mode's examples
#   EXAMPLES_MODE        posix or windows
#   EXAMPLES_PREFIX      the tests' names begin with it
#   EXAMPLES_COMMAND     the command that runs the examples DOCS_EXAMPLES names
#   EXAMPLES_PROPERTIES  the tests' properties, as name;value pairs
execute_process(COMMAND ${EXAMPLES_RUNNER} list ${EXAMPLES_MODE} OUTPUT_VARIABLE listing
  RESULT_VARIABLE listingFailed)
if(listingFailed)
  # A test that fails, saying why, rather than none at all.
  add_test(${EXAMPLES_PREFIX}.unlisted sh -c "echo 'cannot list the examples (${listingFailed}):\
 ${EXAMPLES_RUNNER} list ${EXAMPLES_MODE}' >&2; exit 1")
  return()
endif()

string(REPLACE "\n" ";" names "${listing}")
foreach(name IN LISTS names)
  if(name STREQUAL "")
    continue()
  endif()
  add_test(${EXAMPLES_PREFIX}.${name} ${EXAMPLES_COMMAND})
  set_tests_properties(${EXAMPLES_PREFIX}.${name} PROPERTIES ENVIRONMENT "DOCS_EXAMPLES=${name}"
    ${EXAMPLES_PROPERTIES})
endforeach()

# Run by CTest before the tests of another platform's build: one CTest test a
# row of the native end-to-end driver, so that `ctest -R <row>` runs one row of
# that build too and a failure is named by its row. add_host_rows
# (tests/CMakeLists.txt) sets, in the file that includes this one:
#   ROWS_DRIVER       the native driver, which lists its rows
#   ROWS_PREFIX       the tests' names begin with it
#   ROWS_LAUNCHER     what runs the driver (a list; may be empty)
#   ROWS_ENVIRONMENT  the program under test, as ENVIRONMENT
#   ROWS_LABELS       the tests' labels
#   ROWS_PROPERTIES   further test properties, as name;value pairs
execute_process(COMMAND ${ROWS_DRIVER} --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE listingFailed)
if(listingFailed)
  # A test that fails, saying why, rather than none at all.
  add_test(${ROWS_PREFIX}.unlisted sh -c "echo 'cannot list the rows of ${ROWS_DRIVER} (${listingFailed}):\
 build the native preset first' >&2; exit 1")
  return()
endif()

string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)")
    set(row "${suite}${CMAKE_MATCH_1}")
    add_test("${ROWS_PREFIX}.${row}" ${ROWS_LAUNCHER} ${ROWS_DRIVER} "--gtest_filter=${row}")
    set_tests_properties("${ROWS_PREFIX}.${row}" PROPERTIES ENVIRONMENT "${ROWS_ENVIRONMENT}" LABELS "${ROWS_LABELS}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${ROWS_PROPERTIES})
  endif()
endforeach()

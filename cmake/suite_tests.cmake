# Writes one CTest test per test suite of a GoogleTest executable, each
# running the suite's cases in one process: the instrumented test executable
# spends seconds starting, which a process per case pays hundreds of times.
#
# Script mode, after every link of the executable:
#   -DTEST_EXECUTABLE=<path> -DOUTPUT_FILE=<file> -DTEST_TIMEOUT=<seconds>
#   [-DTEST_ENVIRONMENT=<NAME=value>]
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE listed
  TIMEOUT 120)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed: ${listed}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # A suite line stands at the start, ends with "." and may carry a comment
  # ("Suite.  # TypeParam = int"); its cases follow indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([=[${suite}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT ${TEST_TIMEOUT}")
    if(TEST_ENVIRONMENT)
      string(APPEND content " ENVIRONMENT [=[${TEST_ENVIRONMENT}]=]")
    endif()
    string(APPEND content ")\n")
  endif()
endforeach()
file(WRITE "${OUTPUT_FILE}" "${content}")

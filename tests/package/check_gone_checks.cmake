# Registers the checks of a suite given by its path (FIXTURE_DIR, with a copy
# of SUITE at the path), then puts another runner program (OTHER_SUITE) in
# its place without configuring again, as when a suite is rebuilt without
# checks it had: each test of a check that has gone from the suite selects
# nothing ("running 0 tests") and fails rather than passing empty.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/homes")
set(suite "${WORK_DIR}/suite${SUFFIX}")
file(COPY_FILE "${SUITE}" "${suite}")
run(${CMAKE_COMMAND} -S ${FIXTURE_DIR} -B ${WORK_DIR}/build -DSUITE=${suite} -DTOOL=${TOOL}
    -DHOMES_DIR=${WORK_DIR}/homes -DNEW_ALARM_INTAKE_CMAKE_DIR=${CMAKE_DIR})
file(COPY_FILE "${OTHER_SUITE}" "${suite}")
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build --output-on-failure
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)

set(failures "")
string(REGEX MATCHALL "[0-9]+ - [^ \n]+ \\([A-Za-z]+\\)" not_passed "${out}")
list(TRANSFORM not_passed REPLACE "^[0-9]+ - " "")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../support/check_names.txt expected)
list(TRANSFORM expected APPEND " (Failed)")
if(status EQUAL 0 OR NOT not_passed STREQUAL expected)
  list(APPEND failures "tests that did not pass: [${not_passed}], expected [${expected}]")
endif()
string(REGEX MATCHALL "\nrunning 0 tests\n" empty_runs "${out}")
list(LENGTH empty_runs empty_count)
if(NOT empty_count EQUAL 3)
  list(APPEND failures "the output does not show each of the three tests running nothing")
endif()

fail_with_gathered(failures "\nctest's output:\n${out}")

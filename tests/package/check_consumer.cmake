# Installs the build tree BUILD_DIR into a fresh prefix, checks the layout and
# that the installed suite runs as it is, then configures, builds and tests
# the consumer project (CONSUMER_DIR) against it: its good tools pass the
# three checks, and its stdin-refusing tool fails exactly the stdin check,
# with the check's failure text in CTest's output.
cmake_minimum_required(VERSION 3.25)

set(failures "")

include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

# A blank and a non-ASCII letter in the prefix: the package must not care.
set(prefix "${WORK_DIR}/install tree é")
file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file bin/new_alarm_intake${SUFFIX} bin/vesk${SUFFIX} share/doc/new_alarm_intake/README.md
             lib/cmake/NewAlarmIntake/NewAlarmIntakeConfig.cmake
             lib/cmake/NewAlarmIntake/NewAlarmIntakeConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    list(APPEND failures "the install tree lacks ${file}")
  endif()
endforeach()

# Out of the box: no variable names the tool, the one beside the suite runs.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=INTAKE_TOOL_vesk ${prefix}/bin/new_alarm_intake${SUFFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "test result: ok. 3 passed")
  list(APPEND failures "the installed suite did not pass against the tool beside it (${status})")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/consumer --output-on-failure
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCHALL "[0-9]+ - [^ \n]+ \\([A-Za-z]+\\)" not_passed "${out}")
list(TRANSFORM not_passed REPLACE "^[0-9]+ - " "")
if(status EQUAL 0)
  list(APPEND failures "the consumer's tests passed with a tool that refuses stdin")
endif()
if(NOT not_passed STREQUAL "stdin_refusing.stdin_body_accepted (Failed)")
  list(APPEND failures "tests that did not pass: [${not_passed}], "
                       "expected [stdin_refusing.stdin_body_accepted (Failed)]")
endif()
if(NOT out MATCHES "1 tests failed out of 9")
  list(APPEND failures "the consumer does not have nine tests")
endif()
if(NOT out MATCHES "expected success. status=[^\n]* stderr=vesk: standard input refused")
  list(APPEND failures "CTest's output lacks the stdin check's failure text")
endif()
# PROPERTIES reached the tests of the launched tool, which the launcher ran.
if(NOT out MATCHES "launched += [^\n]*\\(3 tests\\)")
  list(APPEND failures "the launched tool's tests lack their label")
endif()

if(failures)
  list(JOIN failures "\n" report)
  message(FATAL_ERROR "${report}\nLast output:\n${out}")
endif()

# Installs the build tree BUILD_DIR into a fresh prefix, checks the layout and
# that the installed suite runs as it is, then configures, builds and tests
# the consumer project (CONSUMER_DIR) against it: its good tools and the
# reference tool the package exports pass the three checks, and each
# registration of its stdin-refusing tool fails exactly the stdin check,
# with the check's failure text in CTest's output, although the consumer
# sets ENVIRONMENT and ENVIRONMENT_MODIFICATION of its own. Then what each
# option of the registrations did: the kept artefacts, the labels, the extra
# arguments and the list of tests.
cmake_minimum_required(VERSION 3.25)

set(failures "")

include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../support/check_names.txt check_names)
list(GET check_names 2 stdin_check)

# A blank and a non-ASCII letter in the prefix: the package must not care.
set(prefix "${WORK_DIR}/install tree é")
file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The reference tool never lands on the PATH (POSIX): the suite and the tool
# live in lib/new_alarm_intake/, and bin/ holds a link to the suite alone.
foreach(file bin/new_alarm_intake lib/new_alarm_intake/new_alarm_intake lib/new_alarm_intake/vesk
             share/man/man1/new_alarm_intake.1 share/doc/new_alarm_intake/README.md
             share/doc/new_alarm_intake/LICENSE lib/cmake/NewAlarmIntake/NewAlarmIntakeConfig.cmake
             lib/cmake/NewAlarmIntake/NewAlarmIntakeConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    list(APPEND failures "the install tree lacks ${file}")
  endif()
endforeach()
file(GLOB on_path RELATIVE "${prefix}/bin" "${prefix}/bin/*")
if(NOT on_path STREQUAL "new_alarm_intake" OR NOT IS_SYMLINK "${prefix}/bin/new_alarm_intake")
  list(APPEND failures "bin/ holds [${on_path}], expected only a link new_alarm_intake")
endif()

# Out of the box: no variable names the tool, the one beside the suite runs.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=INTAKE_TOOL_vesk ${prefix}/bin/new_alarm_intake${SUFFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "test result: ok. 3 passed")
  list(APPEND failures "the installed suite did not pass against the tool beside it (${status})")
endif()

# The package configures without a warning, with this CMake's policies.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
                        -Wdev -Wdeprecated
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed (${status}):\n${out}")
endif()
if(out MATCHES "CMake [A-Za-z ]*Warning")
  list(APPEND failures "configuring the consumer warned:\n${out}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/consumer --output-on-failure
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCHALL "[0-9]+ - [^ \n]+ \\([A-Za-z]+\\)" not_passed "${out}")
list(TRANSFORM not_passed REPLACE "^[0-9]+ - " "")
set(expected_not_passed "stdin_refusing.${stdin_check} (Failed)"
                        "stdin_refusing_again.${stdin_check} (Failed)")
if(status EQUAL 0)
  list(APPEND failures "the consumer's tests passed with a tool that refuses stdin")
endif()
if(NOT not_passed STREQUAL expected_not_passed)
  list(APPEND failures "tests that did not pass: [${not_passed}], expected [${expected_not_passed}]")
endif()
if(NOT out MATCHES "2 tests failed out of 15")
  list(APPEND failures "the consumer does not have fifteen tests")
endif()
if(NOT out MATCHES "expected success. status=[^\n]* stderr=vesk: standard input refused")
  list(APPEND failures "CTest's output lacks the stdin check's failure text")
endif()
# PROPERTIES reached the tests of the launched tool, which the launcher ran:
# both labels of its one list value.
foreach(label launched tool)
  if(NOT out MATCHES "\n${label} += [^\n]*\\(3 tests\\)")
    list(APPEND failures "the launched tool's tests lack their label ${label}")
  endif()
endforeach()

# KEEP_FAILED: each failed test's artefacts in a folder of its own, under
# the tests' working folder; passed tests leave nothing.
set(kept "${WORK_DIR}/consumer/failing_run/kept")
file(GLOB kept_entries RELATIVE "${kept}" "${kept}/*")
set(expected_kept stdin_refusing.${stdin_check} stdin_refusing_again.${stdin_check})
if(NOT kept_entries STREQUAL expected_kept)
  list(APPEND failures "kept [${kept_entries}], expected [${expected_kept}]")
endif()
foreach(test IN LISTS expected_kept)
  if(NOT EXISTS "${kept}/${test}/${stdin_check}/run.json")
    list(APPEND failures "${test} kept no run.json in ${kept}/${test}/${stdin_check}")
  endif()
endforeach()

# The names of the tests that ctest -N selects with the given arguments.
function(listed_tests out)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/consumer -N ${ARGN}
                  OUTPUT_VARIABLE listing)
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" lines "${listing}")
  list(TRANSFORM lines REPLACE "^Test +#[0-9]+: " "")
  list(SORT lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
list(TRANSFORM check_names APPEND _against_reference OUTPUT_VARIABLE reference_tests)
# LABELS, and the default label on every registration that sets none.
listed_tests(labelled -L "^reference$")
if(NOT labelled STREQUAL reference_tests)
  list(APPEND failures "ctest -L reference selects [${labelled}], expected [${reference_tests}]")
endif()
listed_tests(all)
listed_tests(default_labelled -L "^new_alarm_intake$")
if(NOT default_labelled STREQUAL all)
  list(APPEND failures "ctest -L new_alarm_intake selects [${default_labelled}], expected [${all}]")
endif()

# TEST_LIST: the file that ctest includes after the registration gave the
# listed tests a time limit. The TIMEOUT after a LABELS in PROPERTIES is the
# launched tool's tests' own.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/consumer --show-only=json-v1
                OUTPUT_VARIABLE json)
set(limited "")
set(limited_by_properties "")
set(tool_limits "")
string(JSON count LENGTH "${json}" tests)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  string(JSON timeout ERROR_VARIABLE no_timeout GET "${json}" tests ${i} properties)
  if(timeout MATCHES "\"name\" : \"TIMEOUT\",[^}]*\"value\" : 30")
    list(APPEND limited "${name}")
  elseif(timeout MATCHES "\"name\" : \"TIMEOUT\",[^}]*\"value\" : 40")
    list(APPEND limited_by_properties "${name}")
  endif()
  if(timeout MATCHES "INTAKE_TOOL_TIMEOUT=set:([0-9.]+)")
    list(APPEND tool_limits "${name}=${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT limited)
list(SORT limited_by_properties)
list(SORT tool_limits)

# TOOL_TIMEOUT sets the tools' limit, and without it a TIMEOUT of PROPERTIES
# gives one below it (40 s: 36 s); no other test has one.
set(expected_tool_limits "")
foreach(check IN LISTS check_names)
  list(APPEND expected_tool_limits "good.${check}=2.5" "launched.${check}=36")
endforeach()
list(SORT expected_tool_limits)
if(NOT tool_limits STREQUAL expected_tool_limits)
  list(APPEND failures "tests with a tool time limit: [${tool_limits}], "
                       "expected [${expected_tool_limits}]")
endif()
list(TRANSFORM check_names PREPEND launched. OUTPUT_VARIABLE launched_tests)
if(NOT limited_by_properties STREQUAL launched_tests)
  list(APPEND failures "tests with the time limit of PROPERTIES: [${limited_by_properties}], "
                       "expected [${launched_tests}]")
endif()
if(NOT limited STREQUAL reference_tests)
  list(APPEND failures "tests with the time limit of the list's file: [${limited}], "
                       "expected [${reference_tests}]")
endif()

# EXTRA_ARGS: the reference tests ran with the terse report, one dot for
# their check and no line that names it. One at a time, whatever
# CTEST_PARALLEL_LEVEL says, so that each test's lines stand together.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/consumer -V -j 1
                        -R _against_reference
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCHALL "running 1 test\n[0-9]+: \\.\n" dots "${out}")
list(LENGTH dots dot_count)
if(NOT dot_count EQUAL 3 OR out MATCHES "test [a-z_]+ \\.\\.\\. ok")
  list(APPEND failures "the reference tests did not run with --format terse:\n${out}")
endif()

fail_with_gathered(failures "\nLast output:\n${out}")

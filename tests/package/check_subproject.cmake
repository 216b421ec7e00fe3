# Configures the project in PARENT_DIR, which adds the sources SOURCE_DIR as
# a part of its own, on a machine as a user of the package has it: without
# GoogleTest and without Python. It builds, its registrations from its own
# folder give only their tests (the part's own tests are not built), the
# reference tool passes and the stdin-refusing one fails exactly the stdin
# check; and the build installs.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

set(failures "")
file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} -S ${PARENT_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DNEW_ALARM_INTAKE_SOURCE_DIR=${SOURCE_DIR}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel 4)

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build --output-on-failure
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCHALL "[0-9]+ - [^ \n]+ \\([A-Za-z]+\\)" not_passed "${out}")
list(TRANSFORM not_passed REPLACE "^[0-9]+ - " "")
if(NOT not_passed STREQUAL "stdin_refusing.stdin_body_accepted (Failed)")
  list(APPEND failures "tests that did not pass: [${not_passed}], "
                       "expected [stdin_refusing.stdin_body_accepted (Failed)]")
endif()
if(NOT out MATCHES "1 tests failed out of 6\n")
  list(APPEND failures "the parent project does not have its six tests alone")
endif()

set(prefix "${WORK_DIR}/install")
run(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${prefix})
foreach(file bin/new_alarm_intake lib/new_alarm_intake/new_alarm_intake lib/new_alarm_intake/vesk
             lib/cmake/NewAlarmIntake/NewAlarmIntakeConfig.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    list(APPEND failures "the install tree lacks ${file}")
  endif()
endforeach()
if(EXISTS "${prefix}/bin/vesk")
  list(APPEND failures "the install tree puts the reference tool on the PATH (bin/vesk)")
endif()

fail_with_gathered(failures "\nLast output:\n${out}")

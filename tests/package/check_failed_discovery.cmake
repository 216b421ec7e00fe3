# Runs the build-time discovery (SCRIPT) on suites whose listing cannot be had
# or read; each must fail with its message and the program's output, and
# leave no tests file.
cmake_minimum_required(VERSION 3.25)

# <case>|<emulator words, comma-separated>|<suite>|<text the failure must show>
set(cases
  "tool refuses the listing|${EMULATOR}|${TOOL}|Listing the checks of .* failed \\(2\\)\\..*vesk: unknown command --list"
  "suite missing||${WORK_DIR}/missing_suite|Listing the checks of .*missing_suite failed"
  "listing is not one line per check|${CMAKE_COMMAND},-E,echo|${TOOL}|is not one \"<name>: <kind>\" line per check. it has the line \".*--list --format terse\"")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 title)
  list(GET fields 1 emulator)
  list(GET fields 2 suite)
  list(GET fields 3 wanted)
  string(REPLACE "," ";" emulator "${emulator}")
  set(tests_file "${WORK_DIR}/tests.cmake")
  file(WRITE "${WORK_DIR}/parameters.cmake"
"set(suite [==[${suite}]==])
set(emulator [==[${emulator}]==])
set(tool [==[${TOOL}]==])
set(prefix \"\")
set(launcher_variable \"\")
set(launcher \"\")
set(properties \"\")
set(tests_file [==[${tests_file}]==])
")
  execute_process(COMMAND ${CMAKE_COMMAND} -D NEW_ALARM_INTAKE_PARAMETERS=${WORK_DIR}/parameters.cmake
                          -P ${SCRIPT}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(status EQUAL 0)
    list(APPEND failures "${title}: the discovery succeeded")
  endif()
  # The message comes back wrapped in lines of the error report; the text
  # is compared with them joined.
  string(REGEX REPLACE "\n *" " " joined "${out}${err}")
  string(REPLACE ";" "." wanted "${wanted}")
  if(NOT joined MATCHES "${wanted}")
    list(APPEND failures "${title}: the message does not match \"${wanted}\":\n${out}${err}")
  endif()
  if(EXISTS "${tests_file}")
    list(APPEND failures "${title}: a tests file was written")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" report)
  message(FATAL_ERROR "${report}")
endif()

# Runs the build-time discovery (SCRIPT) on suites whose listing cannot be had
# or read, or does not end within the discovery's time limit; each must fail
# with its message and the program's output, and leave no names file. Then a
# project (FIXTURE_DIR) whose suite's listing outlasts the DISCOVERY_TIMEOUT
# it gives: its configure fails with that message.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

# <case>|<emulator words, comma-separated>|<suite>|<seconds>|<text the failure must show>
set(cases
  "tool refuses the listing|${EMULATOR}|${TOOL}|300|Listing the checks of .* failed \\(2\\)\\..*vesk: unknown command -Z"
  "suite missing||${WORK_DIR}/missing_suite|300|Listing the checks of .*missing_suite .*failed"
  "listing is not one line per check|${CMAKE_COMMAND},-E,echo|${TOOL}|300|is not one JSON object per line, a check's with its name and source line. it has the line \".*--list --format json\""
  "a check without its source line|sh,-c,printf '{\"type\": \"test\"\\054 \"name\": \"a\"}\\n'|${TOOL}|300|is not one JSON object per line, a check's with its name and source line. it has the line \"{\"type\": \"test\", \"name\": \"a\"}\""
  "listing outlasts its time limit|sh,-c,exec sleep 10|${TOOL}|1|Listing the checks of sh -c exec sleep 10 .* failed \\(Process terminated due to timeout\\) after 1 s \\(DISCOVERY_TIMEOUT\\)")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 title)
  list(GET fields 1 emulator)
  list(GET fields 2 suite)
  list(GET fields 3 timeout)
  list(GET fields 4 wanted)
  string(REPLACE "," ";" emulator "${emulator}")
  # Names of an earlier listing must not outlive a failed one.
  set(names_file "${WORK_DIR}/names.cmake")
  file(WRITE "${names_file}" "set(names stale_check)\n")
  file(WRITE "${WORK_DIR}/parameters.cmake"
"set(suite [==[${suite}]==])
set(executor [==[${emulator}]==])
set(discovery_timeout ${timeout})
set(names_file [==[${names_file}]==])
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
  if(EXISTS "${names_file}")
    list(APPEND failures "${title}: a names file is left")
  endif()
endforeach()

set(hanging_suite "${WORK_DIR}/hanging_suite")
file(WRITE "${hanging_suite}" "#!/bin/sh\nexec sleep 10\n")
file(CHMOD "${hanging_suite}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE_DIR} -B ${WORK_DIR}/project
                        -DSUITE=${hanging_suite} -DTOOL=no_tool_is_run -DHOMES_DIR=${WORK_DIR}
                        -DDISCOVERY_TIMEOUT=1 -DNEW_ALARM_INTAKE_CMAKE_DIR=${CMAKE_DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
string(REGEX REPLACE "\n *" " " joined "${out}")
if(status EQUAL 0 OR NOT joined MATCHES "failed \\(Process terminated due to timeout\\) after 1 s")
  list(APPEND failures "the project's DISCOVERY_TIMEOUT 1 did not end its listing:\n${out}")
endif()

fail_with_gathered(failures)

# Runs the checks of SUITE against a tool that never answers, under ctest's
# time limit of 3 s: each test ends timed out and, as ctest 3.27 or later
# sends SIGTERM first, leaves no home and no tool behind. An older ctest kills the
# suite with SIGKILL at once, where nothing can clean up: skipped there.
cmake_minimum_required(VERSION 3.25)

if(CMAKE_VERSION VERSION_LESS 3.27)
  message("SKIPPED: ctest ${CMAKE_VERSION} ends a test that runs out of time with SIGKILL, "
          "which leaves its homes; TIMEOUT_SIGNAL_NAME needs ctest 3.27")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(homes "${WORK_DIR}/homes")
file(MAKE_DIRECTORY "${homes}")
set(tool "${WORK_DIR}/hanging_vesk")
set(pids "${WORK_DIR}/tool_pids")
file(WRITE "${tool}" "#!/bin/sh\necho $$ >>'${pids}'\nexec sleep 120\n")
file(CHMOD "${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

run(${CMAKE_COMMAND} -S ${FIXTURE_DIR} -B ${WORK_DIR}/build -DSUITE=${SUITE} -DTOOL=${tool}
    -DHOMES_DIR=${homes} -DNEW_ALARM_INTAKE_CMAKE_DIR=${CMAKE_DIR})
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build --timeout 3 -j 3
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)

set(failures "")
string(REGEX MATCHALL "\\*\\*\\*Timeout" timeouts "${out}")
list(LENGTH timeouts timeout_count)
if(NOT timeout_count EQUAL 3)
  list(APPEND failures "not every test ran out of time")
endif()
file(GLOB left RELATIVE "${homes}" "${homes}/*")
if(left)
  list(APPEND failures "homes left behind: ${left}")
endif()

# A tool is gone when its process is, or is only a zombie not yet reaped.
file(STRINGS "${pids}" started)
set(running "")
foreach(pid IN LISTS started)
  if(EXISTS "/proc/${pid}/stat")
    file(READ "/proc/${pid}/stat" stat)
    if(NOT stat MATCHES "^[0-9]+ \\(.*\\) Z")
      list(APPEND running ${pid})
    endif()
  endif()
endforeach()
if(running)
  list(APPEND failures "tools left running: ${running}")
  execute_process(COMMAND kill ${running})
endif()

fail_with_gathered(failures "\nOutput:\n${out}")

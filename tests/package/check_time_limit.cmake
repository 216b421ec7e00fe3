# Runs the checks of SUITE against a tool that never answers, with a time
# limit two ways, each test leaving no home and no tool behind:
# - registered with PROPERTIES TIMEOUT 6, on every ctest: the suite ends the
#   tool at its share of the limit (3 s), so each test fails its check
#   before ctest's limit and the suite cleans up as after any failure;
# - under ctest --timeout 3 without that property: each test runs out of
#   time, and as ctest 3.27 or later sends SIGTERM first, the suite ends its
#   tools and removes their homes. An older ctest kills the suite with
#   SIGKILL at once, where nothing can clean up: this part is left out.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(tool "${WORK_DIR}/hanging_vesk")
set(pids "${WORK_DIR}/tool_pids")
file(WRITE "${tool}" "#!/bin/sh\necho $$ >>'${pids}'\necho hanging >&2\nexec sleep 120\n")
file(CHMOD "${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(failures "")

# run_hung(<part> <ctest arguments> -- <configure definitions>): configures
# and runs the part's tests; their output is in `out`.
function(run_hung part)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "CTEST;DEFINE")
  set(homes "${WORK_DIR}/${part}/homes")
  file(MAKE_DIRECTORY "${homes}")
  run(${CMAKE_COMMAND} -S ${FIXTURE_DIR} -B ${WORK_DIR}/${part}/build -DSUITE=${SUITE}
      -DTOOL=${tool} -DHOMES_DIR=${homes} -DNEW_ALARM_INTAKE_CMAKE_DIR=${CMAKE_DIR} ${arg_DEFINE})
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/${part}/build -j 3
                          --output-on-failure ${arg_CTEST}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(GLOB left RELATIVE "${homes}" "${homes}/*")
  if(left)
    list(APPEND failures "${part}: homes left behind: ${left}")
  endif()
  # A tool is gone when its process is, or is only a zombie not yet reaped.
  file(STRINGS "${pids}" started)
  file(REMOVE "${pids}")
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
    list(APPEND failures "${part}: tools left running: ${running}")
    execute_process(COMMAND kill ${running})
  endif()
  set(failures "${failures}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(count out pattern text)
  string(REGEX MATCHALL "${pattern}" found "${text}")
  list(LENGTH found n)
  set(${out} ${n} PARENT_SCOPE)
endfunction()

run_hung(property DEFINE -DTEST_TIMEOUT=6)
count(failed "\\*\\*\\*Failed" "${out}")
count(timed_out "\\*\\*\\*Timeout" "${out}")
count(ended "vesk did not finish within 3 s; stdout= stderr=hanging" "${out}")
if(NOT failed EQUAL 3 OR NOT timed_out EQUAL 0 OR ended LESS 3)
  list(APPEND failures "with TIMEOUT 6, not every test failed its check at the tool's limit "
                       "(${failed} failed, ${timed_out} timed out, ${ended} limit messages)")
endif()
set(all_out "${out}")

if(CMAKE_VERSION VERSION_LESS 3.27)
  message("ctest ${CMAKE_VERSION} ends a test that runs out of time with SIGKILL, which leaves "
          "its homes; the part under ctest --timeout needs ctest 3.27 (TIMEOUT_SIGNAL_NAME)")
else()
  run_hung(command_line CTEST --timeout 3)
  count(timed_out "\\*\\*\\*Timeout" "${out}")
  if(NOT timed_out EQUAL 3)
    list(APPEND failures "under ctest --timeout 3, not every test ran out of time")
  endif()
  string(APPEND all_out "${out}")
endif()

fail_with_gathered(failures "\nOutput:\n${all_out}")

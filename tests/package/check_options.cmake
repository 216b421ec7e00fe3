# Configures tests/package/options_project natively and as a cross build
# (CMAKE_SYSTEM_NAME given), runs its tests and checks what each option did:
# TEST_FILTER and DISCOVERY_EXTRA_ARGS chose the listed checks, XML_OUTPUT_DIR
# gave each test a JUnit file of its own and @TEST_NAME@ a log file of its
# own though the tests ran at once, the suite ran behind its target's
# TEST_LAUNCHER (and, cross-compiling only, CROSSCOMPILING_EMULATOR), and
# each test's DEF_SOURCE_LINE is the line that defines its check in
# SUITE_SOURCES (seen with a ctest that shows properties it does not know,
# 4.x; 3.25 does not). A function word after PROPERTIES is refused.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(launched_tool "${WORK_DIR}/launched_vesk")
file(WRITE "${launched_tool}"
     "#!/bin/sh\n[ \"$OPTIONS_LAUNCHED\" = 1 ] || { echo 'not launched' >&2; exit 3; }\n"
     "exec '${TOOL}' \"$@\"\n")
file(CHMOD "${launched_tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(failures "")
set(checks message_file_body_accepted positional_mangled_body_rejected stdin_body_accepted)
foreach(build native cross)
  set(build_dir "${WORK_DIR}/${build}")
  set(cross "")
  if(build STREQUAL "cross")
    set(cross -DCMAKE_SYSTEM_NAME=${CMAKE_HOST_SYSTEM_NAME})
  endif()
  run(${CMAKE_COMMAND} -S ${FIXTURE_DIR} -B ${build_dir} ${cross} -DSUITE=${SUITE} -DTOOL=${TOOL}
      -DLAUNCHED_TOOL=${launched_tool} -DNEW_ALARM_INTAKE_CMAKE_DIR=${CMAKE_DIR})
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build_dir} -j 8 --output-on-failure
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(APPEND failures "${build}: the tests failed:\n${out}")
  endif()

  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build_dir} --show-only=json-v1
                  OUTPUT_VARIABLE json)
  set(names "")
  # An older ctest shows only the properties it knows of itself.
  set(shows_any_property FALSE)
  if(json MATCHES "\"name\" : \"OPTIONS_PROBE\"")
    set(shows_any_property TRUE)
  endif()
  string(JSON count LENGTH "${json}" tests)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" tests ${i} name)
    if(name STREQUAL "property_probe")
      continue()
    endif()
    list(APPEND names "${name}")
    # DEF_SOURCE_LINE: the suite's source line that defines the check.
    string(REGEX REPLACE "^[a-z]+\\." "" check "${name}")
    string(JSON properties GET "${json}" tests ${i} properties)
    if(NOT shows_any_property)
      # Nothing to see.
    elseif(NOT properties MATCHES "\"name\" : \"DEF_SOURCE_LINE\",[^}]*\"value\" : \"([^\"]+):([0-9]+)\"")
      list(APPEND failures "${build}: ${name} has no DEF_SOURCE_LINE: ${properties}")
    else()
      set(source_file "${CMAKE_MATCH_1}")
      set(source_line "${CMAKE_MATCH_2}")
      file(STRINGS "${SUITE_SOURCES}/${source_file}" source)
      math(EXPR at "${source_line} - 1")
      list(GET source ${at} defining)
      if(NOT defining MATCHES "${check}")
        list(APPEND failures "${build}: ${name}'s DEF_SOURCE_LINE ${source_file}:${source_line} "
                             "is \"${defining}\"")
      endif()
    endif()
    # The launcher's words come first, then the emulator's when
    # cross-compiling, then the suite.
    if(name MATCHES "^launched\\.")
      string(JSON command GET "${json}" tests ${i} command)
      string(REGEX REPLACE "[][\n ]" "" command "${command}")
      set(front "\"${CMAKE_COMMAND}\",\"-E\",\"env\",\"OPTIONS_LAUNCHED=1\",")
      if(build STREQUAL "cross")
        string(APPEND front "\"${CMAKE_COMMAND}\",\"-E\",\"env\",\"OPTIONS_EMULATED=1\",")
      endif()
      string(APPEND front "\"${SUITE}\"")
      string(FIND "${command}" "${front}" where)
      if(NOT where EQUAL 0)
        list(APPEND failures "${build}: ${name} runs ${command}, not behind ${front}")
      endif()
    endif()
  endforeach()
  list(SORT names)
  set(expected filtered.stdin_body_accepted)
  foreach(prefix launched reported)
    list(TRANSFORM checks PREPEND ${prefix}. OUTPUT_VARIABLE tests)
    list(APPEND expected ${tests})
  endforeach()
  list(APPEND expected skipping.message_file_body_accepted skipping.stdin_body_accepted)
  if(NOT names STREQUAL expected)
    list(APPEND failures "${build}: the tests are [${names}], expected [${expected}]")
  endif()

  # Each reported test's own files, holding its check alone.
  foreach(check IN LISTS checks)
    set(xml "${build_dir}/reported/junit/reported.${check}.xml")
    set(log "${build_dir}/reported/reported.${check}.log")
    if(NOT EXISTS "${xml}" OR NOT EXISTS "${log}")
      list(APPEND failures "${build}: reported.${check} wrote no ${xml} or no ${log}")
      continue()
    endif()
    file(READ "${xml}" document)
    if(NOT document MATCHES "tests=\"1\"" OR NOT document MATCHES "<testcase [^>]*name=\"${check}\"")
      list(APPEND failures "${build}: ${xml} is not the report of ${check} alone:\n${document}")
    endif()
    file(READ "${log}" lines)
    if(NOT lines STREQUAL "ok ${check}\n")
      list(APPEND failures "${build}: ${log} holds \"${lines}\", not its check's line alone")
    endif()
  endforeach()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE_DIR} -B ${WORK_DIR}/refused -DSUITE=${SUITE}
                        -DTOOL=${TOOL} -DLAUNCHED_TOOL=${launched_tool} -DREFUSED=ON
                        -DNEW_ALARM_INTAKE_CMAKE_DIR=${CMAKE_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "\n *" " " joined "${out}")
set(refusal "TEST_PREFIX after PROPERTIES would be taken for a test property. PROPERTIES comes last")
if(status EQUAL 0 OR NOT joined MATCHES "${refusal}")
  list(APPEND failures "TEST_PREFIX after PROPERTIES was not refused:\n${out}")
endif()

fail_with_gathered(failures)

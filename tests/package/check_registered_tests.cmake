# Reads the tests of the build tree BUILD_DIR from ctest and checks the ones
# new_alarm_intake_add_checks registered: each check of a table has one test,
# in listing order, that runs the program (behind EMULATOR) with
# "--exact <check>" ("--exact -- <check>" for a name that an option could
# be), INTAKE_TOOL_vesk set to TOOL through ENVIRONMENT_MODIFICATION, and
# the label new_alarm_intake.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --show-only=json-v1
                OUTPUT_VARIABLE json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${status})")
endif()

# <test name>|<program>|<the words after --exact, comma-separated>, per table
# in listing order.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../support/check_names.txt check_names)
set(expected "")
foreach(check IN LISTS check_names)
  list(APPEND expected "${check}|new_alarm_intake|${check}")
endforeach()
list(APPEND expected
  "frontend_table.alpha_passes|frontend_runner|alpha_passes"
  "frontend_table.beta_ignored|frontend_runner|beta_ignored"
  "frontend_table.café_says_hello|frontend_runner|café_says_hello"
  "frontend_table.delta_bench|frontend_runner|delta_bench"
  "frontend_table.epsilon_should_fail|frontend_runner|epsilon_should_fail"
  "leading_dash.-leading_dash_passes|leading_dash_runner|--,-leading_dash_passes")

set(failures "")
set(seen_order "")
string(JSON count LENGTH "${json}" tests)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  set(row "")
  foreach(candidate IN LISTS expected)
    if(candidate MATCHES "^([^|]*)\\|" AND CMAKE_MATCH_1 STREQUAL name)
      set(row "${candidate}")
    endif()
  endforeach()
  if(name MATCHES "^(frontend_table|leading_dash)\\." AND NOT row)
    list(APPEND failures "unexpected test ${name}")
  endif()
  if(NOT row)
    continue()
  endif()
  list(APPEND seen_order "${name}")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 1 program)
  list(GET row 2 selection)
  string(REPLACE "," ";" selection "${selection}")

  set(command "")
  string(JSON words LENGTH "${json}" tests ${i} command)
  math(EXPR last_word "${words} - 1")
  foreach(w RANGE ${last_word})
    string(JSON word GET "${json}" tests ${i} command ${w})
    list(APPEND command "${word}")
  endforeach()
  # ctest shows the program's path collapsed (the emulator's may hold "..").
  set(wanted "")
  foreach(word IN LISTS EMULATOR)
    cmake_path(NORMAL_PATH word)
    list(APPEND wanted "${word}")
  endforeach()
  list(APPEND wanted "${BIN_DIR}/${program}${SUFFIX}" --exact ${selection})
  if(NOT command STREQUAL wanted)
    list(APPEND failures "${name}: command [${command}], expected [${wanted}]")
  endif()

  # The tool is set after whatever ENVIRONMENT a user gives, and the test
  # carries the default label.
  set(values_ENVIRONMENT "")
  set(values_ENVIRONMENT_MODIFICATION "")
  set(values_LABELS "")
  string(JSON properties LENGTH "${json}" tests ${i} properties)
  math(EXPR last_property "${properties} - 1")
  foreach(p RANGE ${last_property})
    string(JSON property GET "${json}" tests ${i} properties ${p} name)
    if(property MATCHES "^(ENVIRONMENT|ENVIRONMENT_MODIFICATION|LABELS)$")
      string(JSON values LENGTH "${json}" tests ${i} properties ${p} value)
      math(EXPR last_value "${values} - 1")
      foreach(v RANGE ${last_value})
        string(JSON value GET "${json}" tests ${i} properties ${p} value ${v})
        list(APPEND values_${property} "${value}")
      endforeach()
    endif()
  endforeach()
  foreach(property_and_value "ENVIRONMENT|" "ENVIRONMENT_MODIFICATION|INTAKE_TOOL_vesk=set:${TOOL}"
                             "LABELS|new_alarm_intake")
    string(REGEX REPLACE "\\|.*" "" property "${property_and_value}")
    string(REGEX REPLACE "^[^|]*\\|" "" value "${property_and_value}")
    if(NOT values_${property} STREQUAL value)
      list(APPEND failures "${name}: ${property} [${values_${property}}], expected [${value}]")
    endif()
  endforeach()
endforeach()

set(expected_order "")
foreach(row IN LISTS expected)
  string(REGEX REPLACE "\\|.*" "" row_name "${row}")
  list(APPEND expected_order "${row_name}")
endforeach()
if(NOT seen_order STREQUAL expected_order)
  list(APPEND failures "tests [${seen_order}], expected [${expected_order}]")
endif()

fail_with_gathered(failures)

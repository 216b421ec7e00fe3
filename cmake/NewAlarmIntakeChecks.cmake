# The parts of new_alarm_intake_add_checks (NewAlarmIntake.cmake) that run at
# configure time and, as a script (cmake -P) after each build of a suite, at
# build time: reading a suite's listing and describing its tests.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
endif()

# A bracket argument that holds the value as it is, whatever it contains.
function(_new_alarm_intake_bracket out value)
  set(equals "=")
  while(value MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

# The names of the checks that the runner command lists, in listing order.
# The terse listing is one "<name>: <kind>" line per check and nothing else,
# and it is open to every build (the JSON listing is not).
function(_new_alarm_intake_list_checks out emulator suite)
  set(command ${emulator} "${suite}")
  execute_process(COMMAND ${command} --list --format terse
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                  TIMEOUT 300)
  list(JOIN command " " shown)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "Listing the checks of ${shown} failed (${status}).\n"
                        "Output:\n${listing}${errors}")
  endif()
  # Semicolons would split the lines below; a check name may hold one.
  string(REPLACE ";" "\\;" lines "${listing}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "\r$" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^(.+): (test|benchmark)$")
      message(FATAL_ERROR "The listing of ${shown} is not one \"<name>: <kind>\" line per "
                          "check; it has the line \"${line}\".\nOutput:\n${listing}${errors}")
    endif()
    string(REPLACE ";" "\\;" name "${CMAKE_MATCH_1}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The suite's arguments that run exactly one check. A name that starts with a
# dash comes after "--", where it cannot be taken for an option.
function(_new_alarm_intake_test_arguments out name)
  if(name MATCHES "^-")
    set(${out} --exact -- "${name}" PARENT_SCOPE)
  else()
    set(${out} --exact "${name}" PARENT_SCOPE)
  endif()
endfunction()

# The environment of a check's test: the tool and, when given, the words in
# front of it.
function(_new_alarm_intake_test_environment out tool launcher_variable launcher)
  set(environment "INTAKE_TOOL_vesk=${tool}")
  if(launcher_variable)
    list(JOIN launcher " " words)
    list(APPEND environment "${launcher_variable}=${words}")
  endif()
  set(${out} "${environment}" PARENT_SCOPE)
endfunction()

# A test of an ignored check is skipped rather than passed: the run reports
# it ignored and nothing else. A test whose check is gone from the suite
# selects nothing; that fails rather than passing empty.
set(_NEW_ALARM_INTAKE_SKIPPED "test result: ok. 0 passed. 0 failed. 1 ignored")
set(_NEW_ALARM_INTAKE_NOTHING_RUN "running 0 tests")

# Build-time discovery: the parameters file (written when the project
# configured) names the suite, its emulator, the tool and the tests file that
# ctest includes; the tests are written there.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED NEW_ALARM_INTAKE_PARAMETERS)
  include("${NEW_ALARM_INTAKE_PARAMETERS}")
  _new_alarm_intake_list_checks(names "${emulator}" "${suite}")

  _new_alarm_intake_test_environment(environment "${tool}" "${launcher_variable}" "${launcher}")
  _new_alarm_intake_bracket(q_environment "${environment}")
  _new_alarm_intake_bracket(q_skipped "${_NEW_ALARM_INTAKE_SKIPPED}")
  _new_alarm_intake_bracket(q_nothing_run "${_NEW_ALARM_INTAKE_NOTHING_RUN}")
  set(q_command "")
  foreach(word IN LISTS emulator suite)
    _new_alarm_intake_bracket(q_word "${word}")
    string(APPEND q_command " ${q_word}")
  endforeach()
  set(q_properties "")
  foreach(item IN LISTS properties)
    _new_alarm_intake_bracket(q_item "${item}")
    string(APPEND q_properties " ${q_item}")
  endforeach()

  set(text "")
  foreach(name IN LISTS names)
    _new_alarm_intake_bracket(q_name "${prefix}${name}")
    _new_alarm_intake_test_arguments(arguments "${name}")
    set(q_arguments "")
    foreach(argument IN LISTS arguments)
      _new_alarm_intake_bracket(q_argument "${argument}")
      string(APPEND q_arguments " ${q_argument}")
    endforeach()
    string(APPEND text "add_test(${q_name}${q_command}${q_arguments})\n"
                       "set_tests_properties(${q_name} PROPERTIES ENVIRONMENT ${q_environment}\n"
                       "  SKIP_REGULAR_EXPRESSION ${q_skipped}\n"
                       "  FAIL_REGULAR_EXPRESSION ${q_nothing_run})\n")
    if(q_properties)
      string(APPEND text "set_tests_properties(${q_name} PROPERTIES${q_properties})\n")
    endif()
  endforeach()
  file(WRITE "${tests_file}" "${text}")
endif()

# The parts of new_alarm_intake_add_checks (NewAlarmIntake.cmake) that run
# outside the project's own configure as well: listing a suite's checks (as
# a script, cmake -P, after a build of the suite), and turning a
# registration's parameters and the listed names into tests (from the file
# that ctest includes).
#
# A registration's parameters file, written with file(GENERATE) so that
# generator expressions are evaluated, sets: suite, executor (the words the
# suite runs behind), discovery_args, discovery_timeout, tool_timeout,
# discovery_mode, names_file, tool, prefix, suffix, launcher_variable,
# launcher, extra_args, working_directory, labels, keep_failed,
# xml_output_dir, environment_modification (the user's), properties (the
# user's others) and test_list. The names file sets names, the checks in listing order, and
# source_lines, each one's "<source path>:<line>".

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

# The list's elements as bracket arguments, each after a blank.
function(_new_alarm_intake_bracket_words out words)
  set(text "")
  foreach(word IN LISTS words)
    _new_alarm_intake_bracket(q_word "${word}")
    string(APPEND text " ${q_word}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The checks that the runner command lists, in listing order: their names in
# out_names and each one's "<source path>:<line>" in out_lines. The JSON
# listing is one object a line and gives where each check is defined; it is a
# development form, which the suite gives when asked as a development build
# is.
function(_new_alarm_intake_list_checks out_names out_lines executor suite arguments timeout)
  set(command ${executor} "${suite}" -Z unstable-options --list --format json ${arguments})
  set(gate_was_set FALSE)
  if(DEFINED ENV{INTAKE_DEV_BUILD})
    set(gate_was_set TRUE)
    set(gate "$ENV{INTAKE_DEV_BUILD}")
  endif()
  set(ENV{INTAKE_DEV_BUILD} 1)
  execute_process(COMMAND ${command}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                  TIMEOUT ${timeout})
  if(gate_was_set)
    set(ENV{INTAKE_DEV_BUILD} "${gate}")
  else()
    unset(ENV{INTAKE_DEV_BUILD})
  endif()
  list(JOIN command " " shown)
  if(NOT status STREQUAL "0")
    set(hint "")
    if(status MATCHES "timeout")
      set(hint " after ${timeout} s (DISCOVERY_TIMEOUT)")
    endif()
    message(FATAL_ERROR "Listing the checks of ${shown} failed (${status})${hint}.\n"
                        "Output:\n${listing}${errors}")
  endif()
  # Semicolons would split the lines below; a check name may hold one.
  string(REPLACE ";" "\\;" lines "${listing}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(names "")
  set(source_lines "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "\r$" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    # A check's line has its name and where it is defined; the suite's
    # lines open and close the listing.
    set(unreadable "")
    string(JSON type ERROR_VARIABLE unreadable GET "${line}" type)
    if(NOT unreadable AND type MATCHES "^(test|benchmark)$")
      foreach(field name source_path start_line)
        string(JSON ${field} ERROR_VARIABLE unreadable GET "${line}" ${field})
        if(unreadable)
          break()
        endif()
      endforeach()
    endif()
    if(unreadable OR NOT type MATCHES "^(suite|test|benchmark)$")
      message(FATAL_ERROR "The listing of ${shown} is not one JSON object per line, a check's "
                          "with its name and source line; it has the line \"${line}\".\n"
                          "Output:\n${listing}${errors}")
    endif()
    if(type STREQUAL "suite")
      continue()
    endif()
    string(REPLACE ";" "\\;" name "${name}")
    string(REPLACE ";" "\\;" source_path "${source_path}")
    list(APPEND names "${name}")
    list(APPEND source_lines "${source_path}:${start_line}")
  endforeach()
  set(${out_names} "${names}" PARENT_SCOPE)
  set(${out_lines} "${source_lines}" PARENT_SCOPE)
endfunction()

# Lists the suite's checks into the names file; a failed listing writes
# none, so that no stale names outlive it.
function(_new_alarm_intake_write_names names_file executor suite arguments timeout)
  file(REMOVE "${names_file}")
  _new_alarm_intake_list_checks(names source_lines "${executor}" "${suite}" "${arguments}"
                                "${timeout}")
  _new_alarm_intake_bracket(q_names "${names}")
  _new_alarm_intake_bracket(q_source_lines "${source_lines}")
  file(WRITE "${names_file}" "set(names ${q_names})\nset(source_lines ${q_source_lines})\n")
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

# A test of an ignored check is skipped rather than passed: the run reports
# it ignored and nothing else. A test whose check is gone from the suite
# selects nothing; that fails rather than passing empty.
set(_NEW_ALARM_INTAKE_SKIPPED "test result: ok. 0 passed. 0 failed. 1 ignored")
set(_NEW_ALARM_INTAKE_NOTHING_RUN "running 0 tests")

# The code that adds a registration's tests, for ctest to evaluate. Until the
# names are known (the suite not built yet, or not for the configuration
# ctest runs) one test named not_built stands in for them and fails.
function(_new_alarm_intake_ctest_code out parameters_file not_built)
  _new_alarm_intake_bracket(q_not_built "${not_built}")
  set(stand_in "add_test(${q_not_built} ${q_not_built})\n")
  if(NOT EXISTS "${parameters_file}")
    set(${out} "${stand_in}" PARENT_SCOPE)
    return()
  endif()
  include("${parameters_file}")
  if(discovery_mode STREQUAL "PRE_TEST" AND EXISTS "${suite}" AND
     (NOT EXISTS "${names_file}" OR "${suite}" IS_NEWER_THAN "${names_file}" OR
      "${parameters_file}" IS_NEWER_THAN "${names_file}"))
    _new_alarm_intake_write_names("${names_file}" "${executor}" "${suite}" "${discovery_args}"
                                  "${discovery_timeout}")
  endif()
  if(NOT EXISTS "${names_file}")
    set(code "${stand_in}")
    if(test_list)
      string(APPEND code "set(${test_list} ${q_not_built})\n")
    endif()
    set(${out} "${code}" PARENT_SCOPE)
    return()
  endif()
  include("${names_file}")

  _new_alarm_intake_bracket_words(q_executor "${executor}")
  _new_alarm_intake_bracket(q_suite "${suite}")
  _new_alarm_intake_bracket(q_skipped "${_NEW_ALARM_INTAKE_SKIPPED}")
  _new_alarm_intake_bracket(q_nothing_run "${_NEW_ALARM_INTAKE_NOTHING_RUN}")
  _new_alarm_intake_bracket(q_labels "${labels}")
  string(CONCAT q_own_properties " SKIP_REGULAR_EXPRESSION ${q_skipped}\n"
                "  FAIL_REGULAR_EXPRESSION ${q_nothing_run} LABELS ${q_labels}")
  if(NOT working_directory STREQUAL "")
    _new_alarm_intake_bracket(q_working_directory "${working_directory}")
    string(APPEND q_own_properties " WORKING_DIRECTORY ${q_working_directory}")
  endif()
  # A time-limited test gets SIGTERM first, so that the suite can end its
  # tools and remove their homes; ctest's default, SIGKILL, leaves them.
  # This runs in ctest, so the version is that of the ctest that runs it.
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.27 AND CMAKE_HOST_UNIX)
    string(APPEND q_own_properties " TIMEOUT_SIGNAL_NAME SIGTERM TIMEOUT_SIGNAL_GRACE_PERIOD 3")
  endif()
  _new_alarm_intake_bracket_words(q_properties "${properties}")

  # The variables the registration owns are set last, after the user's
  # ENVIRONMENT and modifications, so that no property can drop them.
  set(owned "INTAKE_TOOL_vesk=set:${tool}")
  if(launcher_variable)
    list(JOIN launcher " " words)
    list(APPEND owned "${launcher_variable}=set:${words}")
  endif()

  set(code "")
  if(NOT xml_output_dir STREQUAL "")
    _new_alarm_intake_bracket(q_xml_output_dir "${xml_output_dir}")
    string(APPEND code "file(MAKE_DIRECTORY ${q_xml_output_dir})\n")
  endif()
  set(test_names "")
  set(index 0)
  foreach(name IN LISTS names)
    list(GET source_lines ${index} source_line)
    math(EXPR index "${index} + 1")
    set(test_name "${prefix}${name}${suffix}")
    string(REPLACE ";" "\\;" listed_name "${test_name}")
    list(APPEND test_names "${listed_name}")
    _new_alarm_intake_bracket(q_name "${test_name}")
    _new_alarm_intake_bracket(q_source_line "${source_line}")
    string(REPLACE "@TEST_NAME@" "${test_name}" test_extra_args "${extra_args}")
    _new_alarm_intake_bracket_words(q_extra_args "${test_extra_args}")
    _new_alarm_intake_test_arguments(arguments "${name}")
    _new_alarm_intake_bracket_words(q_arguments "${arguments}")
    set(modifications ${environment_modification} ${owned})
    if(NOT tool_timeout STREQUAL "")
      list(PREPEND modifications "INTAKE_TOOL_TIMEOUT=set:${tool_timeout}")
    endif()
    if(NOT keep_failed STREQUAL "")
      # Each test keeps its artefacts in a folder of its own: two
      # registrations of one suite never write the same check's folder.
      list(APPEND modifications "INTAKE_KEEP_FAILED=set:${keep_failed}/${test_name}")
    endif()
    if(NOT xml_output_dir STREQUAL "")
      list(APPEND modifications "XML_OUTPUT_FILE=set:${xml_output_dir}/${test_name}.xml")
    endif()
    _new_alarm_intake_bracket(q_modifications "${modifications}")
    string(APPEND code "add_test(${q_name}${q_executor} ${q_suite}${q_extra_args}${q_arguments})\n"
                       "set_tests_properties(${q_name} PROPERTIES${q_own_properties}\n"
                       "  DEF_SOURCE_LINE ${q_source_line})\n")
    if(q_properties)
      string(APPEND code "set_tests_properties(${q_name} PROPERTIES${q_properties})\n")
    endif()
    string(APPEND code
           "set_tests_properties(${q_name} PROPERTIES ENVIRONMENT_MODIFICATION ${q_modifications})\n")
  endforeach()
  if(test_list)
    _new_alarm_intake_bracket(q_test_names "${test_names}")
    string(APPEND code "set(${test_list} ${q_test_names})\n")
  endif()
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# After a build of a suite: NEW_ALARM_INTAKE_PARAMETERS names the
# registration's parameters; its checks are listed into its names file.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED NEW_ALARM_INTAKE_PARAMETERS)
  include("${NEW_ALARM_INTAKE_PARAMETERS}")
  _new_alarm_intake_write_names("${names_file}" "${executor}" "${suite}" "${discovery_args}"
                                "${discovery_timeout}")
endif()

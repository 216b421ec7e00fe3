# new_alarm_intake_add_checks(<suite-target-or-path> TOOL <path-or-genex>
#                             [TEST_PREFIX <prefix>] [LAUNCHER <words>...]
#                             [PROPERTIES <test properties>...])
#
# Registers one CTest test per check of a suite built on the check runner:
# <prefix><check name>, which runs the suite with "--exact <name>" and
# INTAKE_TOOL_vesk set to TOOL. LAUNCHER words, when given, go into the
# suite's INTAKE_<TRIPLE>_LAUNCHER variable (joined by single blanks), so the
# tool runs behind them. PROPERTIES are set on every test after the ones set
# here, so they win (give more variables with ENVIRONMENT_MODIFICATION).
#
# The checks come from the suite's own listing ("--list --format terse"),
# run through CMAKE_CROSSCOMPILING_EMULATOR when cross-compiling:
# - for a suite target of this project, after each build of the suite (a
#   POST_BUILD step writes the tests into a file that ctest includes);
# - for an imported target or a path, now, while the project configures.
# A listing that fails or cannot be read fails that build or configure, with
# the suite's output in the message.

include_guard(GLOBAL)

set(_NEW_ALARM_INTAKE_CHECKS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/NewAlarmIntakeChecks.cmake")
include("${_NEW_ALARM_INTAKE_CHECKS_SCRIPT}")

function(new_alarm_intake_add_checks suite)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TOOL;TEST_PREFIX" "LAUNCHER;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "new_alarm_intake_add_checks: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TOOL)
    message(FATAL_ERROR "new_alarm_intake_add_checks: TOOL <path> is required")
  endif()

  set(launcher_variable "")
  if(arg_LAUNCHER)
    # The suite names the variable after the triple it was compiled for.
    if(TARGET ${suite})
      get_target_property(triple ${suite} NEW_ALARM_INTAKE_TARGET_TRIPLE)
    endif()
    if(NOT triple)
      message(FATAL_ERROR "new_alarm_intake_add_checks: LAUNCHER needs a suite target that "
                          "records its target triple (NEW_ALARM_INTAKE_TARGET_TRIPLE)")
    endif()
    string(TOUPPER "${triple}" triple)
    string(REPLACE "-" "_" triple "${triple}")
    set(launcher_variable "INTAKE_${triple}_LAUNCHER")
  endif()

  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()

  if(TARGET ${suite})
    get_target_property(imported ${suite} IMPORTED)
  else()
    set(imported TRUE)
  endif()
  if(imported)
    _new_alarm_intake_register_now("${suite}" "${emulator}" "${arg_TOOL}" "${arg_TEST_PREFIX}"
                                   "${launcher_variable}" "${arg_LAUNCHER}" "${arg_PROPERTIES}")
  else()
    _new_alarm_intake_register_after_build("${suite}" "${emulator}" "${arg_TOOL}"
                                           "${arg_TEST_PREFIX}" "${launcher_variable}"
                                           "${arg_LAUNCHER}" "${arg_PROPERTIES}")
  endif()
endfunction()

# An installed or imported suite exists already: list its checks now and add
# the tests directly (they may use generator expressions, as in TOOL).
function(_new_alarm_intake_register_now suite emulator tool prefix launcher_variable launcher
         properties)
  if(TARGET ${suite})
    get_target_property(location ${suite} IMPORTED_LOCATION)
    if(NOT location)
      get_target_property(configs ${suite} IMPORTED_CONFIGURATIONS)
      list(GET configs 0 config)
      get_target_property(location ${suite} IMPORTED_LOCATION_${config})
    endif()
  else()
    set(location "${suite}")
  endif()
  # A new suite may have other checks: configure again when it changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${location}")

  _new_alarm_intake_list_checks(names "${emulator}" "${location}")
  _new_alarm_intake_test_environment(environment "${tool}" "${launcher_variable}" "${launcher}")
  foreach(name IN LISTS names)
    _new_alarm_intake_test_arguments(arguments "${name}")
    add_test(NAME "${prefix}${name}" COMMAND ${emulator} "${location}" ${arguments})
    set_tests_properties("${prefix}${name}" PROPERTIES ENVIRONMENT "${environment}"
                         SKIP_REGULAR_EXPRESSION "${_NEW_ALARM_INTAKE_SKIPPED}"
                         FAIL_REGULAR_EXPRESSION "${_NEW_ALARM_INTAKE_NOTHING_RUN}")
    if(properties)
      set_tests_properties("${prefix}${name}" PROPERTIES ${properties})
    endif()
  endforeach()
endfunction()

# A suite built here: its checks are known only once it is built. A
# POST_BUILD step lists them and writes the tests into a file that ctest
# includes; until the first build that file stands in for them with one test
# that says so.
function(_new_alarm_intake_register_after_build suite emulator tool prefix launcher_variable
         launcher properties)
  get_property(count DIRECTORY PROPERTY NEW_ALARM_INTAKE_REGISTRATIONS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(DIRECTORY PROPERTY NEW_ALARM_INTAKE_REGISTRATIONS ${count})

  set(stem "${CMAKE_CURRENT_BINARY_DIR}/${suite}_checks_${count}")
  # Under a generator of several configurations each one builds the suite of
  # its own, so each has its own parameters and tests, and ctest includes the
  # tests of the configuration it runs (-C).
  get_property(several_configurations GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(configuration "")
  set(tested_configuration "")
  if(several_configurations)
    set(configuration "-$<CONFIG>")
    set(tested_configuration "-\${CTEST_CONFIGURATION_TYPE}")
  endif()
  set(tests_file "${stem}_tests${configuration}.cmake")

  # Everything the build step needs, generator expressions evaluated.
  _new_alarm_intake_bracket(q_suite "$<TARGET_FILE:${suite}>")
  _new_alarm_intake_bracket(q_emulator "${emulator}")
  _new_alarm_intake_bracket(q_tool "${tool}")
  _new_alarm_intake_bracket(q_prefix "${prefix}")
  _new_alarm_intake_bracket(q_launcher_variable "${launcher_variable}")
  _new_alarm_intake_bracket(q_launcher "${launcher}")
  _new_alarm_intake_bracket(q_properties "${properties}")
  _new_alarm_intake_bracket(q_tests_file "${tests_file}")
  set(parameters_file "${stem}_parameters${configuration}.cmake")
  file(GENERATE OUTPUT "${parameters_file}" CONTENT
"set(suite ${q_suite})
set(emulator ${q_emulator})
set(tool ${q_tool})
set(prefix ${q_prefix})
set(launcher_variable ${q_launcher_variable})
set(launcher ${q_launcher})
set(properties ${q_properties})
set(tests_file ${q_tests_file})
")

  add_custom_command(TARGET ${suite} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "NEW_ALARM_INTAKE_PARAMETERS=${parameters_file}"
            -P "${_NEW_ALARM_INTAKE_CHECKS_SCRIPT}"
    BYPRODUCTS "${tests_file}"
    VERBATIM)

  _new_alarm_intake_bracket(q_tests_stem "${stem}_tests")
  _new_alarm_intake_bracket(q_not_built "${prefix}${suite}_NOT_BUILT")
  file(WRITE "${stem}_include.cmake"
"string(CONCAT _new_alarm_intake_tests ${q_tests_stem} \"${tested_configuration}\" .cmake)
if(EXISTS \"\${_new_alarm_intake_tests}\")
  include(\"\${_new_alarm_intake_tests}\")
else()
  add_test(${q_not_built} ${q_not_built})
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${stem}_include.cmake")
endfunction()

# new_alarm_intake_add_checks(<suite-target-or-path> TOOL <path-or-genex>
#                             [TEST_PREFIX <prefix>] [TEST_SUFFIX <suffix>]
#                             [EXTRA_ARGS <args>...] [LAUNCHER <words>...]
#                             [WORKING_DIRECTORY <dir>] [LABELS <labels>...]
#                             [KEEP_FAILED <dir>] [TEST_LIST <variable>]
#                             [DISCOVERY_MODE POST_BUILD|PRE_TEST]
#                             [DISCOVERY_TIMEOUT <seconds>]
#                             [DISCOVERY_EXTRA_ARGS <args>...]
#                             [TEST_FILTER <filter>] [XML_OUTPUT_DIR <dir>]
#                             [TOOL_TIMEOUT <seconds>]
#                             [PROPERTIES <name> <value>...])
#
# Registers one CTest test per check of a suite built on the check runner:
# <prefix><check name><suffix>, which runs the suite with "--exact <name>"
# and INTAKE_TOOL_vesk set to TOOL. The suite is a target (built here,
# imported, or NewAlarmIntake::new_alarm_intake of the installed package) or
# a path; TOOL may be a generator expression, for example
# $<TARGET_FILE:NewAlarmIntake::vesk> for the reference tool beside the
# installed suite. The function may be called from any directory, also from
# another than the one that created the suite target.
#
# TEST_PREFIX, TEST_SUFFIX
#   Put before and after each check's name to name its test.
# EXTRA_ARGS <args>...
#   Words added to every test's command line, before the check's selection
#   (for example --color never). @TEST_NAME@ in a word stands for the test's
#   name, so that tests run at once (ctest -j) write files of their own:
#   --logfile @TEST_NAME@.log.
# LAUNCHER <words>...
#   Words the suite puts in front of the tool: they go into the suite's
#   INTAKE_<TRIPLE>_LAUNCHER variable, joined by single blanks. Needs a suite
#   target that records its triple (NEW_ALARM_INTAKE_TARGET_TRIPLE).
# WORKING_DIRECTORY <dir>
#   The folder the tests run in (by default the current binary folder);
#   the tool, which inherits it, runs there too.
# LABELS <labels>...
#   The tests' labels, by default new_alarm_intake, so that
#   "ctest -L new_alarm_intake" selects them; name it among yours to keep it.
# KEEP_FAILED <dir>
#   Sets INTAKE_KEEP_FAILED to <dir>/<test name> for each test, so that a
#   failed check leaves its artefacts in <dir>/<test name>/<check name>/, and
#   two registrations of one suite never write the same folder. A relative
#   <dir> is taken from the test's working folder.
# TEST_LIST <variable>
#   The registered test names are in <variable> once the tests are known,
#   that is when ctest reads them: in a file that ctest includes after this
#   call's (set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ...)).
#   Until the suite is built it holds the stand-in test's name.
# DISCOVERY_MODE POST_BUILD|PRE_TEST
#   When the suite's listing is read ("--list --format json", as a
#   development build is asked, through the suite target's TEST_LAUNCHER and,
#   when cross-compiling, its CROSSCOMPILING_EMULATOR; for a path, through
#   CMAKE_TEST_LAUNCHER and CMAKE_CROSSCOMPILING_EMULATOR).
#   POST_BUILD, the default (or NEW_ALARM_INTAKE_DISCOVERY_MODE's value):
#   for a suite target of this project after each of its builds, for an
#   imported suite or a path now, while the project configures; a listing
#   that fails fails that build or configure. PRE_TEST: when ctest runs
#   (again only once the suite changed), so that a cross build configures and
#   builds on a machine that cannot run the suite; a listing that fails
#   stops ctest with the error.
#   Until a suite target is built, one test <prefix><suite>_NOT_BUILT<suffix>
#   stands in for its tests and fails. Under a generator of several
#   configurations each configuration's suite has its own tests, which
#   "ctest -C <configuration>" runs.
# DISCOVERY_TIMEOUT <seconds>
#   How long the listing may take (300 s by default).
# DISCOVERY_EXTRA_ARGS <args>...
#   Words added to the listing's command line only, for example
#   --skip mangled to register no test for those checks.
# TEST_FILTER <filter>
#   Passed to the listing as its filter: only the checks whose names hold
#   <filter> get a test.
# XML_OUTPUT_DIR <dir>
#   Each test writes its run's JUnit document to <dir>/<test name>.xml
#   (through XML_OUTPUT_FILE, which the function owns). A relative <dir> is
#   taken from the tests' working folder; ctest creates it.
# TOOL_TIMEOUT <seconds>
#   Sets INTAKE_TOOL_TIMEOUT for the tests: a tool run that takes longer is
#   ended and fails its check (a decimal number such as 30 or 2.5; 0 for no
#   limit). Without it, a TIMEOUT among the PROPERTIES gives the tools that
#   time less a margin (a tenth, at least 3 s; half of a TIMEOUT under 6 s),
#   so that a hung tool fails its check and the suite ends cleanly before
#   ctest's limit, whatever signal that version of ctest sends.
# PROPERTIES <name> <value>...
#   Comes last and takes the rest of the call, as in set_tests_properties:
#   name/value pairs in any order, each value one argument (a list stays
#   one value), a LABELS there a property like any other (ctest adds its
#   labels to the tests' others). Set on every test after the ones set here,
#   so they win, except the variables this function owns: INTAKE_TOOL_vesk,
#   the launcher variable, INTAKE_KEEP_FAILED and XML_OUTPUT_FILE are set through
#   ENVIRONMENT_MODIFICATION after the ENVIRONMENT and
#   ENVIRONMENT_MODIFICATION given here (INTAKE_TOOL_TIMEOUT before the
#   ENVIRONMENT_MODIFICATION given here, which can change it). One of this
#   function's own words that is no test property (TOOL, EXTRA_ARGS, ...)
#   after PROPERTIES is refused.
#
# A test of an ignored check is skipped. Each test's DEF_SOURCE_LINE is the
# check's "<source path>:<line>" as the listing gives it. With CTest 3.27 or
# later a test that runs out of time gets SIGTERM first, so that the suite
# ends its tools and removes their homes before it is killed; a TIMEOUT
# among the PROPERTIES gets there on every version, by the tool limit below
# it.

include_guard(GLOBAL)

include("${CMAKE_CURRENT_LIST_DIR}/NewAlarmIntakeChecks.cmake")

function(new_alarm_intake_add_checks suite)
  # PROPERTIES takes the rest of the call, as it does in set_tests_properties:
  # name/value pairs, each value one argument however many items its list
  # has, and a name there is a property even when it is also one of this
  # function's words (LABELS, WORKING_DIRECTORY). The words before it are
  # parsed on their own, by a call with them alone.
  set(call "_new_alarm_intake_add_checks(")
  set(properties_at ${ARGC})
  set(i 0)
  while(i LESS ARGC)
    if(i GREATER 0 AND ARGV${i} STREQUAL "PROPERTIES")
      set(properties_at ${i})
      break()
    endif()
    _new_alarm_intake_bracket(q_word "${ARGV${i}}")
    string(APPEND call " ${q_word}")
    math(EXPR i "${i} + 1")
  endwhile()
  string(APPEND call ")")

  # ENVIRONMENT_MODIFICATION among the user's properties is kept apart: the
  # tests get it with the owned variables after it.
  set(_new_alarm_intake_properties "")
  set(_new_alarm_intake_environment_modification "")
  set(_new_alarm_intake_test_timeout "")
  math(EXPR words "${ARGC} - ${properties_at} - 1")
  if(words GREATER 0)
    math(EXPR odd "${words} % 2")
    if(odd)
      message(FATAL_ERROR "new_alarm_intake_add_checks: PROPERTIES is pairs of a name and a value, "
                          "and comes last")
    endif()
    math(EXPR i "${properties_at} + 1")
    while(i LESS ARGC)
      set(name "${ARGV${i}}")
      math(EXPR i "${i} + 1")
      set(value "${ARGV${i}}")
      math(EXPR i "${i} + 1")
      if(name IN_LIST _NEW_ALARM_INTAKE_OWN_WORDS)
        message(FATAL_ERROR "new_alarm_intake_add_checks: ${name} after PROPERTIES would be taken "
                            "for a test property; PROPERTIES comes last")
      endif()
      if(name STREQUAL "TIMEOUT")
        set(_new_alarm_intake_test_timeout "${value}")
      endif()
      if(name STREQUAL "ENVIRONMENT_MODIFICATION")
        list(APPEND _new_alarm_intake_environment_modification "${value}")
      else()
        string(REPLACE ";" "\\;" value "${value}")
        list(APPEND _new_alarm_intake_properties "${name}" "${value}")
      endif()
    endwhile()
  endif()
  cmake_language(EVAL CODE "${call}")
endfunction()

# The function's own words that are no test property: after PROPERTIES one
# of them is a mistake in the call rather than a property's name.
set(_NEW_ALARM_INTAKE_OWN_WORDS TOOL TEST_PREFIX TEST_SUFFIX KEEP_FAILED TEST_LIST DISCOVERY_MODE
    DISCOVERY_TIMEOUT DISCOVERY_EXTRA_ARGS TEST_FILTER XML_OUTPUT_DIR TOOL_TIMEOUT EXTRA_ARGS LAUNCHER PROPERTIES)

# new_alarm_intake_add_checks without its PROPERTIES, which the caller's
# variables _new_alarm_intake_properties and
# _new_alarm_intake_environment_modification hold.
function(_new_alarm_intake_add_checks suite)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "TOOL;TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;KEEP_FAILED;TEST_LIST;DISCOVERY_MODE;DISCOVERY_TIMEOUT;TEST_FILTER;XML_OUTPUT_DIR;TOOL_TIMEOUT"
    "EXTRA_ARGS;LAUNCHER;LABELS;DISCOVERY_EXTRA_ARGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "new_alarm_intake_add_checks: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TOOL)
    message(FATAL_ERROR "new_alarm_intake_add_checks: TOOL <path> is required")
  endif()
  if(NOT DEFINED arg_DISCOVERY_MODE)
    set(arg_DISCOVERY_MODE "${NEW_ALARM_INTAKE_DISCOVERY_MODE}")
  endif()
  if(arg_DISCOVERY_MODE STREQUAL "")
    set(arg_DISCOVERY_MODE POST_BUILD)
  endif()
  if(NOT arg_DISCOVERY_MODE MATCHES "^(POST_BUILD|PRE_TEST)$")
    message(FATAL_ERROR "new_alarm_intake_add_checks: DISCOVERY_MODE is POST_BUILD or PRE_TEST, "
                        "not \"${arg_DISCOVERY_MODE}\"")
  endif()
  if(NOT DEFINED arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 300)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "new_alarm_intake_add_checks: DISCOVERY_TIMEOUT is a positive number of "
                        "seconds, not \"${arg_DISCOVERY_TIMEOUT}\"")
  endif()
  if(NOT DEFINED arg_LABELS)
    set(arg_LABELS new_alarm_intake)
  endif()
  set(decimal "^([0-9]+)(\\.([0-9]+))?$")
  if(DEFINED arg_TOOL_TIMEOUT)
    if(NOT arg_TOOL_TIMEOUT MATCHES "${decimal}")
      message(FATAL_ERROR "new_alarm_intake_add_checks: TOOL_TIMEOUT is a number of seconds such "
                          "as 30 or 2.5, not \"${arg_TOOL_TIMEOUT}\"")
    endif()
    set(tool_timeout "${arg_TOOL_TIMEOUT}")
  elseif(_new_alarm_intake_test_timeout MATCHES "${decimal}")
    _new_alarm_intake_tool_share(tool_timeout "${_new_alarm_intake_test_timeout}")
  else()
    set(tool_timeout "")
  endif()
  set(properties "${_new_alarm_intake_properties}")
  set(environment_modification "${_new_alarm_intake_environment_modification}")

  if(TARGET ${suite})
    # An alias stands for its target, which has the build steps.
    get_target_property(aliased ${suite} ALIASED_TARGET)
    if(aliased)
      set(suite ${aliased})
    endif()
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

  # What the suite runs behind, for its listing and its tests, as for a test
  # of the target: its TEST_LAUNCHER, then, when cross-compiling, its
  # CROSSCOMPILING_EMULATOR (which the variables of those names set on a
  # target when it is made, so a path takes the variables).
  if(TARGET ${suite})
    get_property(test_launcher TARGET ${suite} PROPERTY TEST_LAUNCHER)
    get_property(emulator TARGET ${suite} PROPERTY CROSSCOMPILING_EMULATOR)
  else()
    set(test_launcher "${CMAKE_TEST_LAUNCHER}")
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    set(emulator "")
  endif()
  set(executor ${test_launcher} ${emulator})

  set(discovery_args ${arg_DISCOVERY_EXTRA_ARGS})
  if(DEFINED arg_TEST_FILTER)
    list(APPEND discovery_args -- "${arg_TEST_FILTER}")
  endif()

  set(xml_output_dir "")
  if(DEFINED arg_XML_OUTPUT_DIR)
    set(base "${CMAKE_CURRENT_BINARY_DIR}")
    if(DEFINED arg_WORKING_DIRECTORY)
      set(base "${arg_WORKING_DIRECTORY}")
    endif()
    get_filename_component(xml_output_dir "${arg_XML_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${base}")
  endif()

  if(TARGET ${suite})
    get_target_property(imported ${suite} IMPORTED)
    set(suite_file "$<TARGET_FILE:${suite}>")
    set(suite_name "${suite}")
  else()
    set(imported TRUE)
    set(suite_file "${suite}")
    get_filename_component(suite_name "${suite}" NAME_WE)
  endif()

  # One stem per registration, unique in the whole project.
  get_property(count GLOBAL PROPERTY NEW_ALARM_INTAKE_REGISTRATIONS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY NEW_ALARM_INTAKE_REGISTRATIONS ${count})
  set(stem "${CMAKE_CURRENT_BINARY_DIR}/new_alarm_intake_checks_${count}")

  # Under a generator of several configurations each one has a suite of its
  # own (for an imported one, its location for that configuration), so each
  # has its own parameters and names, and ctest reads those of the
  # configuration it runs (-C).
  get_property(several_configurations GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(configuration "")
  set(tested_configuration "")
  if(several_configurations)
    set(configuration "-$<CONFIG>")
    set(tested_configuration "-\${CTEST_CONFIGURATION_TYPE}")
  endif()
  set(listed_now FALSE)
  if(imported AND arg_DISCOVERY_MODE STREQUAL "POST_BUILD")
    set(listed_now TRUE)
    set(names_file "${stem}_names.cmake")
  else()
    set(names_file "${stem}_names${configuration}.cmake")
  endif()

  # Everything the later steps need, generator expressions evaluated.
  set(parameters "")
  _new_alarm_intake_parameter(parameters suite "${suite_file}")
  _new_alarm_intake_parameter(parameters executor "${executor}")
  _new_alarm_intake_parameter(parameters discovery_args "${discovery_args}")
  _new_alarm_intake_parameter(parameters discovery_timeout "${arg_DISCOVERY_TIMEOUT}")
  _new_alarm_intake_parameter(parameters tool_timeout "${tool_timeout}")
  _new_alarm_intake_parameter(parameters discovery_mode "${arg_DISCOVERY_MODE}")
  _new_alarm_intake_parameter(parameters names_file "${names_file}")
  _new_alarm_intake_parameter(parameters tool "${arg_TOOL}")
  _new_alarm_intake_parameter(parameters prefix "${arg_TEST_PREFIX}")
  _new_alarm_intake_parameter(parameters suffix "${arg_TEST_SUFFIX}")
  _new_alarm_intake_parameter(parameters launcher_variable "${launcher_variable}")
  _new_alarm_intake_parameter(parameters launcher "${arg_LAUNCHER}")
  _new_alarm_intake_parameter(parameters extra_args "${arg_EXTRA_ARGS}")
  _new_alarm_intake_parameter(parameters working_directory "${arg_WORKING_DIRECTORY}")
  _new_alarm_intake_parameter(parameters labels "${arg_LABELS}")
  _new_alarm_intake_parameter(parameters keep_failed "${arg_KEEP_FAILED}")
  _new_alarm_intake_parameter(parameters xml_output_dir "${xml_output_dir}")
  _new_alarm_intake_parameter(parameters environment_modification "${environment_modification}")
  _new_alarm_intake_parameter(parameters properties "${properties}")
  _new_alarm_intake_parameter(parameters test_list "${arg_TEST_LIST}")
  set(parameters_file "${stem}_parameters${configuration}.cmake")
  file(GENERATE OUTPUT "${parameters_file}" CONTENT "${parameters}")

  if(listed_now)
    _new_alarm_intake_list_now("${suite}" "${executor}" "${discovery_args}"
                               "${arg_DISCOVERY_TIMEOUT}" "${names_file}")
  elseif(NOT imported AND arg_DISCOVERY_MODE STREQUAL "POST_BUILD")
    _new_alarm_intake_list_after_build("${suite}" "${parameters_file}" "${names_file}"
                                       ${count})
  endif()

  _new_alarm_intake_bracket(q_checks_script
                            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/NewAlarmIntakeChecks.cmake")
  _new_alarm_intake_bracket(q_parameters_stem "${stem}_parameters")
  _new_alarm_intake_bracket(q_not_built "${arg_TEST_PREFIX}${suite_name}_NOT_BUILT${arg_TEST_SUFFIX}")
  file(WRITE "${stem}_include.cmake"
"cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
include(${q_checks_script})
string(CONCAT _new_alarm_intake_parameters ${q_parameters_stem} \"${tested_configuration}\" .cmake)
_new_alarm_intake_ctest_code(_new_alarm_intake_code \"\${_new_alarm_intake_parameters}\"
                             ${q_not_built})
cmake_language(EVAL CODE \"\${_new_alarm_intake_code}\")
cmake_policy(POP)
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${stem}_include.cmake")
endfunction()

# The tools' share of a test's TIMEOUT (decimal seconds), in seconds: the
# rest is left for ending them, keeping artefacts and writing reports. None
# (empty) for a TIMEOUT of 0, which is no limit.
function(_new_alarm_intake_tool_share out timeout)
  string(REGEX MATCH "^([0-9]+)(\\.([0-9]+))?$" parts "${timeout}")
  string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 thousandths)
  math(EXPR ms "${CMAKE_MATCH_1} * 1000 + 1${thousandths} - 1000")
  math(EXPR margin "${ms} / 10")
  if(margin LESS 3000)
    set(margin 3000)
  endif()
  math(EXPR doubled "2 * ${margin}")
  if(ms GREATER_EQUAL doubled)
    math(EXPR share "${ms} - ${margin}")
  else()
    math(EXPR share "${ms} / 2")
  endif()
  math(EXPR whole "${share} / 1000")
  math(EXPR rest "${share} % 1000 + 1000")
  string(REGEX REPLACE "^1" "." fraction "${rest}")
  string(REGEX REPLACE "\\.?0+$" "" fraction "${fraction}")
  if(share EQUAL 0)
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "${whole}${fraction}" PARENT_SCOPE)
  endif()
endfunction()

# Appends to the variable out the line that sets name to value.
function(_new_alarm_intake_parameter out name value)
  _new_alarm_intake_bracket(q_value "${value}")
  set(${out} "${${out}}set(${name} ${q_value})\n" PARENT_SCOPE)
endfunction()

# An installed or imported suite, or a path: it exists already, so its
# checks are listed now.
function(_new_alarm_intake_list_now suite executor arguments timeout names_file)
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
  _new_alarm_intake_write_names("${names_file}" "${executor}" "${location}" "${arguments}"
                                "${timeout}")
endfunction()

# A suite built here: its checks are known only once it is built, so each
# build of it lists them. A custom command of a target can only be added in
# the directory that created the target; from elsewhere a target of this
# directory, built by default, lists them once the suite is newer.
function(_new_alarm_intake_list_after_build suite parameters_file names_file count)
  set(command "${CMAKE_COMMAND}" -D "NEW_ALARM_INTAKE_PARAMETERS=${parameters_file}"
              -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/NewAlarmIntakeChecks.cmake")
  get_target_property(suite_directory ${suite} BINARY_DIR)
  if(suite_directory STREQUAL CMAKE_CURRENT_BINARY_DIR)
    add_custom_command(TARGET ${suite} POST_BUILD COMMAND ${command} BYPRODUCTS "${names_file}"
                       VERBATIM)
  else()
    add_custom_command(OUTPUT "${names_file}" COMMAND ${command}
                       DEPENDS ${suite} "${parameters_file}" VERBATIM)
    add_custom_target(new_alarm_intake_checks_${count} ALL DEPENDS "${names_file}")
  endif()
endfunction()

# Configures and builds the project FIXTURE_DIR with the mingw-w64 toolchain
# and no emulator, as on a machine without Wine, against the package that
# INSTALL_FROM installs when it is given. With its checks listed when ctest
# runs (PRE_TEST) the project configures and builds; listed while it
# configures or builds (POST_BUILD), it cannot, and the error says that the
# listing failed.
cmake_minimum_required(VERSION 3.25)

find_program(mingw_compiler x86_64-w64-mingw32-g++-posix)
if(NOT mingw_compiler)
  message("SKIPPED: x86_64-w64-mingw32-g++-posix is not installed (scripts/install-deps windows)")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(toolchain "${WORK_DIR}/mingw-without-emulator.cmake")
file(WRITE "${toolchain}" "include([==[${MINGW_TOOLCHAIN}]==])\nunset(CMAKE_CROSSCOMPILING_EMULATOR)\n")
set(arguments -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DNEW_ALARM_INTAKE_CMAKE_DIR=${CMAKE_DIR})
if(INSTALL_FROM)
  run(${CMAKE_COMMAND} --install ${INSTALL_FROM} --prefix ${WORK_DIR}/install)
  list(APPEND arguments -DCMAKE_PREFIX_PATH=${WORK_DIR}/install)
endif()

set(failures "")
foreach(mode PRE_TEST POST_BUILD)
  set(build "${WORK_DIR}/${mode}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE_DIR} -B ${build} -G Ninja ${arguments}
                          -DNEW_ALARM_INTAKE_DISCOVERY_MODE=${mode}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  endif()
  if(mode STREQUAL "PRE_TEST" AND NOT status EQUAL 0)
    list(APPEND failures "${mode}: the project did not configure and build:\n${out}")
  elseif(mode STREQUAL "POST_BUILD" AND (status EQUAL 0 OR NOT out MATCHES "Listing the checks of"))
    list(APPEND failures "${mode}: the project built, or failed otherwise than in the listing "
                         "(${status}):\n${out}")
  endif()
endforeach()

fail_with_gathered(failures)

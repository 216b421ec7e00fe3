# Installs the build tree BUILD_DIR into a fresh prefix and finds the package
# from a project for the package's own platform (OWN_TOOLCHAIN, empty for a
# native build), which succeeds, and from one for the other platform
# (OTHER_TOOLCHAIN), which find_package refuses, naming both platforms. A
# toolchain file that names the system alone, as many do, is compared on the
# system alone, and the refusal names only what it states.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

set(prefix "${WORK_DIR}/install")
file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Toolchain files that state only part of a platform.
string(REGEX REPLACE " .*" "" package_system "${PACKAGE_PLATFORM}")
string(REGEX REPLACE " .*" "" other_system "${OTHER_PLATFORM}")
file(WRITE "${WORK_DIR}/own_system.cmake" "set(CMAKE_SYSTEM_NAME ${package_system})\n")
file(WRITE "${WORK_DIR}/other_system.cmake" "set(CMAKE_SYSTEM_NAME ${other_system})\n")
file(WRITE "${WORK_DIR}/other_processor.cmake"
     "set(CMAKE_SYSTEM_NAME ${package_system})\nset(CMAKE_SYSTEM_PROCESSOR riscv64)\n")

# <case>|<toolchain file>|<whether found>|<text the output must show>
set(cases
  "own system, no processor|${WORK_DIR}/own_system.cmake|found|NewAlarmIntake found"
  "other system, no processor|${WORK_DIR}/other_system.cmake|refused|package .*is built for ${PACKAGE_PLATFORM}, but this project builds for ${other_system}: use the package built for ${other_system}\\."
  "own system, other processor|${WORK_DIR}/other_processor.cmake|refused|package .*is built for ${PACKAGE_PLATFORM}, but this project builds for ${package_system} riscv64: use the package built for ${package_system} riscv64\\."
  "own platform|${OWN_TOOLCHAIN}|found|NewAlarmIntake found"
  "other platform|${OTHER_TOOLCHAIN}|refused|package .*is built for ${PACKAGE_PLATFORM}, but this project builds for ${OTHER_PLATFORM}: use the package built for ${OTHER_PLATFORM}")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 title)
  list(GET fields 1 toolchain)
  list(GET fields 2 wanted_outcome)
  list(GET fields 3 wanted_text)
  set(toolchain_argument "")
  if(toolchain)
    set(toolchain_argument "-DCMAKE_TOOLCHAIN_FILE=${toolchain}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${FINDER_DIR} -B "${WORK_DIR}/${title}"
                          ${toolchain_argument} -DCMAKE_PREFIX_PATH=${prefix}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(outcome refused)
  if(status EQUAL 0)
    set(outcome found)
  endif()
  # The message comes back wrapped in lines of the error report; the text
  # is compared with them joined.
  string(REGEX REPLACE "\n *" " " joined "${out}")
  if(NOT outcome STREQUAL wanted_outcome OR NOT joined MATCHES "${wanted_text}")
    list(APPEND failures "${title}: the package was ${outcome}, expected ${wanted_outcome} with "
                         "\"${wanted_text}\":\n${out}")
  endif()
endforeach()

fail_with_gathered(failures)

# Configures the project in FIXTURE_DIR with a generator of several
# configurations, with the checks listed after each build and when ctest
# runs. Before a configuration is built, ctest -C with it has only the test
# that says the suite is not built; after, it runs the check against that
# configuration's build, and the other configuration is unaffected.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_or_fail.cmake)

# The output of ctest -C <configuration> -V, and whether it passed.
function(test_configuration work_dir configuration out_passed out_output)
  execute_process(COMMAND ${CTEST} --test-dir ${work_dir} -C ${configuration} -V
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    set(${out_passed} TRUE PARENT_SCOPE)
  else()
    set(${out_passed} FALSE PARENT_SCOPE)
  endif()
  set(${out_output} "${out}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(mode POST_BUILD PRE_TEST)
  set(work_dir "${WORK_DIR}/${mode}")
  file(REMOVE_RECURSE "${work_dir}")
  run(${CMAKE_COMMAND} -S ${FIXTURE_DIR} -B ${work_dir} -G "Ninja Multi-Config"
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DNEW_ALARM_INTAKE_CMAKE_DIR=${CMAKE_DIR} -DNEW_ALARM_INTAKE_DISCOVERY_MODE=${mode})
  run(${CMAKE_COMMAND} --build ${work_dir} --config Release)

  test_configuration(${work_dir} Release passed out)
  if(NOT passed OR NOT out MATCHES "built as Release" OR NOT out MATCHES "0 tests failed out of 1\n")
    list(APPEND failures "${mode}: ctest -C Release did not run the Release suite's check:\n${out}")
  endif()
  test_configuration(${work_dir} Debug passed out)
  if(passed OR NOT out MATCHES "stand_in_suite_NOT_BUILT" OR out MATCHES "says_its_configuration")
    list(APPEND failures "${mode}: ctest -C Debug ran more than the not-built stand-in:\n${out}")
  endif()

  run(${CMAKE_COMMAND} --build ${work_dir} --config Debug)
  test_configuration(${work_dir} Debug passed out)
  if(NOT passed OR NOT out MATCHES "built as Debug")
    list(APPEND failures "${mode}: ctest -C Debug did not run the Debug suite's check:\n${out}")
  endif()
endforeach()

fail_with_gathered(failures)

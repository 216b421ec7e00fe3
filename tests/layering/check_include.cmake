# cmake -DCXX=<compiler> -DCXX_STANDARD=<nn> -DINCLUDE_DIRS=<dir>|<dir>... -DHEADER=<name>
#       -DEXPECT=compiles|refused -DWORK_DIR=<dir> -P check_include.cmake
# Compiles a source that only includes HEADER, with the include directories of
# one target. A refusal counts only when the compiler names HEADER as not
# found, so that a source broken in some other way fails the check.
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/probe.cpp "#include \"${HEADER}\"\n")
string(REPLACE "|" ";" dirs "${INCLUDE_DIRS}")
set(flags)
foreach(dir IN LISTS dirs)
  list(APPEND flags -I${dir})
endforeach()
execute_process(COMMAND ${CXX} -std=c++${CXX_STANDARD} -fsyntax-only ${flags} probe.cpp
                WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX MATCH "${HEADER}['\"]?:? (file not found|No such file or directory)" missing "${output}")
if(EXPECT STREQUAL "compiles")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HEADER} should compile with ${INCLUDE_DIRS}:\n${output}")
  endif()
elseif(EXPECT STREQUAL "refused")
  if(status EQUAL 0)
    message(FATAL_ERROR "${HEADER} is reachable with ${INCLUDE_DIRS}")
  elseif(NOT missing)
    message(FATAL_ERROR "${HEADER} failed for another reason than not being found:\n${output}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is `${EXPECT}`, should be compiles or refused")
endif()

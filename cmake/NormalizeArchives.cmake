# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): each
# archive (.tar.gz, .zip, and the ar headers of a .deb) is rewritten so that
# two builds of the same sources give the same bytes, whatever the umask.
# Any other package is left as CPack made it.
set(archives ${CPACK_PACKAGE_FILES})
list(FILTER archives INCLUDE REGEX "\\.(zip|tar\\.gz|deb)$")
if(NOT archives)
  return()
endif()
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  message(FATAL_ERROR "The archives need a time for their entries: set SOURCE_DATE_EPOCH "
                      "(the sources are not a git checkout)")
endif()
if(NOT CPACK_INTAKE_PYTHON)
  message(FATAL_ERROR "The archives are normalized by a Python 3 script, and the project "
                      "found no Python 3 when it was configured")
endif()
foreach(archive IN LISTS archives)
  execute_process(COMMAND "${CPACK_INTAKE_PYTHON}" "${CPACK_INTAKE_NORMALIZE_ARCHIVE}"
                          "${archive}" "$ENV{SOURCE_DATE_EPOCH}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Normalizing ${archive} failed (${status})")
  endif()
endforeach()

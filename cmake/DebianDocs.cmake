# Run by cpack once it has installed what it packs (CPACK_PRE_BUILD_SCRIPTS):
# the Debian package's tree gets Debian's documents, written by
# packaging/debian/debian_docs.py. The archives are left as they are.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_INTAKE_PYTHON)
  message(FATAL_ERROR "The Debian package's documents are written by a Python 3 script, and "
                      "the project found no Python 3 when it was configured")
endif()
execute_process(COMMAND "${CPACK_INTAKE_PYTHON}" "${CPACK_INTAKE_DEBIAN_DOCS}"
                        "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_DEBIAN_PACKAGE_NAME}"
                        "${CPACK_INTAKE_CHANGELOG}" "${CPACK_INTAKE_LICENSE}"
                        "${CPACK_DEBIAN_PACKAGE_MAINTAINER}" "${CPACK_PACKAGE_HOMEPAGE_URL}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Writing the Debian package's documents failed (${status})")
endif()

# Installation (cmake --install) and the release archives (cpack): the suite
# with the reference tool beside it, the user's README and the licence, and
# the CMake package that gives NewAlarmIntake::new_alarm_intake,
# NewAlarmIntake::vesk and new_alarm_intake_add_checks.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Modes that do not depend on the packager's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS new_alarm_intake EXPORT NewAlarmIntakeTargets RUNTIME DESTINATION bin)
install(TARGETS vesk EXPORT NewAlarmIntakeTargets RUNTIME DESTINATION bin)
# The README of the sources is for their developers; users get their own.
install(FILES packaging/README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(package_dir lib/cmake/NewAlarmIntake)
install(EXPORT NewAlarmIntakeTargets NAMESPACE NewAlarmIntake:: DESTINATION ${package_dir})
# The package holds programs, not libraries: a consumer's pointer size does
# not matter (its platform does, which the package's configuration checks).
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/NewAlarmIntakeConfigVersion.cmake
  COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
# The package records the platform its programs are for.
configure_file(cmake/NewAlarmIntakeConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/NewAlarmIntakeConfig.cmake
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NewAlarmIntakeConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/NewAlarmIntakeConfigVersion.cmake
              cmake/NewAlarmIntake.cmake
              cmake/NewAlarmIntakeChecks.cmake
        DESTINATION ${package_dir})

# new_alarm_intake-<version>-win64.zip from the Windows build,
# new_alarm_intake-<version>-Linux-x86_64.tar.gz from the native one.
set(CPACK_PACKAGE_NAME new_alarm_intake)
set(CPACK_PACKAGE_VENDOR new_alarm_intake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
# Every entry of an archive carries one time, SOURCE_DATE_EPOCH: the
# packager's, or else the date of the last commit of the source tree.
set(INTAKE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT INTAKE_SOURCE_DATE_EPOCH)
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE INTAKE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
endif()
# CPack of this CMake neither sorts the entries nor fixes their owner: a
# script rewrites each archive once it is made. Only cpack needs Python.
find_package(Python3 COMPONENTS Interpreter QUIET)
set(CPACK_INTAKE_PYTHON ${Python3_EXECUTABLE})
set(CPACK_INTAKE_NORMALIZE_ARCHIVE ${PROJECT_SOURCE_DIR}/cmake/normalize_archive.py)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/NormalizeArchives.cmake)
set(INTAKE_NOT_RELEASED_WARNING "")
if(NOT INTAKE_RELEASE)
  set(INTAKE_NOT_RELEASED_WARNING "Not a release build (-DINTAKE_RELEASE=ON): the settings that "
      "the packaged suite prepares name the tool as ${INTAKE_VESK_PATH}")
  string(JOIN "" INTAKE_NOT_RELEASED_WARNING ${INTAKE_NOT_RELEASED_WARNING})
endif()
configure_file(cmake/CPackProjectConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)

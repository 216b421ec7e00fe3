# Installation (cmake --install) and the release packages (cpack): the suite
# with the reference tool beside it, the user's README and the licence, and
# the CMake package that gives NewAlarmIntake::new_alarm_intake,
# NewAlarmIntake::vesk and new_alarm_intake_add_checks.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Modes that do not depend on the packager's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The reference tool is never put on the PATH, where it would shadow the
# very program a user checks: on POSIX the suite and the tool live together
# in a private folder and bin/ holds a symbolic link to the suite (which
# finds the tool beside its own real path). A Windows bin\ folder is on no
# PATH unless the user puts it there, so the zip keeps both in bin\.
if(WIN32)
  set(INTAKE_INSTALL_PROGRAM_DIR bin)
else()
  set(INTAKE_INSTALL_PROGRAM_DIR lib/new_alarm_intake)
  set(suite_link ${CMAKE_CURRENT_BINARY_DIR}/install_link/new_alarm_intake)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/install_link)
  file(CREATE_LINK ../${INTAKE_INSTALL_PROGRAM_DIR}/new_alarm_intake ${suite_link} SYMBOLIC)
  install(FILES ${suite_link} DESTINATION bin)
endif()
install(TARGETS new_alarm_intake vesk EXPORT NewAlarmIntakeTargets
        RUNTIME DESTINATION ${INTAKE_INSTALL_PROGRAM_DIR})
# The README of the sources is for their developers; users get their own.
install(FILES packaging/README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(NOT WIN32)
  install(FILES packaging/new_alarm_intake.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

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

# new_alarm_intake-<version>-win64.zip and new_alarm_intake-<version>-win64.msi
# from the Windows build; new_alarm_intake-<version>-Linux-x86_64.tar.gz and
# new-alarm-intake_<version>_<arch>.deb from the native one; SHA256SUMS beside
# them, and with the zip a scoop manifest.
set(CPACK_PACKAGE_NAME new_alarm_intake)
set(CPACK_PACKAGE_VENDOR new_alarm_intake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "acceptance suite for the new-alarm command of vesk")
# Where the project lives and who answers for the Debian package: a
# packager of their own gives theirs (-D at configure time).
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/new-alarm-intake/new_alarm_intake" CACHE STRING
    "Home page of the project, named by the packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "new_alarm_intake authors <new-alarm-intake@example.org>"
    CACHE STRING "Maintainer of the Debian package (Name <address>)")
set(INTAKE_RELEASE_URL "" CACHE STRING
    "Folder of the published release files, for the scoop manifest (empty: the home page's)")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # The installer is made from the zip once it is normalized (wixl, of
  # msitools); -DINTAKE_MSI=OFF leaves it out where msitools is missing.
  option(INTAKE_MSI "Make the Windows installer with the zip (needs wixl)" ON)
  set(CPACK_INTAKE_MSI ${INTAKE_MSI})
  if(INTAKE_MSI)
    find_program(INTAKE_WIXL wixl)
    set(CPACK_INTAKE_WIXL ${INTAKE_WIXL})
    set(CPACK_INTAKE_WXS ${PROJECT_SOURCE_DIR}/packaging/new_alarm_intake.wxs)
    set(CPACK_INTAKE_MSI_FILES ${PROJECT_SOURCE_DIR}/packaging/msi_files.py)
    # One product code per version, so that the installers of one version
    # are one product for Windows Installer.
    string(UUID CPACK_INTAKE_MSI_PRODUCT_CODE NAMESPACE 5c3e6f0a-7d8e-4c3f-9a61-2b9d1f4e8a70
           NAME "new_alarm_intake ${PROJECT_VERSION}" TYPE SHA1 UPPER)
  endif()
  set(CPACK_INTAKE_SCOOP_TEMPLATE ${PROJECT_SOURCE_DIR}/packaging/scoop/new_alarm_intake.json.in)
  set(CPACK_INTAKE_RELEASE_URL ${INTAKE_RELEASE_URL})
  if(NOT INTAKE_RELEASE_URL)
    set(CPACK_INTAKE_RELEASE_URL "${CPACK_PACKAGE_HOMEPAGE_URL}/releases/download/v${PROJECT_VERSION}")
  endif()
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  # Debian's names: a package name without underscores, the file name
  # <name>_<version>_<architecture>.deb.
  set(CPACK_DEBIAN_PACKAGE_NAME new-alarm-intake)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Debian's name of the processor, which CPack would otherwise ask dpkg for
  # (and take i386 where there is no dpkg).
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" deb_processor)
  if(deb_processor MATCHES "^(x86_64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(deb_processor MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The extended description, in lines of at most 80 characters.
  string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "It checks that the alarm tool vesk takes a reminder body on standard"
         "input and from a message file, and that it refuses a positional body"
         "that an MSYS-style shell has rewritten into a Windows path. Each check"
         "runs the tool in a throw-away home and judges its exit status and"
         "standard error. The suite is its own check runner, with filters,"
         "listing, threads, and console, JSON and JUnit reports. The reference"
         "tool it is built with lies beside it, off the PATH.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The programs are linked statically and need no other package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  # Debian's documents (copyright, changelog, the man page compressed) are
  # written into the package's tree before it is packed.
  set(CPACK_INTAKE_DEBIAN_DOCS ${PROJECT_SOURCE_DIR}/packaging/debian/debian_docs.py)
  set(CPACK_INTAKE_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  set(CPACK_INTAKE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianDocs.cmake)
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
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/NormalizeArchives.cmake
                              ${PROJECT_SOURCE_DIR}/cmake/ReleaseFiles.cmake)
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

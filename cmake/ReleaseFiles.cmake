# Run by cpack after each generator, once its packages are normalized
# (CPACK_POST_BUILD_SCRIPTS). With the zip: the Windows installer made from
# the zip's tree, and the scoop manifest that names the zip and its hash.
# Then SHA256SUMS beside the packages: every package of this version there.
# The packages are still in cpack's own folder here; cpack copies them into
# CPACK_PACKAGE_DIRECTORY, under the same names, when this script ends.

# <name>|<path> of each package to list, and the names alone.
set(release_files "")
set(release_names "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  list(APPEND release_files "${name}|${package}")
  list(APPEND release_names "${name}")
  if(NOT name MATCHES "\\.zip$")
    continue()
  endif()
  string(REGEX REPLACE "\\.zip$" "" zip_top "${name}")
  set(zip_name "${name}")
  file(SHA256 "${package}" zip_hash)
  configure_file("${CPACK_INTAKE_SCOOP_TEMPLATE}" "${CPACK_PACKAGE_DIRECTORY}/new_alarm_intake.json"
                 @ONLY)
  if(NOT CPACK_INTAKE_MSI)
    continue()
  endif()
  if(NOT CPACK_INTAKE_WIXL)
    message(FATAL_ERROR "The Windows installer is made by wixl (Debian's package wixl, of "
                        "msitools), which the project did not find when it was configured; "
                        "-DINTAKE_MSI=OFF leaves the installer out")
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/msi")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${package}" WORKING_DIRECTORY "${tree}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Unpacking ${package} for the installer failed (${status})")
  endif()
  execute_process(COMMAND "${CPACK_INTAKE_PYTHON}" "${CPACK_INTAKE_MSI_FILES}" "${tree}/${zip_top}"
                          "${tree}/files.wxs"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the installer's files failed (${status})")
  endif()
  string(REGEX REPLACE "\\.zip$" ".msi" msi_name "${name}")
  # wixl takes the files' paths relative to its working folder.
  execute_process(COMMAND "${CPACK_INTAKE_WIXL}" --arch x64 -D "SourceDir=${zip_top}"
                          -D "Version=${CPACK_PACKAGE_VERSION}"
                          -D "ProductCode=${CPACK_INTAKE_MSI_PRODUCT_CODE}"
                          -D "Homepage=${CPACK_PACKAGE_HOMEPAGE_URL}"
                          -o "${tree}/${msi_name}" "${CPACK_INTAKE_WXS}" "${tree}/files.wxs"
                  WORKING_DIRECTORY "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "wixl failed (${status})")
  endif()
  list(APPEND release_files "${msi_name}|${tree}/${msi_name}")
  list(APPEND release_names "${msi_name}")
  file(COPY_FILE "${tree}/${msi_name}" "${CPACK_PACKAGE_DIRECTORY}/${msi_name}")
endforeach()

# The packages of this version that earlier generators of this run (or an
# earlier run) left beside the one made now.
file(GLOB earlier RELATIVE "${CPACK_PACKAGE_DIRECTORY}"
     "${CPACK_PACKAGE_DIRECTORY}/*${CPACK_PACKAGE_VERSION}*.tar.gz"
     "${CPACK_PACKAGE_DIRECTORY}/*${CPACK_PACKAGE_VERSION}*.zip"
     "${CPACK_PACKAGE_DIRECTORY}/*${CPACK_PACKAGE_VERSION}*.deb"
     "${CPACK_PACKAGE_DIRECTORY}/*${CPACK_PACKAGE_VERSION}*.msi")
foreach(name IN LISTS earlier)
  list(FIND release_names "${name}" made_now)
  if(made_now EQUAL -1)
    list(APPEND release_files "${name}|${CPACK_PACKAGE_DIRECTORY}/${name}")
  endif()
endforeach()
list(SORT release_files)
set(sums "")
foreach(entry IN LISTS release_files)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 path)
  file(SHA256 "${path}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")

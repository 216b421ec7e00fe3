# INTAKE_SANITIZE: a comma-separated list of sanitizers for the native build,
# e.g. "address,undefined" or "thread". Every target is instrumented (they all
# link intake_build_options), so the suite and the fixtures the tests start
# report too. Meant for clang++ (-DCMAKE_CXX_COMPILER=clang++); GCC's
# sanitizers serve as well.
set(INTAKE_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")

if(INTAKE_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "INTAKE_SANITIZE is for the native build only")
  endif()
  # A finding must end the program: UBSan would otherwise print and go on.
  # Line tables are all a report needs to name files and lines; coming after
  # the build type's -g they replace its full debug information, which costs
  # a fifth of the build's time.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(line_tables -gline-tables-only)
  else()
    set(line_tables -g1)
  endif()
  target_compile_options(intake_build_options INTERFACE
    -fsanitize=${INTAKE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer ${line_tables})
  target_link_options(intake_build_options INTERFACE -fsanitize=${INTAKE_SANITIZE})
  # Precondition checks of the standard library (error() of a success, an
  # index out of range) end the program here too, in every target.
  target_compile_definitions(intake_build_options INTERFACE _GLIBCXX_ASSERTIONS)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's instrumentation hides initialisations from its flow analysis,
    # which then warns about variables that are set.
    target_compile_options(intake_build_options INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

# libFuzzer targets need clang; they are built only when asked for.
option(INTAKE_FUZZ "Build the libFuzzer targets (clang++ only)" OFF)
if(INTAKE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "INTAKE_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
endif()
if(INTAKE_FUZZ)
  # Coverage feedback from the code under test, not only from the targets.
  target_compile_options(intake_build_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

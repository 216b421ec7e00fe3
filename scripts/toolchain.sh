# Sourced by the build scripts: the tools each test leg needs, in one place.
# The sanitizer and fuzz legs use this clang (C++23 library support, its own
# sanitizer runtimes and llvm-symbolizer); the Windows leg uses mingw-w64
# with the posix thread model and Wine.
INTAKE_CLANG_VERSION=19
INTAKE_CLANG_CXX=clang++-$INTAKE_CLANG_VERSION
INTAKE_SYMBOLIZER=/usr/lib/llvm-$INTAKE_CLANG_VERSION/bin/llvm-symbolizer
INTAKE_MINGW_CXX=x86_64-w64-mingw32-g++-posix
INTAKE_WINE64=/usr/lib/wine/wine64

# Debian packages per leg.
# The native leg also checks the Debian package (lintian) and what each file
# includes (clang-tools' include cleaner), the Windows leg the installer
# (wixl makes it, msiinfo reads it).
INTAKE_PACKAGES_NATIVE=(cmake ninja-build g++ libgtest-dev googletest python3 libxml2-utils
                        git unzip lintian "clang-tools-$INTAKE_CLANG_VERSION")
# The include cleaner of scripts/check-includes.
INTAKE_INCLUDE_CLEANER=clang-include-cleaner-$INTAKE_CLANG_VERSION
INTAKE_PACKAGES_CLANG=("clang-$INTAKE_CLANG_VERSION" "libclang-rt-$INTAKE_CLANG_VERSION-dev"
                       "llvm-$INTAKE_CLANG_VERSION")
INTAKE_PACKAGES_WINDOWS=(g++-mingw-w64-x86-64-posix wine64 wixl msitools)
INTAKE_PACKAGES_BAZEL=(bazel-bootstrap bazel-rules-java)
# The cmake-newest leg installs CMake from the npm registry with npm.
INTAKE_PACKAGES_NPM=(npm)

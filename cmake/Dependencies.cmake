# Every dependency comes from a Debian package installed by scripts/install-deps.
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(fmt REQUIRED)
# Ravelith/Core/Format.h declares the shared fmt library's instance of fmt's formatting engine, so that objects do
# not compile it again, where the compiler names that declaration as the library exports it (GCC, which builds
# Debian's libfmt, does; clang does not): a program that formats through the declared instance must link.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_DEFINITIONS -DRAVELITH_FMT_SHARED_ENGINE)
set(CMAKE_REQUIRED_INCLUDES ${PROJECT_SOURCE_DIR}/platform/include)
set(CMAKE_REQUIRED_LIBRARIES fmt::fmt)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([[
#include <Ravelith/Core/Format.h>
#include <fmt/format.h>
#include <iterator>
#include <string>
int main()
{
    std::string text;
    fmt::format_to(std::back_inserter(text), "{} {:.1f}", 1, 2.5);
    return text == "1 2.5" ? 0 : 1;
}
]] RAVELITH_FMT_SHARED_ENGINE)
unset(CMAKE_REQUIRED_DEFINITIONS)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
unset(CMAKE_REQUIRED_QUIET)
if(RAVELITH_FMT_SHARED_ENGINE)
  add_compile_definitions(RAVELITH_FMT_SHARED_ENGINE)
else()
  message(STATUS "fmt's formatting engine: compiled where it is used (a program that declares the shared fmt "
    "library's instance does not link with this compiler)")
endif()
find_package(yaml-cpp REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(tinyxml2 REQUIRED)
find_package(CURL REQUIRED)
find_package(Qt5 REQUIRED COMPONENTS Widgets Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
if(RAVELITH_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # QtTest drives the widgets in the tests of the settings pages.
  find_package(Qt5 REQUIRED COMPONENTS Test)
endif()
if(RAVELITH_BUILD_TESTS OR RAVELITH_BUILD_BENCH)
  # The loopback HTTPS server of tests/support, which the benchmarks build too when the tests are off.
  find_package(OpenSSL REQUIRED)
endif()
if(RAVELITH_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Every dependency is a Debian package installed by scripts/install-deps: the program's from its
# build group, the tests' from its test group, Google Benchmark from its bench group.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
# CURLOPT_CA_CACHE_TIMEOUT and CURLOPT_QUICK_EXIT came with libcurl 7.87: an older one would
# fail the compile with unknown names, so the configure step says it instead.
set(KORVEL_CURL_MIN 7.87)
find_package(CURL)
if(NOT CURL_FOUND OR CURL_VERSION_STRING VERSION_LESS KORVEL_CURL_MIN)
  message(FATAL_ERROR "korvel needs libcurl ${KORVEL_CURL_MIN} or later (CURLOPT_CA_CACHE_TIMEOUT, "
                      "CURLOPT_QUICK_EXIT); found: ${CURL_VERSION_STRING}")
endif()
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)

find_library(CCTZ_LIBRARY cctz REQUIRED)
find_path(CCTZ_INCLUDE_DIR cctz/time_zone.h REQUIRED)
add_library(cctz::cctz UNKNOWN IMPORTED)
set_target_properties(cctz::cctz PROPERTIES IMPORTED_LOCATION ${CCTZ_LIBRARY}
                                            INTERFACE_INCLUDE_DIRECTORIES ${CCTZ_INCLUDE_DIR})

# The tests are built whenever their libraries are present, so that a machine with only the
# build group builds the program alone.
find_package(GTest QUIET)
pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
if(GTest_FOUND AND HTTPLIB_FOUND)
  set(KORVEL_TESTS ON)
else()
  set(KORVEL_TESTS OFF)
  message(STATUS "GoogleTest or cpp-httplib missing (scripts/install-deps test): tests not built")
endif()

# KORVEL_BENCH: AUTO builds the benchmarks when Google Benchmark is present, ON requires it.
if(NOT KORVEL_BENCH STREQUAL "OFF")
  if(KORVEL_BENCH STREQUAL "AUTO")
    find_package(benchmark QUIET)
  else()
    find_package(benchmark REQUIRED)
  endif()
endif()
# Markdown links and headings (md4c), and the attributes of HTML (gumbo).
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)

# Fails when a tracked C++ source under src/, tests/ or bench/ differs from what clang-format
# makes of it with the project's .clang-format, or when a source of the build's compile database
# under those directories, or a header of theirs there, breaks the naming rule of .clang-tidy.
# Run as
#   cmake -DCLANG_FORMAT=... -DCLANG_TIDY=... -DRUN_CLANG_TIDY=... -DGIT=... -DSOURCE_DIR=...
#         -DBUILD_DIR=... -P format_check.cmake
execute_process(
  COMMAND ${GIT} ls-files -- "src/*.cpp" "src/*.h" "tests/*.cpp" "tests/*.h" "bench/*.cpp"
          "bench/*.h"
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE listed
  RESULT_VARIABLE listed_status)
if(NOT listed_status EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}")
endif()
string(REGEX MATCHALL "[^\n]+" files "${listed}")
if(NOT files)
  message(FATAL_ERROR "no C++ sources listed in ${SOURCE_DIR}")
endif()
if(NOT EXISTS ${BUILD_DIR}/compile_commands.json)
  message(FATAL_ERROR "no compile database in ${BUILD_DIR}: configure the build first")
endif()

set(failed "")
execute_process(
  COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE format_status)
if(NOT format_status EQUAL 0)
  list(APPEND failed "sources above are not formatted: run clang-format-14 -i on them")
endif()

# Four files at a time. The compiler's own warnings are left to the build (-w): its flags are
# GCC's, some unknown to clang.
string(REGEX REPLACE "([][.+*?()^$|\\\\])" "\\\\\\1" source_regex "${SOURCE_DIR}")
set(under "^${source_regex}/(src|tests|bench)/")
execute_process(
  COMMAND ${RUN_CLANG_TIDY} -quiet -j 4 -clang-tidy-binary ${CLANG_TIDY} -p ${BUILD_DIR}
          -header-filter=${under} -extra-arg=-w ${under}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE tidy_status)
if(NOT tidy_status EQUAL 0)
  list(APPEND failed "names above break the rule of .clang-tidy (ARCHITECTURE.md, Names)")
endif()

if(failed)
  list(JOIN failed "; " message)
  message(FATAL_ERROR "${message}")
endif()

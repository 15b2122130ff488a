# Fails when a tracked C++ source under src/, tests/ or bench/ differs from what clang-format
# makes of it with the project's .clang-format. Run as
#   cmake -DCLANG_FORMAT=... -DGIT=... -DSOURCE_DIR=... -P format_check.cmake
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

execute_process(
  COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE format_status)
if(NOT format_status EQUAL 0)
  message(FATAL_ERROR "sources above are not formatted: run clang-format-14 -i on them")
endif()

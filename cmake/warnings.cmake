# One interface target carries the warning set and the sanitizer flags to every target.
add_library(korvel_warnings INTERFACE)
target_compile_options(korvel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
if(KORVEL_WERROR)
  target_compile_options(korvel_warnings INTERFACE -Werror)
endif()

if(KORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KORVEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Adds the static library of one unit: every .cpp of the calling directory, includes rooted
# at src/.
function(korvel_unit name)
  cmake_parse_arguments(U "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A unit that is headers only so far.
    add_library(korvel_${name} INTERFACE)
    target_include_directories(korvel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(korvel_${name} INTERFACE ${U_DEPS})
    return()
  endif()
  add_library(korvel_${name} STATIC ${sources})
  target_include_directories(korvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korvel_${name} PUBLIC ${U_DEPS} PRIVATE korvel_warnings)
endfunction()

# Adds one GoogleTest binary from every *_test.cpp (and helper .cpp) of the calling directory
# and registers its tests with CTest.
function(korvel_test name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main korvel_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# The platform's hardening flags, for the optimised builds that are installed and packaged: what
# dpkg-buildflags gives with every hardening feature on (fortified functions, the strong stack
# protector, format checks, relocations made read-only and bound at start). The optimisation
# and debug flags stay those of the build type.
option(KORVEL_HARDENING "Build with the platform's hardening flags (dpkg-buildflags)" OFF)
if(KORVEL_HARDENING)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g[0-9]*|-O[0-9gs]?|-ffile-prefix-map=.*)$")
    set(hardening_${kind} ${flags})
  endforeach()
  add_compile_options(${hardening_CPPFLAGS} ${hardening_CXXFLAGS})
  add_link_options(${hardening_LDFLAGS})
  message(STATUS "Hardening flags: ${hardening_CPPFLAGS} ${hardening_CXXFLAGS} ${hardening_LDFLAGS}")
endif()

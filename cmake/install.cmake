# What `cmake --install` puts under the prefix: the binary, its man page, the completion scripts
# the binary prints, and the README. The man page and the completions are built with the binary.
include(GNUInstallDirs)

find_program(SCDOC scdoc REQUIRED)
set(KORVEL_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/korvel.1)
add_custom_command(
  OUTPUT ${KORVEL_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND ${SCDOC} < ${PROJECT_SOURCE_DIR}/doc/korvel.1.scd > ${KORVEL_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/korvel.1.scd
  COMMENT "Building the man page korvel.1"
  VERBATIM)
add_custom_target(korvel_man ALL DEPENDS ${KORVEL_MAN_PAGE})

install(TARGETS korvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KORVEL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

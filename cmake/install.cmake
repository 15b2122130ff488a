# What `cmake --install` puts under the prefix: the binary, its man page, the completion scripts
# the binary prints, the README and the licence. The man page and the completions are built with the binary.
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

# The completion scripts are what `korvel completion <shell>` prints, so they always know every
# command and flag of the binary they are installed with.
set(completion_dir ${PROJECT_BINARY_DIR}/completions)
set(completion_files)
# zsh looks in share/zsh/site-functions under /usr/local; the package moves its script to
# Debian's vendor-completions (cmake/package_stage.cmake).
foreach(entry "bash:korvel:bash-completion/completions" "zsh:_korvel:zsh/site-functions"
              "fish:korvel.fish:fish/vendor_completions.d")
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 shell)
  list(GET entry 1 file)
  list(GET entry 2 destination)
  add_custom_command(
    OUTPUT ${completion_dir}/${shell}/${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${completion_dir}/${shell}
    COMMAND korvel completion ${shell} > ${completion_dir}/${shell}/${file}
    DEPENDS korvel
    COMMENT "Writing the ${shell} completion script"
    VERBATIM)
  list(APPEND completion_files ${completion_dir}/${shell}/${file})
  install(FILES ${completion_dir}/${shell}/${file}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/${destination})
endforeach()
add_custom_target(korvel_completions ALL DEPENDS ${completion_files})

install(TARGETS korvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KORVEL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Runs inside CPack on the staged package tree: puts what Debian's policy asks of a package
# where it asks for it. The licence goes in the copyright file, which refers to the system's
# copy of its text; the zsh completion in the directory Debian's zsh reads packages' from;
# the man page and the changelog compressed.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${stage}/share/doc/${CPACK_PACKAGE_NAME}")

file(REMOVE "${doc}/LICENSE")
file(COPY_FILE "${CPACK_KORVEL_COPYRIGHT}" "${doc}/copyright")
file(MAKE_DIRECTORY "${stage}/share/zsh/vendor-completions")
file(RENAME "${stage}/share/zsh/site-functions/_korvel" "${stage}/share/zsh/vendor-completions/_korvel")
file(REMOVE_RECURSE "${stage}/share/zsh/site-functions")

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")

foreach(file "${stage}/share/man/man1/korvel.1" "${doc}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

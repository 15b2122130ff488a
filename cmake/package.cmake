# `make package`: a Debian package of what cmake/install.cmake installs, under /usr. Its runtime
# dependencies are computed from the binary by dpkg-shlibdeps; its version is the project's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "korvel maintainers <maintainers@users.noreply.c-seed-70c9c9cc.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
    "korvel walks a source tree, finds every HTTP and HTTPS URL with its file,\n"
    "line and column, checks each distinct URL once, concurrently, and reports\n"
    "the failures as CI log lines, GitHub annotations, a JSON file, a Markdown\n"
    "report and pull-request comments, or in a live terminal interface with a\n"
    "watch mode.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Debian's own places and forms, made on the staged tree before packing: the copyright file in
# its machine-readable format, compressed man page and changelog.
set(CPACK_KORVEL_COPYRIGHT ${PROJECT_SOURCE_DIR}/doc/copyright)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_stage.cmake)
include(CPack)

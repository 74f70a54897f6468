# The Debian package, made by CPack from the install rules above, so that `cmake --install`
# and the package can never hold different files. scripts/package drives it.

option(VOCALYRE_DEBIAN_DOCS
    "Install the Debian changelog and lintian overrides (set when building the package)" OFF)

set(VOCALYRE_DEB_RELEASE 1)
set(VOCALYRE_DEB_VERSION "${PROJECT_VERSION}-${VOCALYRE_DEB_RELEASE}")
set(VOCALYRE_MAINTAINER "Brindlewick <${VOCALYRE_SUPPORT_EMAIL}>")
set(doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/vocalyre")

configure_file(debian/copyright.in "${CMAKE_CURRENT_BINARY_DIR}/copyright" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/copyright" DESTINATION "${doc_dir}")
if(VOCALYRE_DEBIAN_DOCS)
    configure_file(debian/changelog.in "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian" @ONLY)
    add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz"
        COMMAND ${VOCALYRE_GZIP} -9 -n -f -k "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian"
        DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian"
        VERBATIM)
    add_custom_target(vocalyre_debian_changelog ALL
        DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz")
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz" DESTINATION "${doc_dir}")
    install(FILES debian/lintian-overrides
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME vocalyre)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vocalyre)
set(CPACK_PACKAGE_VENDOR Brindlewick)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read e-books aloud and turn them into audiobooks")
set(CPACK_PACKAGE_DESCRIPTION
    "Vocalyre keeps a list of EPUB books, shows the text of the one you click and
reads it aloud with the voice, speed and volume you choose, with pause and
resume. One button turns every listed book into an MP3 audiobook; the same
export runs from the command line for scripts and unattended batches.
.
Books become text through calibre, text becomes speech through eSpeak NG and
speech becomes MP3 through LAME.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOCALYRE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VOCALYRE_DEB_RELEASE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VOCALYRE_WEB_ADDRESS}")
# The libraries come from dpkg-shlibdeps; these are run as programs, read as data or
# loaded as plugins, so no library scan can find them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "calibre, lame, espeak-ng-data, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

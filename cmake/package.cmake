# Linux: where `cmake --install` puts the program, and the Debian package CPack makes of it
# (scripts/package). The executable goes to bin/, its window module to lib/tarnwick/, where
# the program looks for it (core/os.h `installedLibraryFolder`); the desktop entry and the icons
# to their freedesktop places.
include(GNUInstallDirs)
install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tarnwick-window LIBRARY DESTINATION lib/tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/resources/tarnwick.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/tarnwick-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME tarnwick.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/tarnwick.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian keeps its documents compressed, with no time stamp inside, so that the same sources
# make the same package. Both carry the project's version.
set(package_docs ${CMAKE_BINARY_DIR}/package-docs)
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog ${package_docs}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/tarnwick.1 ${package_docs}/tarnwick.1 @ONLY)
foreach(document changelog tarnwick.1)
  add_custom_command(OUTPUT ${package_docs}/${document}.gz
                     COMMAND gzip -9nc ${package_docs}/${document} > ${package_docs}/${document}.gz
                     DEPENDS ${package_docs}/${document} VERBATIM)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${package_docs}/changelog.gz
                                           ${package_docs}/tarnwick.1.gz)
install(FILES ${package_docs}/changelog.gz ${PROJECT_SOURCE_DIR}/resources/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnwick)
install(FILES ${package_docs}/tarnwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Tarnwick developers <developers@tarnwick.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check backlinks, submit them for indexing and watch them")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tarnwick checks the pages that link to your site: does each open, may search
engines index it, is it behind a login, does it redirect to the homepage, does
robots.txt block it, is it already indexed? It submits the indexable ones to
public XML-RPC ping services, later asks the web search whether they got
indexed, and watches lists on a schedule, telling a lost link once it is
confirmed. Everything runs on your machine, in a desktop window.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tarnwick_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens the page in the browser when no window can be made.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_STRIP_FILES ON)
# CPack's maintainer scripts call ldconfig for anything under /usr/lib, where the window module
# is; harmless, and said so to lintian.
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarnwick)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)

# Installing and packaging zent-2 as a desktop application: the program, its launcher
# entry, its icons and its AppStream data, and a Debian package of all that (make package).
include(GNUInstallDirs)

# One identity for the binary and the files around it.
set(ZENT_GENERATED ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/config/identity.hpp.in ${ZENT_GENERATED}/config/identity.hpp @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/${ZENT_APP_ID}.desktop.in ${ZENT_GENERATED}/data/${ZENT_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/${ZENT_APP_ID}.metainfo.xml.in ${ZENT_GENERATED}/data/${ZENT_APP_ID}.metainfo.xml @ONLY)
target_include_directories(zent-2 PRIVATE ${ZENT_GENERATED})
target_include_directories(zent-2-window PRIVATE ${ZENT_GENERATED})

install(TARGETS zent-2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zent-2-window RUNTIME DESTINATION ${ZENT_WINDOW_DIR})
install(FILES ${ZENT_GENERATED}/data/${ZENT_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZENT_GENERATED}/data/${ZENT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Where Debian looks for a package's licence.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zent-2 RENAME copyright)
# The icon theme looks icons up by the application id, one folder per size.
foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME ${ZENT_APP_ID}.png)
endforeach()
if(EXISTS ${CMAKE_SOURCE_DIR}/icons/icon.svg)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${ZENT_APP_ID}.svg)
endif()

# make package: build/package/zent-2_<version>_<arch>.deb. Its dependencies are read off
# the libraries the program links (dpkg-shlibdeps); the desktop database and the icon
# cache are refreshed by the triggers of the packages that own them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zent-2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "zent-2 is a desktop notes editor built around one ever-growing plain-text file, \
~/Documents/ZENT/notes.txt. Every edit is saved within half a second, atomically, and the \
editor stays instant on notes of many megabytes.")
set(CPACK_PACKAGE_CONTACT "zent-2 developers")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(ZENT_BUILD_TESTS)
  add_subdirectory(tests/desktop)
endif()

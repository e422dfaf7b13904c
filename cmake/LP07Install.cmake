# What `cmake --install` puts where, and the Debian package built from it by
# CPack (scripts/package). The version is PROJECT_VERSION, set once in the top
# CMakeLists; the metadata and the package take it from there.
include(GNUInstallDirs)

# Windows: the programs alone; scripts/package windows puts the libraries
# beside them and makes the installer and the portable zip.
if(WIN32)
  install(TARGETS lp07-editor RUNTIME DESTINATION .)
  if(TARGET lp07ctl)
    install(TARGETS lp07ctl RUNTIME DESTINATION .)
  endif()
  return()
endif()

set(LP07_APP_ID org.lp07editor.LP07Editor)
set(LP07_RELEASE_DATE 2026-12-15)
set(LP07_DIST ${PROJECT_SOURCE_DIR}/dist)

install(TARGETS lp07-editor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(LP07_METAINFO_EXTRA_BINARIES "")
# The command-line twin, once it is part of the tree.
if(TARGET lp07ctl)
  install(TARGETS lp07ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  string(APPEND LP07_METAINFO_EXTRA_BINARIES "    <binary>lp07ctl</binary>\n")
endif()

# udev looks in <prefix>/lib/udev/rules.d, whatever the multiarch library folder is.
install(FILES ${LP07_DIST}/70-lp07-editor.rules DESTINATION lib/udev/rules.d)
install(FILES ${LP07_DIST}/${LP07_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${LP07_DIST}/${LP07_APP_ID}.metainfo.xml.in ${PROJECT_BINARY_DIR}/${LP07_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${LP07_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(LP07_ICONS ${PROJECT_SOURCE_DIR}/src/images/app)
foreach(size 48 64 128 256)
  install(FILES ${LP07_ICONS}/${LP07_APP_ID}-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${LP07_APP_ID}.png)
endforeach()
install(FILES ${LP07_ICONS}/${LP07_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian wants a copyright file and a compressed changelog in the package's doc folder.
execute_process(COMMAND date -u -R -d "${LP07_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE LP07_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${LP07_DIST}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
                   COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
set(LP07_MANPAGES lp07-editor)
if(TARGET lp07ctl)
  list(APPEND LP07_MANPAGES lp07ctl)
endif()
# The README is the user's guide (--json keys, exit codes, the udev rule);
# Debian compresses documentation of more than 4 kB.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/README.md.gz
                   COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/README.md > ${PROJECT_BINARY_DIR}/debian/README.md.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/README.md VERBATIM)
set(LP07_PACKAGEDOCS ${PROJECT_BINARY_DIR}/debian/changelog.gz ${PROJECT_BINARY_DIR}/debian/README.md.gz)
foreach(page ${LP07_MANPAGES})
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/${page}.1.gz
                     COMMAND gzip -9 -n -c ${LP07_DIST}/${page}.1 > ${PROJECT_BINARY_DIR}/debian/${page}.1.gz
                     DEPENDS ${LP07_DIST}/${page}.1 VERBATIM)
  list(APPEND LP07_PACKAGEDOCS ${PROJECT_BINARY_DIR}/debian/${page}.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/debian/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(lp07_packagedocs ALL DEPENDS ${LP07_PACKAGEDOCS})
install(FILES ${LP07_DIST}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
              ${PROJECT_BINARY_DIR}/debian/README.md.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lp07-editor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "LP07 editor developers <lp07-editor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor of the LP07 impulse-response loader pedal")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows the impulse responses (IRs) in the three user slots of the LP07, a\n"
    "small USB IR loader pedal, loads a WAV file or a .Gir container into a slot\n"
    "(converted to mono, 44.1 kHz, 24 bits, 2048 samples) and clears a slot. It\n"
    "also sends a firmware container to a pedal in its update mode.\n"
    "\n"
    "The package carries a udev rule that gives the user at the seat access to\n"
    "the pedal (USB 0483:5703) without root.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The frameless window moves and minimises through the compositor on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${LP07_DIST}/debian/postinst ${LP07_DIST}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The install tree (cmake --install, with CMAKE_INSTALL_PREFIX and DESTDIR) and the packages
# (make package: a Debian package and a relocatable tar archive). The program finds its files
# relative to PREFIX/bin, so the tree can be moved.
include(GNUInstallDirs)

install(TARGETS velumo velumo-notas RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# In a folder of its own below lib/velumo: a private shared object, which no ldconfig call is for.
install(TARGETS velumo-webext LIBRARY DESTINATION lib/velumo/webext)
install(TARGETS velumo-ocr velumo-eds velumo-mail velumo-http LIBRARY DESTINATION lib/velumo/modules)
install(FILES resources/index.html resources/styles.css DESTINATION ${CMAKE_INSTALL_DATADIR}/velumo)
install(DIRECTORY resources/js DESTINATION ${CMAKE_INSTALL_DATADIR}/velumo)
install(DIRECTORY resources/icons DESTINATION ${CMAKE_INSTALL_DATADIR}/velumo)
install(DIRECTORY resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES resources/org.velumo.Velumo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/org.velumo.Velumo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velumo)
# Debian keeps a package's change log compressed beside its copyright.
set(changelog "${CMAKE_BINARY_DIR}/changelog.gz")
add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
# The manual pages (Spanish, in the default section folder, which every reader falls back to).
set(manpages)
foreach(page velumo velumo-notas)
    set(manpage "${CMAKE_BINARY_DIR}/${page}.1.gz")
    add_custom_command(OUTPUT ${manpage}
        COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/${page}.1 > ${manpage}
        DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${page}.1)
    list(APPEND manpages ${manpage})
endforeach()
add_custom_target(velumo-changelog ALL DEPENDS ${changelog} ${manpages})
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velumo)
install(FILES ${manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME velumo)
set(CPACK_PACKAGE_VENDOR "Velumo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Agenda, notas, archivos y correo en un solo sitio")
# One string: a list of several would be joined by ";".
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Velumo reúne tu agenda, tus recordatorios, tus notas, tus archivos\n"
    "y tu correo en una sola ventana, con los calendarios, contactos y\n"
    "cuentas del escritorio.")
set(CPACK_PACKAGE_CONTACT "Velumo <equipo@velumo.invalid>")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velumo.invalid/")
# Services the program talks to at run time, beyond the libraries it links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "evolution-data-server, at-spi2-core")
# The OCR data of every language the OCR asks for (OcrTextExtraction::kLanguages).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/platform/linux/ocr/OcrTextExtraction.h)
file(STRINGS ${CMAKE_SOURCE_DIR}/platform/linux/ocr/OcrTextExtraction.h ocr_line REGEX "kLanguages = ")
string(REGEX REPLACE ".*kLanguages = \"([^\"]*)\".*" "\\1" ocr_languages "${ocr_line}")
string(REPLACE "+" ";" ocr_languages "${ocr_languages}")
set(ocr_data)
foreach(language ${ocr_languages})
    string(APPEND ocr_data "tesseract-ocr-${language}, ")
endforeach()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "ffmpeg, ${ocr_data}gnome-keyring, sound-theme-freedesktop")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "evolution, gnote")
set(CPACK_PACKAGE_FILE_NAME "velumo-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
include(CPack)

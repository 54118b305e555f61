# What `cmake --install` puts in place (the program, its desktop entry, icons and metainfo) and the
# .deb that CPack builds from it (`scripts/package`, or the `package` target).
include(GNUInstallDirs)

file(READ ${PROJECT_SOURCE_DIR}/config/app.json _pelko_app_json)
string(JSON PELKO_IDENTIFIER GET "${_pelko_app_json}" identifier)
string(JSON PELKO_PRODUCT_NAME GET "${_pelko_app_json}" product_name)
string(JSON PELKO_APP_VERSION GET "${_pelko_app_json}" version)
string(JSON PELKO_PACKAGE_NAME GET "${_pelko_app_json}" package name)
string(JSON PELKO_PACKAGE_DESCRIPTION GET "${_pelko_app_json}" package description)
# The date of the release the metainfo names; moves with the version in config/app.json.
set(PELKO_RELEASE_DATE 2025-06-01)
# The window's X11 class: GTK takes the program name, which the shell sets to the identifier.
set(PELKO_WM_CLASS "${PELKO_IDENTIFIER}")

set(_pelko_packaging ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/com.pelko.desktop.metainfo.xml.in
               ${_pelko_packaging}/${PELKO_IDENTIFIER}.metainfo.xml @ONLY)

install(TARGETS pelko-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The desktop entry names the program by its path under the prefix of the install itself (a
# package's prefix is not the build's).
foreach(dir IN ITEMS BINDIR DATADIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(_pelko_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(_pelko_${dir} "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(PELKO_PRODUCT_NAME [[${PELKO_PRODUCT_NAME}]])
  set(PELKO_IDENTIFIER [[${PELKO_IDENTIFIER}]])
  set(PELKO_WM_CLASS [[${PELKO_WM_CLASS}]])
  set(PELKO_DESKTOP_EXEC \"${_pelko_BINDIR}/pelko-desktop\")
  configure_file([[${PROJECT_SOURCE_DIR}/packaging/com.pelko.desktop.desktop.in]]
                 [[${_pelko_packaging}/entry/${PELKO_IDENTIFIER}.desktop]] @ONLY)
  file(INSTALL [[${_pelko_packaging}/entry/${PELKO_IDENTIFIER}.desktop]]
       DESTINATION \"${_pelko_DATADIR}/applications\")
")
install(FILES ${_pelko_packaging}/${PELKO_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(PELKO_ICON_SIZES 16 24 32 48 64 128 256 512)
foreach(size IN LISTS PELKO_ICON_SIZES)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/hicolor/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${PELKO_IDENTIFIER}.png)
endforeach()

# The .deb. Its dependencies are the libraries the program links (dpkg-shlibdeps) and what it
# opens or runs itself: libcurl for HTTP, libcrypto (libssl3) for extra root certificates,
# libsodium for update signatures, OpenBLAS and FFTW for voice input, git for projects, Mesa for
# software GL.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PELKO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PELKO_APP_VERSION})
set(CPACK_PACKAGE_VENDOR Pelko)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PELKO_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "Pelko <desktop@pelko.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4 (>= 7.85.0), libssl3, libsodium23, libopenblas0 | libopenblas0-pthread, libfftw3-single3, git, libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")
# The program in the package records its installation format, so that it updates itself.
set(CPACK_PELKO_BUNDLE_TYPE deb)
set(CPACK_PELKO_PROGRAM ${CMAKE_INSTALL_BINDIR}/pelko-desktop)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/record_bundle_type.cmake)
include(CPack)

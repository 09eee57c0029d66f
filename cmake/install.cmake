# Installing and packaging: `cmake --install`, the Debian package and the Windows zip (cpack).
#
# On POSIX systems the program goes where the file system hierarchy puts games and educational
# programs, <prefix>/games (/usr/games in the Debian package, /usr/local/games for a plain
# install, both on Debian's default PATH for users), with its manual page in section 6 and the
# license beside the other documentation. On Windows the zip holds basedrill.exe, the README and
# the license, side by side.

set(CPACK_PACKAGE_NAME basedrill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the basedrill authors")
set(CPACK_PACKAGE_CONTACT "the basedrill authors <basedrill@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drill on number bases, in Italian")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  install(TARGETS basedrill RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME basedrill-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  include(GNUInstallDirs)
  set(BASEDRILL_INSTALL_GAMESDIR games
      CACHE STRING "Where the program is installed, relative to the prefix")

  # The manual page and the changelog are installed compressed, as Debian keeps them; -n leaves
  # the name and time out of the gzip header, so the same source gives the same bytes.
  set(compressed)
  foreach(source doc/basedrill.6 packaging/debian/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${name}
      COMMAND gzip -9nf ${name}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      VERBATIM)
    list(APPEND compressed ${PROJECT_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(basedrill_docs ALL DEPENDS ${compressed})

  install(TARGETS basedrill RUNTIME DESTINATION ${BASEDRILL_INSTALL_GAMESDIR})
  install(FILES ${PROJECT_BINARY_DIR}/basedrill.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "A small interactive console program that drills a learner on number bases.
It prints counting tables in decimal, hexadecimal and octal, offers
conversion exercises from hexadecimal or octal to decimal, and shows a
table of the 256 character codes. Its texts are in Italian.")
endif()

include(CPack)

# Installing and packaging: `cmake --install`, the Debian package and the Windows zip (cpack).
#
# On POSIX systems `cmake --install` puts the program in <prefix>/bin, where the users of any
# prefix look for programs (/usr/local/bin, ~/.local/bin), its manual page in section 6 and the
# license beside the other documentation. The Debian package (the `package` preset) puts the
# program where Debian keeps games and educational programs, /usr/games. On Windows the zip holds
# basedrill.exe, the README and the license, side by side.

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
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
set(BASEDRILL_INSTALL_PROGRAMDIR ${CMAKE_INSTALL_BINDIR}
    CACHE STRING "Where the program is installed, relative to the prefix (the package: games)")
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME program)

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

# What `cmake --install` puts under a prefix is recorded in the prefix itself, with a script that
# removes exactly that: <prefix>/share/basedrill/uninstall. Each prefix keeps its own record, so
# installing into another prefix loses nothing, and the record survives the build directory. The
# first step notes which of the directories to be written do not exist yet (or were created by
# the install that an earlier record describes); the last writes the record of every file
# installed. The Debian package leaves both out: apt removes what it installed.
set(record_dir ${CMAKE_INSTALL_DATADIR}/basedrill)
set(install_dirs ${BASEDRILL_INSTALL_PROGRAMDIR} ${CMAKE_INSTALL_MANDIR}/man6
    ${CMAKE_INSTALL_DOCDIR} ${record_dir})
install(CODE "
  set(BASEDRILL_UNINSTALL_STEP begin)
  set(BASEDRILL_RECORD_DIR \"${record_dir}\")
  set(BASEDRILL_INSTALL_DIRS \"${install_dirs}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/uninstall-record.cmake\")"
  COMPONENT uninstall)

install(TARGETS basedrill RUNTIME DESTINATION ${BASEDRILL_INSTALL_PROGRAMDIR})
install(FILES ${PROJECT_BINARY_DIR}/basedrill.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's lintian overrides, for the package alone (see the file for why).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME basedrill
        COMPONENT debian EXCLUDE_FROM_ALL)

install(PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/uninstall.sh DESTINATION ${record_dir}
        RENAME uninstall COMPONENT uninstall)
install(CODE "
  set(BASEDRILL_UNINSTALL_STEP end)
  set(BASEDRILL_RECORD_DIR \"${record_dir}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/uninstall-record.cmake\")"
  COMPONENT uninstall)

set(CPACK_GENERATOR DEB)
# The package holds the program's component and its own files, without the uninstall record.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};program;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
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

# The program carries the C++ runtime and libgcc linked in statically, which the package declares
# by naming the source package and version of each static library in its control data. Debian 12
# knows the Built-Using field for this; the newer Static-Built-Using, meant for exactly this case,
# is unknown to its tools (lintian warns: unknown-field). CPack writes no field of its own
# choosing, so a script run after it (packaging/debian/built-using.cmake) adds the field to the
# control file of the .deb.
set(static_sources)
foreach(library libstdc++.a libgcc.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${path}" path)
  execute_process(COMMAND dpkg-query --search "${path}"
                  OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE failed)
  if(failed OR NOT owner MATCHES "^([^:, ]+)")
    message(STATUS "Built-Using: ${library} (${path}) comes from no Debian package")
    continue()
  endif()
  execute_process(
    COMMAND dpkg-query --show "--showformat=\${source:Package} (= \${source:Version})"
            ${CMAKE_MATCH_1}
    OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND static_sources "${source}")
endforeach()
list(REMOVE_DUPLICATES static_sources)
list(JOIN static_sources ", " CPACK_BASEDRILL_BUILT_USING)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/built-using.cmake)

include(CPack)

# Run by CPack after it has made the .deb (CPACK_POST_BUILD_SCRIPTS, see cmake/install.cmake):
# adds the Built-Using field, the source packages of the static libraries linked into the
# program, to the package's control file, which CPack cannot be told to write. The package is
# unpacked with dpkg-deb, its control file gets the field after Depends, and dpkg-deb builds it
# again, with every file owned by root as before.
if(NOT CPACK_BASEDRILL_BUILT_USING)
  return()
endif()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  set(field "Built-Using: ${CPACK_BASEDRILL_BUILT_USING}")
  file(READ "${tree}/DEBIAN/control" control)
  if(control MATCHES "\nBuilt-Using:")
    message(FATAL_ERROR "${deb} already has a Built-Using field")
  endif()
  if(control MATCHES "\nDepends: [^\n]*\n")
    string(REPLACE "${CMAKE_MATCH_0}" "${CMAKE_MATCH_0}${field}\n" control "${control}")
  else()
    string(REPLACE "\nDescription:" "\n${field}\nDescription:" control "${control}")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${control}")

  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
  message(STATUS "${field}")
endforeach()

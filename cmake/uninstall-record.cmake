# Run by `cmake --install` (see install.cmake): the record of one install under one prefix, kept
# in <prefix>/<BASEDRILL_RECORD_DIR>/install_manifest.txt for the uninstall script beside it.
#
# The record has one entry a line:
#   prefix <path from the record's directory to the prefix>
#   file <path>    a file the install wrote
#   dir <path>     a directory the install created, deepest first
# Paths under the prefix are relative to it, so the record stays true when a staged tree
# (DESTDIR) is copied into place or a prefix is moved; anything else is absolute.
#
# BASEDRILL_UNINSTALL_STEP is `begin` (before any file is written: which directories are missing)
# or `end` (after the last: write the record).

set(destdir "$ENV{DESTDIR}")
set(record "${destdir}${CMAKE_INSTALL_PREFIX}/${BASEDRILL_RECORD_DIR}/install_manifest.txt")

# An absolute path as the install writes it (under DESTDIR), and back to the path that the record
# keeps. The list of installed files that CMake keeps has no DESTDIR in it.
function(basedrill_full path out)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${destdir}${path}" PARENT_SCOPE)
  else()
    set(${out} "${destdir}${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()
function(basedrill_recorded full out)
  set(path "${full}")
  string(LENGTH "${destdir}" skip)
  string(SUBSTRING "${full}" 0 ${skip} start)
  if(destdir AND start STREQUAL destdir)
    string(SUBSTRING "${full}" ${skip} -1 path)
  endif()
  cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${path}" NORMALIZE under)
  if(under)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" OUTPUT_VARIABLE relative)
    if(NOT relative STREQUAL "." AND NOT relative STREQUAL "")
      set(path "${relative}")
    endif()
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

if(BASEDRILL_UNINSTALL_STEP STREQUAL "begin")
  # Directories created by an earlier install into this prefix stay created by this one.
  set(created)
  if(EXISTS "${record}")
    file(STRINGS "${record}" lines REGEX "^dir ")
    foreach(line IN LISTS lines)
      string(SUBSTRING "${line}" 4 -1 path)
      list(APPEND created "${path}")
    endforeach()
  endif()
  foreach(dir IN LISTS BASEDRILL_INSTALL_DIRS)
    basedrill_full("${dir}" full)
    cmake_path(NORMAL_PATH full)
    string(REGEX REPLACE "/+$" "" full "${full}")
    while(NOT EXISTS "${full}")
      basedrill_recorded("${full}" path)
      # A staged install (DESTDIR) records nothing above its prefix, which the staging made.
      if(destdir AND IS_ABSOLUTE "${path}")
        break()
      endif()
      list(APPEND created "${path}")
      cmake_path(GET full PARENT_PATH full)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES created)
  set_property(GLOBAL PROPERTY BASEDRILL_CREATED_DIRS "${created}")
  return()
endif()

# The end: every file this install wrote, the record itself included.
set(text "prefix ")
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX
           BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}/${BASEDRILL_RECORD_DIR}" OUTPUT_VARIABLE up)
string(APPEND text "${up}\n")
set(files ${CMAKE_INSTALL_MANIFEST_FILES} "${record}")
list(REMOVE_DUPLICATES files)
foreach(full IN LISTS files)
  basedrill_recorded("${full}" path)
  string(APPEND text "file ${path}\n")
endforeach()

# Deepest first: a directory's full path is longer than its parent's.
get_property(created GLOBAL PROPERTY BASEDRILL_CREATED_DIRS)
set(keyed)
foreach(path IN LISTS created)
  basedrill_full("${path}" full)
  string(LENGTH "${full}" length)
  math(EXPR key "100000 + ${length}")
  list(APPEND keyed "${key} ${path}")
endforeach()
list(SORT keyed ORDER DESCENDING)
foreach(entry IN LISTS keyed)
  string(SUBSTRING "${entry}" 7 -1 path)
  string(APPEND text "dir ${path}\n")
endforeach()

file(WRITE "${record}" "${text}")
message(STATUS "Recorded: ${record}")
